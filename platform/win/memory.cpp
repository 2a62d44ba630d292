/*
 * Implements named shared memory for the Win32 file-mapping calls on top of the named-object
 * store. Both create and open wrap a NamedHold in a SectionObject handle that records whether
 * write views are allowed. MapViewOfFile maps the hold's file descriptor just past its header and
 * records each view in a process-wide table keyed by base address. Each recorded view holds its
 * own reference to the section, so the section outlives its handles until UnmapViewOfFile erases
 * the entry. VirtualQuery answers from the same table.
 */
#include "platform/win/memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/internal/errors.h"
#include "platform/internal/handles.h"
#include "platform/internal/named_objects.h"
#include "platform/internal/object_access.h"
#include "platform/win/error.h"

namespace win {
namespace {

// View lengths are rounded up to kPage, and view offsets must be multiples of kGranularity.
constexpr std::size_t kPage = 4096;
constexpr std::uint64_t kGranularity = 65536;

class SectionObject : public platform::KernelObject {
 public:
  std::shared_ptr<platform::NamedHold> hold;
  // Set from PAGE_READWRITE on create or from FILE_MAP_WRITE on open; MapViewOfFile refuses write
  // views when it is false.
  bool writable = true;
};

// Every view of this process; a view keeps its section alive.
struct View {
  std::size_t length;  // mapped bytes, whole pages
  DWORD protect;
  std::shared_ptr<platform::NamedHold> hold;
};

// The map is ordered by base address so VirtualQuery can find the view that contains an address.
struct ViewTable {
  std::mutex mutex;
  std::map<std::uintptr_t, View> views;
};

ViewTable& Views() {
  static auto* t = new ViewTable;  // never destroyed: detached threads may unmap at exit
  return *t;
}

// The last error is set after the handle exists, so a caller reads ERROR_SUCCESS or
// ERROR_ALREADY_EXISTS even on success.
HANDLE Publish(std::shared_ptr<platform::NamedHold> hold, bool writable, DWORD last_error) {
  auto obj = std::make_shared<SectionObject>();
  obj->hold = std::move(hold);
  obj->writable = writable;
  HANDLE h = platform::AddHandle(obj);
  SetLastError(last_error);
  return h;
}

}  // namespace

HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* sa, DWORD protect, DWORD maximum_size_high,
                          DWORD maximum_size_low, LPCWSTR name) {
  // High 1 with low 0 gives 4 GiB.
  const std::uint64_t size = (static_cast<std::uint64_t>(maximum_size_high) << 32) | maximum_size_low;
  // Only the low byte is the page protection, so higher bits such as SEC_COMMIT are ignored.
  const DWORD page = protect & 0xFF;
  if (file != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_NOT_SUPPORTED);  // sections of files are not used here
    return nullptr;
  }
  if (size == 0 || (page != PAGE_READWRITE && page != PAGE_READONLY) || name == nullptr || *name == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto r = platform::CreateOrOpenNamed(name, platform::NamedType::kSection, static_cast<std::size_t>(size), nullptr,
                                       nullptr, platform::ObjectFileMode(sa));
  if (!r.hold) {
    SetLastError(r.error);
    return nullptr;
  }
  // Write access comes from the protection asked for here, even when an existing section is only
  // being opened.
  return Publish(r.hold, page == PAGE_READWRITE, r.created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
}

HANDLE OpenFileMappingW(DWORD access, BOOL /*inherit*/, LPCWSTR name) {
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto r = platform::OpenNamed(name, platform::NamedType::kSection);
  if (!r.hold) {
    SetLastError(r.error);
    return nullptr;
  }
  // FILE_MAP_READ alone gives a read-only handle, while FILE_MAP_ALL_ACCESS includes the write
  // bit.
  return Publish(r.hold, (access & FILE_MAP_WRITE) != 0, ERROR_SUCCESS);
}

void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, std::size_t bytes) {
  auto section = platform::HandleAs<SectionObject>(mapping);
  if (!section) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const bool write = (access & FILE_MAP_WRITE) != 0;
  if (write && !section->writable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::uint64_t offset = (static_cast<std::uint64_t>(offset_high) << 32) | offset_low;
  // Offset 0x10000 is accepted, but 0x1000 is not.
  if (offset % kGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  const std::uint64_t section_size = section->hold->BodySize();
  // The offset is tested first so that section_size - offset cannot wrap. With a section of 100000
  // bytes and offset 65536, at most 34464 bytes fit.
  if (offset >= section_size || bytes > section_size - offset) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::uint64_t want = bytes == 0 ? section_size - offset : bytes;
  // The length is rounded up to whole pages: 34464 bytes map as 36864, which is 9 pages.
  const std::size_t length = static_cast<std::size_t>((want + kPage - 1) / kPage * kPage);
  // The file offset skips the header that comes before the section's body in the object's file.
  void* p = ::mmap(nullptr, length, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, section->hold->fd,
                   static_cast<off_t>(platform::kNamedHeaderPage + offset));
  if (p == MAP_FAILED) {
    SetLastError(platform::WinErrorFromErrno(errno));
    return nullptr;
  }
  // A view is recorded only after mmap succeeds, with the protection VirtualQuery will report.
  ViewTable& t = Views();
  std::lock_guard lock(t.mutex);
  t.views[reinterpret_cast<std::uintptr_t>(p)] = View{length, write ? PAGE_READWRITE : PAGE_READONLY, section->hold};
  return p;
}

BOOL UnmapViewOfFile(const void* base) {
  std::shared_ptr<platform::NamedHold> doomed;  // released outside the lock
  ViewTable& t = Views();
  std::unique_lock lock(t.mutex);
  // Only a view's exact base is found; an address inside a view fails with ERROR_INVALID_ADDRESS.
  auto it = t.views.find(reinterpret_cast<std::uintptr_t>(base));
  if (it == t.views.end()) return platform::Fail(ERROR_INVALID_ADDRESS);
  ::munmap(const_cast<void*>(base), it->second.length);
  // The hold moves to doomed, so if this was the last reference the section is released after the
  // unlock.
  doomed = std::move(it->second.hold);
  t.views.erase(it);
  lock.unlock();
  return TRUE;
}

std::size_t VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, std::size_t length) {
  if (info == nullptr || length < sizeof(MEMORY_BASIC_INFORMATION)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  ViewTable& t = Views();
  std::lock_guard lock(t.mutex);
  // upper_bound finds the first view above the address, so the view before it is the only one that
  // can contain it. With a view at 0x10000 of 8192 bytes, address 0x11234 picks it and lies below
  // 0x12000.
  auto it = t.views.upper_bound(a);
  if (it == t.views.begin()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  --it;
  if (a >= it->first + it->second.length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::uintptr_t page = a / kPage * kPage;
  info->BaseAddress = reinterpret_cast<void*>(page);
  info->AllocationBase = reinterpret_cast<void*>(it->first);
  info->AllocationProtect = it->second.protect;
  // From the address's page to the view's end: 0x12000 - 0x11000 = 0x1000.
  info->RegionSize = it->first + it->second.length - page;
  info->State = MEM_COMMIT;
  info->Protect = it->second.protect;
  info->Type = MEM_MAPPED;
  return sizeof(MEMORY_BASIC_INFORMATION);
}

}  // namespace win
