/*
 * Wraps Windows named file mappings. acquire creates or opens a section under kPrefix plus the
 * name, using owner-only security. to_mem maps the whole view on first use and records the region
 * size that VirtualQuery reports, and release undoes both. A handle owns one such id, and get_mem
 * runs acquire and then to_mem, refusing a mapping smaller than requested. Failures print a line
 * to stderr and return null, false or -1.
 */
#include "ipc/shm.h"

#include <cstdio>
#include <string>

#include "common/utils/text.h"
#include "ipc/security_attributes.h"
#include "platform/win/error.h"
#include "platform/win/handles.h"
#include "platform/win/memory.h"

namespace ipc::shm {
namespace {

int last_error() { return static_cast<int>(win::GetLastError()); }

// Maps the whole section unless it is mapped already; records the region size.
void* to_mem(id i) {
  if (i->h == nullptr) {
    std::fprintf(stderr, "fail to_mem: invalid id (h = null)\n");
    return nullptr;
  }
  if (i->mem != nullptr) return i->mem;
  // Offset 0 with length 0 maps the whole section.
  void* mem = win::MapViewOfFile(i->h, win::FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (mem == nullptr) {
    std::fprintf(stderr, "fail MapViewOfFile[%d]\n", last_error());
    return nullptr;
  }
  win::MEMORY_BASIC_INFORMATION info{};
  if (win::VirtualQuery(mem, &info, sizeof info) == 0) {
    std::fprintf(stderr, "fail VirtualQuery[%d]\n", last_error());
    win::UnmapViewOfFile(mem);
    return nullptr;
  }
  i->mem = mem;
  // RegionSize counts whole pages, so asking for 4 bytes records 4096 on a system with 4 KiB
  // pages.
  i->size = info.RegionSize;
  return mem;
}

}  // namespace

id acquire(std::string_view name, std::size_t size) {
  if (name.empty()) {
    std::fprintf(stderr, "fail acquire: name is empty\n");
    return nullptr;
  }
  const std::u16string full = utils::Utf8ToUtf16(std::string(kPrefix) + std::string(name));
  // INVALID_HANDLE_VALUE backs the section with the paging file. When the name already exists, its
  // section is opened and the size argument has no effect, which is why get_mem compares sizes
  // afterwards.
  win::HANDLE h = win::CreateFileMappingW(win::INVALID_HANDLE_VALUE, owner_only_security_attributes(),
                                          win::PAGE_READWRITE | win::SEC_COMMIT, 0, static_cast<win::DWORD>(size),
                                          full.c_str());
  if (h == nullptr) {
    const std::string shown(name);
    std::fprintf(stderr, "fail CreateFileMapping/OpenFileMapping[%d]: %s\n", last_error(), shown.c_str());
    return nullptr;
  }
  // mem stays null until to_mem, and size holds the requested size until then.
  return new id_info{h, nullptr, size};
}

int release(id i) {
  if (i == nullptr) {
    std::fprintf(stderr, "fail release: invalid id (null)\n");
    return -1;
  }
  // The handle is still closed and the record freed when nothing was mapped; that case only prints
  // a line.
  if (i->mem != nullptr && i->size != 0) {
    win::UnmapViewOfFile(i->mem);
  } else {
    std::fprintf(stderr, "fail release: invalid id (mem = %p, size = %zd)\n", i->mem,
                 static_cast<std::ptrdiff_t>(i->size));
  }
  if (i->h != nullptr) {
    win::CloseHandle(i->h);
  } else {
    std::fprintf(stderr, "fail release: invalid id (h = null)\n");
  }
  delete i;
  return 0;
}

void handle::reset() {
  // release deletes the record, so the fields are cleared after it instead of being read.
  if (id_ != nullptr) release(id_);
  id_ = nullptr;
  mem_ = nullptr;
  size_ = 0;
}

bool get_mem(handle& h, std::string_view name, std::size_t size) {
  // Resetting first makes a reused handle drop its earlier mapping. name_ is kept even when the
  // acquire fails.
  h.reset();
  h.name_ = std::string(name);
  h.id_ = acquire(name, size);
  if (h.id_ == nullptr) {
    std::fprintf(stderr, "fail get_mem: invalid id (null)\n");
    return false;
  }
  void* mem = to_mem(h.id_);
  if (mem == nullptr) return false;
  if (h.id_->size < size) {
    // A section of that name made smaller by someone else: never read past it.
    std::fprintf(stderr, "fail get_mem: %s maps %zd of %zd bytes\n", h.name_.c_str(),
                 static_cast<std::ptrdiff_t>(h.id_->size), static_cast<std::ptrdiff_t>(size));
    h.reset();
    return false;
  }
  h.mem_ = mem;
  // The handle's size is the mapped region's size, which can exceed the requested one.
  h.size_ = h.id_->size;
  return true;
}

}  // namespace ipc::shm
