// The 7-Zip library of the installer: reads a 7z archive through the caller's
// read and seek functions and hands each entry's name and bytes to the
// caller. It writes no file itself and never holds a whole entry in memory.
#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/bit7z/module_abi.h"

// Gives each exported function C linkage and default visibility, so the loader finds it by its
// plain name even when the library is built with hidden symbols.
#define KELVARS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Each read callback asks the caller for at most 1 MiB (1 << 20 bytes), so memory use does not
// grow with the archive's size.
constexpr std::size_t kReadBlock = 1 << 20;

// Callback data for libarchive: the block handed back by ReadBlock points into `buffer`, which
// libarchive may use until its next read call, so the same buffer is reused on every read.
struct Reader {
  const KelvarsArchiveIo* io;
  std::vector<unsigned char> buffer = std::vector<unsigned char>(kReadBlock);
};

// A negative count from the caller becomes ARCHIVE_FATAL; a count of 0 tells libarchive the input
// has ended.
la_ssize_t ReadBlock(archive*, void* data, const void** block) {
  auto* r = static_cast<Reader*>(data);
  const std::int64_t n = r->io->read(r->io->context, r->buffer.data(), r->buffer.size());
  *block = r->buffer.data();
  return n < 0 ? ARCHIVE_FATAL : static_cast<la_ssize_t>(n);
}

// `offset` and `whence` reach the caller's seek unchanged, and the caller returns the new absolute
// position.
la_int64_t SeekTo(archive*, void* data, la_int64_t offset, int whence) {
  auto* r = static_cast<Reader*>(data);
  const std::int64_t pos = r->io->seek(r->io->context, offset, whence);
  return pos < 0 ? ARCHIVE_FATAL : pos;
}

// Moves `request` bytes forward from the current position and returns how far the position really
// moved. For example, before 100 and after 150 returns 50. Returning 0 on any failure makes
// libarchive read through the bytes instead.
la_int64_t SkipAhead(archive*, void* data, la_int64_t request) {
  auto* r = static_cast<Reader*>(data);
  const std::int64_t before = r->io->seek(r->io->context, 0, 1);
  if (before < 0) return 0;
  const std::int64_t after = r->io->seek(r->io->context, request, 1);
  return after < 0 ? 0 : after - before;
}

// Only regular files and directories get their own kinds; links and every other type are reported
// as kKelvarsEntryOther.
int KindOf(archive_entry* e) {
  switch (archive_entry_filetype(e)) {
    case AE_IFREG: return kKelvarsEntryFile;
    case AE_IFDIR: return kKelvarsEntryFolder;
    default: return kKelvarsEntryOther;
  }
}

// Hands out the current file entry's bytes, zeros where the archive leaves a gap.
std::uint32_t CopyData(archive* a, const KelvarsArchiveIo* io) {
  // One shared 64 KiB block of zeros fills gaps in pieces. For example, with expected 0 and offset
  // 150000, the loop writes 65536, 65536 and then 18928 bytes.
  static const std::vector<unsigned char> zeros(64 * 1024);
  la_int64_t expected = 0;
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    // `offset` is where this block starts within the entry, so offset > expected marks a gap.
    const int rc = archive_read_data_block(a, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return 0;
    // Warnings are accepted; anything worse than ARCHIVE_WARN ends the extraction.
    if (rc < ARCHIVE_WARN) return kSevenZipBadArchive;
    while (expected < offset) {
      const auto gap = static_cast<std::size_t>(std::min<la_int64_t>(offset - expected, zeros.size()));
      if (std::uint32_t e = io->write(io->context, zeros.data(), gap); e != 0) return e;
      expected += static_cast<la_int64_t>(gap);
    }
    if (size > 0) {
      if (std::uint32_t e = io->write(io->context, block, size); e != 0) return e;
      expected += static_cast<la_int64_t>(size);
    }
  }
}

// Each entry is framed by begin_entry and end_entry. Only files get data between them. The first
// nonzero result from any caller callback stops the extraction and is returned as it is.
std::uint32_t ExtractAll(archive* a, const KelvarsArchiveIo* io) {
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) return 0;
    if (rc < ARCHIVE_WARN) return kSevenZipBadArchive;
    const char* name = archive_entry_pathname_utf8(entry);
    if (name == nullptr) name = archive_entry_pathname(entry);
    // An entry without any readable name cannot be handed over, so the archive is treated as bad.
    if (name == nullptr) return kSevenZipBadArchive;
    const int kind = KindOf(entry);
    if (std::uint32_t e = io->begin_entry(io->context, name, kind); e != 0) return e;
    if (kind == kKelvarsEntryFile) {
      if (std::uint32_t e = CopyData(a, io); e != 0) return e;
    }
    if (std::uint32_t e = io->end_entry(io->context); e != 0) return e;
  }
}

// libarchive turns the archive's UTF-16 names into the thread's character set:
// UTF-8 for the time of one extraction, on this thread only.
class Utf8Names {
 public:
  // When the UTF-8 locale cannot be made, the thread keeps its locale and the destructor does
  // nothing.
  Utf8Names() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
    if (utf8_ != static_cast<locale_t>(nullptr)) previous_ = ::uselocale(utf8_);
  }
  ~Utf8Names() {
    if (utf8_ == static_cast<locale_t>(nullptr)) return;
    ::uselocale(previous_);
    ::freelocale(utf8_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t utf8_;
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

}  // namespace

// Tells win::LoadLibraryW that this library is built for the layer.
KELVARS_EXPORT const std::uint32_t KelvarsModuleAbi = 1;

KELVARS_EXPORT std::uint32_t KelvarsSevenZipAbi() { return kSevenZipModuleAbi; }

// All five callbacks are checked before any work. The UTF-8 locale is set before the archive is
// opened, so header names are converted under it.
KELVARS_EXPORT std::uint32_t KelvarsExtract7z(const KelvarsArchiveIo* io) {
  if (io == nullptr || io->read == nullptr || io->seek == nullptr || io->begin_entry == nullptr ||
      io->write == nullptr || io->end_entry == nullptr)
    return 87;  // ERROR_INVALID_PARAMETER
  const Utf8Names names;
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), &archive_read_free);
  if (!a) return 8;  // ERROR_NOT_ENOUGH_MEMORY
  archive_read_support_format_7zip(a.get());
  Reader reader{io};
  archive_read_set_callback_data(a.get(), &reader);
  archive_read_set_read_callback(a.get(), &ReadBlock);
  archive_read_set_seek_callback(a.get(), &SeekTo);
  archive_read_set_skip_callback(a.get(), &SkipAhead);
  // Anything other than ARCHIVE_OK, warnings included, rejects the archive before any entry
  // reaches the caller.
  if (archive_read_open1(a.get()) != ARCHIVE_OK) return kSevenZipBadArchive;
  return ExtractAll(a.get(), io);
}
