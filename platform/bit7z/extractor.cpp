// The 7-Zip kit over the library's decoder: the archive is read and every
// entry written through the Windows file calls of the machine, a block at a
// time, so archives of any size stream through a fixed amount of memory.
#include <algorithm>
#include <set>

#include "platform/bit7z/bit7z.h"
#include "platform/bit7z/entry_path.h"
#include "platform/bit7z/module_abi.h"
#include "platform/internal/paths.h"
#include "platform/internal/utf.h"
#include "platform/win/error.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/modules.h"

namespace bit7z {
namespace {

constexpr std::uint32_t kBadPath = win::ERROR_BAD_PATHNAME;

// Gives the failed call's Windows error, or the given code when the call left none set, so a
// failure is never reported as 0, which the library reads as "go on".
std::uint32_t LastErrorOr(std::uint32_t fallback) {
  const win::DWORD e = win::GetLastError();
  return e != win::ERROR_SUCCESS ? e : fallback;
}

// One extraction: the open archive, the folder and the entry being written.
class Extraction {
 public:
  // The archive handle is borrowed; Extract's UniqueHandle owns it and is declared first, so it
  // outlives this object.
  Extraction(win::HANDLE archive, std::u16string folder) : archive_(archive), folder_(std::move(folder)) {}
  // Closes a file left open when the library stops in the middle of an entry.
  ~Extraction() { CloseEntry(); }
  Extraction(const Extraction&) = delete;
  Extraction& operator=(const Extraction&) = delete;

  // This object is the context of every callback, so it must stay alive until the library's
  // extract call returns.
  KelvarsArchiveIo Io() {
    return KelvarsArchiveIo{this, &Read, &Seek, &BeginEntry, &Write, &EndEntry};
  }

  // Creates a folder with its missing parents.
  std::uint32_t MakeFolder(const std::u16string& path) {
    // made_ caches folders known to exist, so the second and later files in one folder cost no
    // file-system call.
    if (made_.count(path) != 0) return 0;
    const win::DWORD attrs = win::GetFileAttributesW(path.c_str());
    if (attrs != win::INVALID_FILE_ATTRIBUTES) {
      if (!(attrs & win::FILE_ATTRIBUTE_DIRECTORY)) return win::ERROR_ALREADY_EXISTS;  // a file stands there
      made_.insert(path);
      return 0;
    }
    const std::size_t cut = path.find_last_of(u'\\');
    // Parents are made first. cut > 2 stops at a drive root: for "C:\out\a", cut 6 recurses on
    // "C:\out", whose cut 2 ends the recursion without touching "C:\".
    if (cut != std::u16string::npos && cut > 2) {
      if (std::uint32_t e = MakeFolder(path.substr(0, cut)); e != 0) return e;
    }
    // ERROR_ALREADY_EXISTS is accepted because the folder may have appeared between the attribute
    // check and the create.
    if (!win::CreateDirectoryW(path.c_str(), nullptr) && win::GetLastError() != win::ERROR_ALREADY_EXISTS)
      return LastErrorOr(win::ERROR_PATH_NOT_FOUND);
    made_.insert(path);
    return 0;
  }

 private:
  static Extraction& Of(void* context) { return *static_cast<Extraction*>(context); }

  static std::int64_t Read(void* context, void* buffer, std::uint64_t size) {
    win::DWORD got = 0;
    // ReadFile takes a 32-bit count, so one read asks for at most 1 GiB, and the shorter count is
    // returned as the read contract allows.
    const auto want = static_cast<win::DWORD>(std::min<std::uint64_t>(size, 1u << 30));
    if (!win::ReadFile(Of(context).archive_, buffer, want, &got, nullptr)) return -1;
    return got;
  }

  static std::int64_t Seek(void* context, std::int64_t offset, int whence) {
    win::LARGE_INTEGER distance;
    distance.QuadPart = offset;
    win::LARGE_INTEGER position;
    // whence 0 and 1 map to begin and current; any other value seeks from the end.
    const win::DWORD method = whence == 0 ? win::FILE_BEGIN : whence == 1 ? win::FILE_CURRENT : win::FILE_END;
    if (!win::SetFilePointerEx(Of(context).archive_, distance, &position, method)) return -1;
    return position.QuadPart;
  }

  static std::uint32_t BeginEntry(void* context, const char* name, int kind) {
    Extraction& x = Of(context);
    // A file still open because end_entry was not called is closed before the next entry is looked
    // at.
    x.CloseEntry();
    if (kind != kKelvarsEntryFile && kind != kKelvarsEntryFolder) return win::ERROR_NOT_SUPPORTED;
    const auto relative = RelativeEntryPath(name);
    if (!relative) return kBadPath;
    const std::u16string target = x.folder_ + u"\\" + *relative;
    // The name is checked part by part; the full path must still lie below the folder.
    std::u16string full;
    // The resolved path must start with the folder plus "\" and name something after it. For
    // folder "C:\out", "C:\out\x" passes, while "C:\outer\x" and "C:\out" itself are refused.
    if (platform::FullWindowsPath(target, full) != win::ERROR_SUCCESS || full.size() <= x.folder_.size() + 1 ||
        full.compare(0, x.folder_.size() + 1, x.folder_ + u"\\") != 0)
      return kBadPath;
    if (kind == kKelvarsEntryFolder) return x.MakeFolder(full);
    // A file's parent folders are made first, cut at the last "\" of the full path.
    if (std::uint32_t e = x.MakeFolder(full.substr(0, full.find_last_of(u'\\'))); e != 0) return e;
    // CREATE_ALWAYS replaces an existing file. Sharing 0 keeps it exclusive while it is written.
    x.file_.reset(win::CreateFileW(full.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                   win::FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!x.file_) return LastErrorOr(win::ERROR_CANTWRITE);
    return 0;
  }

  static std::uint32_t Write(void* context, const void* data, std::uint64_t size) {
    Extraction& x = Of(context);
    // Bytes with no open file, as after a folder entry or a failed create, end the extraction.
    if (!x.file_) return win::ERROR_INVALID_HANDLE;
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
      const auto chunk = static_cast<win::DWORD>(std::min<std::uint64_t>(size, 1u << 30));
      win::DWORD written = 0;
      if (!win::WriteFile(x.file_.get(), p, chunk, &written, nullptr)) return LastErrorOr(win::ERROR_WRITE_FAULT);
      // WriteFile may write less than asked, so the pointer and remaining size advance by what was
      // written.
      p += written;
      size -= written;
    }
    return 0;
  }

  static std::uint32_t EndEntry(void* context) {
    Of(context).CloseEntry();
    return 0;
  }

  void CloseEntry() { file_.reset(); }

  win::HANDLE archive_;
  std::u16string folder_;  // full Windows path, no trailing separator
  win::UniqueHandle file_;
  // Full paths of folders already created or found, the output folder included.
  std::set<std::u16string> made_;
};

}  // namespace

// The code is kept both in the message text and in code().
BitException::BitException(const std::string& message, std::uint32_t code)
    : std::runtime_error(message + " (error " + std::to_string(code) + ")"), code_(code) {}

Bit7zLibrary::Bit7zLibrary(const std::u16string& path) {
  module_ = win::LoadLibraryW(path.c_str());
  if (module_ == nullptr) throw BitException("cannot load the 7-Zip library", win::ERROR_MOD_NOT_FOUND);
  auto abi = win::ProcAs<KelvarsSevenZipAbiFn>(win::GetProcAddress(module_, kSevenZipAbiExport));
  extract_ = win::GetProcAddress(module_, kSevenZipExtractExport);
  // The short-circuit calls abi() only when it was found. Any mismatch unloads the module before
  // throwing, so no unusable library stays loaded.
  if (abi == nullptr || extract_ == nullptr || abi() != kSevenZipModuleAbi) {
    win::FreeLibrary(module_);
    module_ = nullptr;
    throw BitException("not the installer's 7-Zip library", win::ERROR_MOD_NOT_FOUND);
  }
}

Bit7zLibrary::~Bit7zLibrary() {
  if (module_ != nullptr) win::FreeLibrary(module_);
}

// Only the 7z format is accepted; the library has a single extract export.
BitExtractor::BitExtractor(const Bit7zLibrary& library, BitFormat format) : library_(library) {
  if (format != BitFormat::kSevenZip) throw BitException("unsupported archive format", win::ERROR_NOT_SUPPORTED);
}

void BitExtractor::Extract(const std::u16string& archive, const std::u16string& folder) const {
  // FILE_SHARE_READ lets others read the archive during extraction; the sequential-scan flag hints
  // at the read pattern.
  win::UniqueHandle file(win::CreateFileW(archive.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                          win::OPEN_EXISTING, win::FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) throw BitException("cannot open the archive", LastErrorOr(win::ERROR_FILE_NOT_FOUND));
  std::u16string full;
  // The folder is resolved to a full path so that BeginEntry's prefix test compares like with
  // like.
  if (win::DWORD e = platform::FullWindowsPath(folder, full); e != win::ERROR_SUCCESS)
    throw BitException("unusable output folder", e);
  // A drive root such as "C:\" is 3 characters long and is refused as a target.
  if (full.size() <= 3) throw BitException("unusable output folder", kBadPath);  // never a drive root
  Extraction extraction(file.get(), full);
  // The output folder exists before the library starts, even for an archive with no entries.
  if (std::uint32_t e = extraction.MakeFolder(full); e != 0) throw BitException("cannot create the output folder", e);
  const KelvarsArchiveIo io = extraction.Io();
  const auto extract = win::ProcAs<KelvarsExtract7zFn>(library_.extract_);
  // The result is 0, a callback's error code, or kSevenZipBadArchive for an archive the library
  // cannot read.
  if (std::uint32_t e = extract(&io); e != 0) throw BitException("extraction failed", e);
}

}  // namespace bit7z
