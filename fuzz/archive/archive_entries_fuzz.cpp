// Feeds bytes as a 7z archive through the 7-Zip library and every entry name
// through the kit's check: an accepted name must stay below the folder.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/bit7z/entry_path.h"
#include "platform/bit7z/module_abi.h"

// Runs the archive through the io callbacks below and returns a status that this harness ignores.
extern "C" std::uint32_t KelvarsExtract7z(const KelvarsArchiveIo* io);

namespace {

// The fuzz input and a read position in it; written adds up the output bytes of every entry
// together.
struct Memory {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  std::uint64_t written = 0;
};

Memory& Of(void* context) { return *static_cast<Memory*>(context); }

std::int64_t Read(void* context, void* buffer, std::uint64_t size) {
  Memory& m = Of(context);
  // pos never passes size, so the subtraction cannot wrap, and reads near the end return fewer
  // bytes.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, m.size - m.pos));
  std::memcpy(buffer, m.data + m.pos, n);
  m.pos += n;
  return static_cast<std::int64_t>(n);
}

std::int64_t Seek(void* context, std::int64_t offset, int whence) {
  Memory& m = Of(context);
  // whence 0 counts from the start, 1 from the current position, and any other value from the end.
  const std::int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<std::int64_t>(m.pos) : static_cast<std::int64_t>(m.size);
  if (offset > static_cast<std::int64_t>(m.size) || base + offset < 0) return -1;
  // A target past the end is clamped to size; for example, with size 10, seeking 3 from the
  // current position 9 lands at 10.
  m.pos = static_cast<std::size_t>(std::min<std::int64_t>(base + offset, static_cast<std::int64_t>(m.size)));
  return static_cast<std::int64_t>(m.pos);
}

// Traps when a name the check accepted is empty, starts or ends with a backslash, has a colon, or
// contains an empty part as a double backslash.
std::uint32_t BeginEntry(void*, const char* path, int) {
  const auto relative = bit7z::RelativeEntryPath(path);
  if (!relative) return 0;
  const std::u16string& p = *relative;
  if (p.empty() || p.front() == u'\\' || p.back() == u'\\' || p.find(u':') != std::u16string::npos ||
      p.find(u"\\\\") != std::u16string::npos)
    __builtin_trap();
  std::size_t i = 0;
  // i <= size lets the part after the last backslash be checked; the final j of size then sets i
  // to size + 1.
  while (i <= p.size()) {
    std::size_t j = p.find(u'\\', i);
    if (j == std::u16string::npos) j = p.size();
    const std::u16string part = p.substr(i, j - i);
    // A part made only of dots and spaces is caught first, so back() is never read on an empty
    // part.
    if (part.find_first_not_of(u". ") == std::u16string::npos || part.back() == u'.' || part.back() == u' ')
      __builtin_trap();
    i = j + 1;
  }
  return 0;
}

std::uint32_t Write(void* context, const void*, std::uint64_t size) {
  Memory& m = Of(context);
  m.written += size;
  return m.written > (64u << 20) ? 112 : 0;  // a bomb ends like a full disk
}

std::uint32_t EndEntry(void*) { return 0; }

}  // namespace

// Returns 0 whatever the extraction reports; only a trap or a crash counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Memory m{data, size};
  const KelvarsArchiveIo io{&m, &Read, &Seek, &BeginEntry, &Write, &EndEntry};
  KelvarsExtract7z(&io);
  return 0;
}
