/*
 * Implements the Windows file API over POSIX calls on the host. Each call first turns a Windows
 * name into a platform::MappedPath through Map (or platform::MapPath directly), then works on its
 * host path and reports failures as Windows codes through Fail, FailWithErrno or SetLastError.
 * File handles come from platform::OpenHostFile, and ReadFile, WriteFile and the other handle
 * calls get them back with HandleAs<FileObject>. A search handle holds a listing captured once by
 * FindFirstFileW; FindNextFileW walks it and FindClose releases it. Device names are checked
 * before any path is mapped.
 */
#include "platform/win/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/internal/devices.h"
#include "platform/internal/storage_identify.h"
#include "platform/internal/errors.h"
#include "platform/internal/files.h"
#include "platform/internal/handles.h"
#include "platform/internal/paths.h"
#include "platform/internal/utf.h"
#include "platform/win/error.h"
#include "platform/win/strings.h"

namespace win {

using platform::Fail;
using platform::FailWithErrno;

namespace {

// A directory listing captured at FindFirstFileW time, so later changes to the folder don't show
// up in it.
class FindObject : public platform::KernelObject {
 public:
  std::vector<WIN32_FIND_DATAW> entries;
  // Index of the next entry FindNextFileW hands out; FindFirstFileW returns entry 0 itself and
  // sets this to 1.
  std::size_t next = 0;
};

// Adds the seconds between the FILETIME epoch and the Unix epoch, then scales to 100 ns ticks;
// nanoseconds below 100 are dropped. Example: tv_sec 0, tv_nsec 150 gives 116444736000000000 + 1
// ticks, split into low and high 32-bit halves.
FILETIME ToFileTime(const timespec& ts) {
  // 100 ns ticks since 1601-01-01.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull + static_cast<std::uint64_t>(ts.tv_nsec) / 100;
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Works from an lstat mode. A clear owner write bit counts as read-only, matching DeleteFileW and
// SetFileAttributesW. NORMAL appears only when no other bit is set, as for a writable fifo.
// Example: a 0644 regular file gives ARCHIVE alone, and a 0555 folder gives DIRECTORY|READONLY.
DWORD AttributesOf(const struct stat& st) {
  DWORD a = 0;
  if (S_ISLNK(st.st_mode)) a |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  if (S_ISREG(st.st_mode)) a |= FILE_ATTRIBUTE_ARCHIVE;
  return a == 0 ? FILE_ATTRIBUTE_NORMAL : a;
}

// A link's attributes are the link's own, plus DIRECTORY when it names a folder.
bool StatEntry(const std::filesystem::path& host, struct stat& st, DWORD& attrs) {
  // lstat describes the link itself, so st's times and size are the link's own, not its target's.
  if (::lstat(host.c_str(), &st) != 0) return false;
  attrs = AttributesOf(st);
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    // stat follows the link; a dangling link keeps just the link's attributes.
    if (::stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) attrs |= FILE_ATTRIBUTE_DIRECTORY;
  }
  return true;
}

// Windows tells a missing file (2) from a missing folder on the way (3).
DWORD MissingError(const std::filesystem::path& host) {
  struct stat st;
  // Example: for C:\a\b.txt with C:\a present, the result is FILE_NOT_FOUND; a missing parent, or
  // a parent that is a file, gives PATH_NOT_FOUND.
  return ::stat(host.parent_path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                              : ERROR_PATH_NOT_FOUND;
}

// Without long-path support a path too long for the call fails: not found for
// the file calls, too long for a new folder.
bool Map(LPCWSTR name, platform::MappedPath& out, std::size_t limit = platform::kFilePathLimit,
         DWORD too_long = ERROR_PATH_NOT_FOUND) {
  // Null is refused before mapping. A MapPath error code is passed on unchanged, and the length
  // check runs only on a successfully mapped path.
  if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (DWORD e = platform::MapPath(name, out); e != ERROR_SUCCESS) return Fail(e);
  if (platform::PastPathLimit(out, limit)) return Fail(too_long);
  return true;
}

// Greedy match with one backtrack point. '?' takes any one character and other characters compare
// after FoldChar. When a mismatch follows a '*', the star absorbs one more character and matching
// resumes. Example: "*.txt" against "a.b.txt" retries after "a" and after "b", then matches
// ".txt". An empty pattern matches only an empty name.
bool WildcardMatch(std::u16string_view pat, std::u16string_view s) {
  std::size_t p = 0, t = 0, star = std::u16string::npos, mark = 0;
  while (t < s.size()) {
    if (p < pat.size() && (pat[p] == u'?' || platform::FoldChar(pat[p]) == platform::FoldChar(s[t]))) {
      ++p;
      ++t;
    } else if (p < pat.size() && pat[p] == u'*') {
      star = p++;
      mark = t;
    } else if (star != std::u16string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == u'*') ++p;
  // "*.*" matches names without a dot too.
  return p == pat.size() || pat.substr(p) == u".*";
}

void FillFind(WIN32_FIND_DATAW& d, const std::u16string& name, const struct stat& st, DWORD attrs) {
  // Zeroing first leaves cFileName NUL-terminated and every field not set below at zero.
  std::memset(&d, 0, sizeof d);
  d.dwFileAttributes = attrs;
  d.ftCreationTime = ToFileTime(st.st_ctim);
  d.ftLastAccessTime = ToFileTime(st.st_atim);
  d.ftLastWriteTime = ToFileTime(st.st_mtim);
  // Only regular files report a size; folders and links report 0. Example: 5 GiB splits into high
  // 1 and low 0x40000000.
  const std::uint64_t size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  d.nFileSizeLow = static_cast<DWORD>(size);
  // Long names are cut to MAX_PATH - 1 units so the final zero from the memset survives.
  const std::size_t n = std::min<std::size_t>(name.size(), MAX_PATH - 1);
  std::copy_n(name.begin(), n, d.cFileName);
}

// Uses lstat, so a link to a folder doesn't count as one.
bool IsDirectory(const std::filesystem::path& host) {
  struct stat st;
  return ::lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// If fstatfs fails, the file is treated as not on tmpfs, and SetEndOfFile reserves space with
// posix_fallocate.
bool OnTmpfs(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

// Copies in 1 MiB chunks into a truncated or new destination created with the source's permission
// bits. The first error from read, write, fsync or close is kept; after it the partial destination
// is unlinked and that error reported. With sync set, the copy is fsynced before closing.
BOOL CopyHostFile(const std::filesystem::path& from, const std::filesystem::path& to, bool sync) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return FailWithErrno(errno);
  struct stat st;
  ::fstat(in, &st);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return FailWithErrno(e);
  }
  std::vector<char> buf(1 << 20);
  int err = 0;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    // write may take fewer bytes than asked, so the chunk is finished in a loop.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        err = errno;
        break;
      }
      off += w;
    }
    if (err) break;
  }
  if (!err && sync && ::fsync(out) != 0) err = errno;
  ::close(in);
  // A close error on the destination counts only if nothing failed earlier, so the first cause is
  // the one reported.
  if (::close(out) != 0 && !err) err = errno;
  if (err) {
    ::unlink(to.c_str());
    return FailWithErrno(err);
  }
  return TRUE;
}

}  // namespace

// The security attributes and template handle are ignored. Device names are recognised before
// mapping, so they never reach the host path mapping.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* /*sa*/, DWORD disposition,
                   DWORD flags, HANDLE /*template_file*/) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // A zero letter or a negative number means the name is not that kind of device, and the next
  // form is tried.
  if (char letter = platform::VolumeDeviceLetter(name)) return platform::OpenVolumeDevice(letter);
  if (long n = platform::PhysicalDriveNumber(name); n >= 0) return platform::OpenPhysicalDrive(n);
  if (long n = platform::ScsiPortNumber(name); n >= 0) return platform::OpenScsiPort(n);

  platform::MappedPath mp;
  if (!Map(name, mp)) return INVALID_HANDLE_VALUE;
  // Access, share, disposition and flags go to OpenHostFile unchanged; Map has already set the
  // error if the name failed to map.
  return platform::OpenHostFile(mp, access, share, disposition, flags);
}

// Converts from the ANSI code page in two passes. The first pass (length -1) asks for the size
// including the terminator; the second fills the buffer. A size query that returns 0 still leaves
// a one-character buffer.
HANDLE CreateFileA(const char* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* sa, DWORD disposition,
                   DWORD flags, HANDLE template_file) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  int n = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
  std::u16string w(static_cast<std::size_t>(n > 0 ? n : 1), u'\0');
  MultiByteToWideChar(CP_ACP, 0, name, -1, w.data(), n);
  return CreateFileW(w.c_str(), access, share, sa, disposition, flags, template_file);
}

// *read is zeroed before the access check, so early failures report 0 bytes. With an OVERLAPPED,
// pread reads at its 64-bit offset plus what is already read and leaves the file position alone.
// Example: OffsetHigh 1 and Offset 0x10 read from 0x100000010. Without one, read advances the
// position.
BOOL ReadFile(HANDLE h, void* buffer, DWORD to_read, DWORD* read, OVERLAPPED* ov) {
  auto f = platform::HandleAs<platform::FileObject>(h);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  if (read) *read = 0;
  if (!(f->access & FILE_READ_DATA)) return Fail(ERROR_ACCESS_DENIED);
  std::size_t done = 0;
  while (done < to_read) {
    ssize_t n = ov ? ::pread(f->fd, static_cast<char*>(buffer) + done, to_read - done,
                             static_cast<off_t>((static_cast<std::uint64_t>(ov->OffsetHigh) << 32 | ov->Offset) + done))
                   : ::read(f->fd, static_cast<char*>(buffer) + done, to_read - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailWithErrno(errno);
    // End of file on a regular file ends the loop and returns TRUE with the bytes so far, possibly
    // 0.
    if (n == 0) {
      if (f->stream && done == 0) return Fail(ERROR_BROKEN_PIPE);  // every writer is gone
      break;
    }
    done += static_cast<std::size_t>(n);
    if (f->stream) break;  // a pipe hands out what it holds
  }
  if (read) *read = static_cast<DWORD>(done);
  return TRUE;
}

// Loops over short writes until every byte is out. On an error, *written keeps the count already
// written. Either write or append access is enough. The OVERLAPPED offset works as in ReadFile.
BOOL WriteFile(HANDLE h, const void* buffer, DWORD to_write, DWORD* written, OVERLAPPED* ov) {
  auto f = platform::HandleAs<platform::FileObject>(h);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  if (written) *written = 0;
  if (!(f->access & (FILE_WRITE_DATA | FILE_APPEND_DATA))) return Fail(ERROR_ACCESS_DENIED);
  std::size_t done = 0;
  while (done < to_write) {
    const char* p = static_cast<const char*>(buffer) + done;
    ssize_t n = ov ? ::pwrite(f->fd, p, to_write - done,
                              static_cast<off_t>((static_cast<std::uint64_t>(ov->OffsetHigh) << 32 | ov->Offset) + done))
                   : ::write(f->fd, p, to_write - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (written) *written = static_cast<DWORD>(done);
      return FailWithErrno(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (written) *written = static_cast<DWORD>(done);
  // Data is flushed only after the whole buffer is written and only for handles opened
  // write-through.
  if (f->write_through) ::fdatasync(f->fd);
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* new_position, DWORD method) {
  auto f = platform::HandleAs<platform::FileObject>(h);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  // Any method other than the three known ones maps to -1 and is refused.
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) return Fail(ERROR_INVALID_PARAMETER);
  off_t cur = ::lseek(f->fd, 0, SEEK_CUR);
  // Asking for the end with SEEK_END moves the file pointer, which is why a refused seek below
  // restores cur.
  off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? cur : ::lseek(f->fd, 0, SEEK_END);
  // The target is computed before moving. Example: cur 100 with FILE_CURRENT and -150 gives -50,
  // so the old position is restored and NEGATIVE_SEEK returned.
  if (base + distance.QuadPart < 0) {
    ::lseek(f->fd, cur, SEEK_SET);
    return Fail(ERROR_NEGATIVE_SEEK);
  }
  off_t pos = ::lseek(f->fd, static_cast<off_t>(base + distance.QuadPart), SEEK_SET);
  if (pos < 0) return FailWithErrno(errno);
  if (new_position) new_position->QuadPart = pos;
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE h, LARGE_INTEGER* size) {
  auto f = platform::HandleAs<platform::FileObject>(h);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return FailWithErrno(errno);
  // size must be non-null; the length comes straight from fstat.
  size->QuadPart = st.st_size;
  return TRUE;
}

// Cuts or extends the file to the current file pointer. Append access alone isn't enough;
// FILE_WRITE_DATA is required.
BOOL SetEndOfFile(HANDLE h) {
  auto f = platform::HandleAs<platform::FileObject>(h);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  if (!(f->access & FILE_WRITE_DATA)) return Fail(ERROR_ACCESS_DENIED);
  const off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return FailWithErrno(errno);
  if (pos > st.st_size && OnTmpfs(f->fd)) {
    // tmpfs can reserve only by clearing every page at once, which Windows
    // never pays for (it allocates clusters without writing them): the file
    // grows there, its pages come with the writes.
    if (::ftruncate(f->fd, pos) != 0) return FailWithErrno(errno);
  } else if (pos > st.st_size) {
    // Windows allocates the clusters of a grown file; reserve them, never sparse.
    if (int e = ::posix_fallocate(f->fd, 0, pos); e != 0) {
      // Puts the original length back so a failed extension leaves the size as it was; the
      // fallocate error is the one reported.
      if (::ftruncate(f->fd, st.st_size) != 0) {
      }
      return FailWithErrno(e);
    }
  } else if (::ftruncate(f->fd, pos) != 0) {
    return FailWithErrno(errno);
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE h) {
  auto f = platform::HandleAs<platform::FileObject>(h);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  // fsync flushes data and metadata of the open file.
  if (::fsync(f->fd) != 0) return FailWithErrno(errno);
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR name) {
  platform::MappedPath mp;
  if (!Map(name, mp)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  DWORD attrs;
  if (!StatEntry(mp.host, st, attrs)) {
    // errno still holds lstat's error, since StatEntry fails only when lstat does.
    SetLastError(errno == ENOENT ? MissingError(mp.host) : platform::WinErrorFromErrno(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  return attrs;
}

BOOL GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, void* info) {
  // Only the standard level is supported; it fills the same fields as a find entry, without the
  // name.
  if (level != GetFileExInfoStandard || info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  platform::MappedPath mp;
  if (!Map(name, mp)) return FALSE;
  struct stat st;
  DWORD attrs;
  if (!StatEntry(mp.host, st, attrs)) return Fail(errno == ENOENT ? MissingError(mp.host) : platform::WinErrorFromErrno(errno));
  auto* d = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
  d->dwFileAttributes = attrs;
  d->ftCreationTime = ToFileTime(st.st_ctim);
  d->ftLastAccessTime = ToFileTime(st.st_atim);
  d->ftLastWriteTime = ToFileTime(st.st_mtim);
  const std::uint64_t size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  d->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  d->nFileSizeLow = static_cast<DWORD>(size);
  return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes) {
  platform::MappedPath mp;
  if (!Map(name, mp)) return FALSE;
  struct stat st;
  if (::lstat(mp.host.c_str(), &st) != 0) return Fail(errno == ENOENT ? MissingError(mp.host) : platform::WinErrorFromErrno(errno));
  // Comes after lstat, so a missing file reports not-found even on a disc.
  if (mp.read_only) return Fail(ERROR_ACCESS_DENIED);  // a disc's attributes are its own
  // Links are left untouched and still succeed.
  if (S_ISLNK(st.st_mode)) return TRUE;
  mode_t mode = st.st_mode & 07777;
  // Only READONLY is honoured. Setting it clears all three write bits; clearing it adds back only
  // the owner's. Example: 0664 becomes 0444, then 0644.
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
  if (::chmod(mp.host.c_str(), mode) != 0) return FailWithErrno(errno);
  return TRUE;
}

// Any failure, including a name that fails to map, counts as absent; the last error is whatever
// GetFileAttributesW set.
BOOL PathFileExistsW(LPCWSTR name) { return GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES ? TRUE : FALSE; }

BOOL CreateDirectoryW(LPCWSTR name, SECURITY_ATTRIBUTES* /*sa*/) {
  platform::MappedPath mp;
  if (!Map(name, mp, platform::kNewFolderPathLimit, ERROR_FILENAME_EXCED_RANGE)) return FALSE;
  // A full path of three characters or fewer is a drive root such as C:\.
  if (mp.full.size() <= 3) return Fail(ERROR_ACCESS_DENIED);  // a drive root always exists
  if (mp.read_only) return Fail(ERROR_ACCESS_DENIED);         // a disc takes no new folder
  if (::mkdir(mp.host.c_str(), 0755) != 0) {
    // ENOENT from mkdir means a parent folder is missing, hence PATH_NOT_FOUND rather than a file
    // code.
    if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return FailWithErrno(errno);
  }
  return TRUE;
}

// Same two-pass ANSI conversion as CreateFileA.
BOOL CreateDirectoryA(const char* name, SECURITY_ATTRIBUTES* sa) {
  if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  int n = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
  std::u16string w(static_cast<std::size_t>(n > 0 ? n : 1), u'\0');
  MultiByteToWideChar(CP_ACP, 0, name, -1, w.data(), n);
  return CreateDirectoryW(w.c_str(), sa);
}

BOOL RemoveDirectoryW(LPCWSTR name) {
  platform::MappedPath mp;
  if (!Map(name, mp)) return FALSE;
  struct stat st;
  if (::lstat(mp.host.c_str(), &st) != 0) return Fail(errno == ENOENT ? MissingError(mp.host) : platform::WinErrorFromErrno(errno));
  if (mp.read_only) return Fail(ERROR_ACCESS_DENIED);  // nothing leaves a disc
  // For a link to a folder only the link is removed. A link to a file, or a dangling link, is not
  // a folder.
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    if (::stat(mp.host.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return Fail(ERROR_DIRECTORY);
    if (::unlink(mp.host.c_str()) != 0) return FailWithErrno(errno);  // the link, not its target
    return TRUE;
  }
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  if (mp.full.size() <= 3) return Fail(ERROR_ACCESS_DENIED);
  // rmdir refuses a folder that still has entries, and that errno is mapped.
  if (::rmdir(mp.host.c_str()) != 0) return FailWithErrno(errno);
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR name) {
  platform::MappedPath mp;
  if (!Map(name, mp)) return FALSE;
  struct stat st;
  if (::lstat(mp.host.c_str(), &st) != 0) return Fail(errno == ENOENT ? MissingError(mp.host) : platform::WinErrorFromErrno(errno));
  if (mp.read_only) return Fail(ERROR_ACCESS_DENIED);  // nothing leaves a disc
  // Folders, and links to folders below, are refused with ACCESS_DENIED rather than a
  // folder-specific code.
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    if (::stat(mp.host.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    // Other links are removed directly, skipping the read-only and open checks that regular files
    // get.
    return ::unlink(mp.host.c_str()) == 0 ? TRUE : FailWithErrno(errno);
  }
  if (!(st.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);  // read-only attribute
  // Returns ERROR_SUCCESS or the Windows code explaining why the file was kept.
  DWORD err = platform::UnlinkUnlessOpen(mp.host);
  return err == ERROR_SUCCESS ? TRUE : Fail(err);
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  platform::MappedPath src, dst;
  if (!Map(from, src) || !Map(to, dst)) return FALSE;
  struct stat sst;
  if (::lstat(src.host.c_str(), &sst) != 0) return Fail(errno == ENOENT ? MissingError(src.host) : platform::WinErrorFromErrno(errno));
  // A move takes the source away, which a disc refuses before anything is copied.
  if (src.read_only) return Fail(ERROR_ACCESS_DENIED);
  const bool src_dir = S_ISDIR(sst.st_mode);
  struct stat dst_st;
  const bool dst_exists = ::lstat(dst.host.c_str(), &dst_st) == 0;
  // Both names on the same inode and device skip the replace rules and go straight to rename.
  const bool same_file = dst_exists && dst_st.st_ino == sst.st_ino && dst_st.st_dev == sst.st_dev;
  if (dst_exists && !same_file) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    // Replacing is refused when either side is a folder.
    if (S_ISDIR(dst_st.st_mode) || src_dir) return Fail(ERROR_ACCESS_DENIED);
    if (!(dst_st.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
    if (platform::IsOpenWithoutDeleteShare(dst.host)) return Fail(ERROR_SHARING_VIOLATION);
  }
  // An open source blocks only files; folders are renamed regardless.
  if (!src_dir && platform::IsOpenWithoutDeleteShare(src.host)) return Fail(ERROR_SHARING_VIOLATION);
  if (dst.read_only) return Fail(ERROR_ACCESS_DENIED);
  // Different drive letters always take the copy path, even when the host folders share a
  // filesystem.
  if (src.drive != dst.drive) {
    // Another volume: only a copy gets the file there.
    if (src_dir || !(flags & MOVEFILE_COPY_ALLOWED)) return Fail(ERROR_NOT_SAME_DEVICE);
    if (!CopyHostFile(src.host, dst.host, (flags & MOVEFILE_WRITE_THROUGH) != 0)) return FALSE;
    ::unlink(src.host.c_str());
    return TRUE;
  }
  if (::rename(src.host.c_str(), dst.host.c_str()) != 0) {
    // EXDEV: one drive letter over two host filesystems, handled the same way as another volume.
    if (errno == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && !src_dir) {
      if (!CopyHostFile(src.host, dst.host, (flags & MOVEFILE_WRITE_THROUGH) != 0)) return FALSE;
      ::unlink(src.host.c_str());
      return TRUE;
    }
    // The source was confirmed by lstat, so ENOENT here points at the destination's folder.
    if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return FailWithErrno(errno);
  }
  if (flags & MOVEFILE_WRITE_THROUGH) {
    // Syncing the destination folder makes the new directory entry itself durable; if it can't be
    // opened, the move still succeeds.
    int dfd = ::open(dst.host.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return TRUE;
}

// Without REPLACE_EXISTING, an existing destination fails with ALREADY_EXISTS.
BOOL MoveFileW(LPCWSTR from, LPCWSTR to) { return MoveFileExW(from, to, MOVEFILE_COPY_ALLOWED); }

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists) {
  platform::MappedPath src, dst;
  if (!Map(from, src) || !Map(to, dst)) return FALSE;
  struct stat st;
  // stat follows links, so a link's target contents are copied.
  if (::stat(src.host.c_str(), &st) != 0) return Fail(errno == ENOENT ? MissingError(src.host) : platform::WinErrorFromErrno(errno));
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  struct stat dst_st;
  if (::stat(dst.host.c_str(), &dst_st) == 0) {
    // Reports FILE_EXISTS, unlike MoveFileExW's ALREADY_EXISTS.
    if (fail_if_exists) return Fail(ERROR_FILE_EXISTS);
    if (!(dst_st.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
  }
  if (dst.read_only) return Fail(ERROR_ACCESS_DENIED);
  return CopyHostFile(src.host, dst.host, false);
}

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
  if (pattern == nullptr || data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Wildcards are no valid name characters, so the mask is split off first.
  std::u16string raw(pattern);
  for (auto& c : raw)
    if (c == u'/') c = u'\\';
  const std::size_t cut = raw.find_last_of(u'\\');
  std::u16string dir = cut == std::u16string::npos ? u"." : raw.substr(0, cut + 1);
  std::u16string mask = cut == std::u16string::npos ? raw : raw.substr(cut + 1);
  if (dir.size() == 2 && dir[1] == u':') dir += u'\\';
  platform::MappedPath mp;
  if (DWORD e = platform::MapPath(dir, mp); e != ERROR_SUCCESS) {
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  }
  // The limit counts the whole pattern.
  if (platform::PastPathLimit(mp, platform::kFilePathLimit, (mp.full.size() > 3 ? 1 : 0) + mask.size())) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<FindObject>();
  DIR* d = ::opendir(mp.host.c_str());
  if (d == nullptr) {
    // A missing folder, or a file in its place, reports PATH_NOT_FOUND.
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : platform::WinErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  const bool is_root = mp.full.size() <= 3;
  // Entries keep the host's readdir order. Outside a root, . and .. are kept when the mask matches
  // them.
  while (dirent* e = ::readdir(d)) {
    std::u16string name = platform::Utf8To16(e->d_name);
    if (is_root && (name == u"." || name == u"..")) continue;  // drive roots list neither
    if (!WildcardMatch(mask, name)) continue;
    struct stat st;
    DWORD attrs;
    // An entry that vanishes between readdir and lstat is skipped.
    if (!StatEntry(mp.host / e->d_name, st, attrs)) continue;
    WIN32_FIND_DATAW fd;
    FillFind(fd, name, st, attrs);
    find->entries.push_back(fd);
  }
  ::closedir(d);
  // No match leaves no handle behind and reports FILE_NOT_FOUND.
  if (find->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = find->entries[0];
  find->next = 1;
  return platform::AddHandle(find);
}

BOOL FindNextFileW(HANDLE h, WIN32_FIND_DATAW* data) {
  auto find = platform::HandleAs<FindObject>(h);
  if (!find) return Fail(ERROR_INVALID_HANDLE);
  // The handle stays valid after the last entry until FindClose.
  if (find->next >= find->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  *data = find->entries[find->next++];
  return TRUE;
}

BOOL FindClose(HANDLE h) {
  // The type check stops FindClose from releasing a file or other handle.
  if (!platform::HandleAs<FindObject>(h)) return Fail(ERROR_INVALID_HANDLE);
  platform::RemoveHandle(h);
  return TRUE;
}

DWORD GetFullPathNameW(LPCWSTR name, DWORD buffer_chars, WCHAR* buffer, WCHAR** file_part) {
  if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string full;
  if (DWORD e = platform::FullWindowsPath(name, full); e != ERROR_SUCCESS) return Fail(e);
  // A trailing separator stays, as Windows keeps it.
  std::u16string_view in(name);
  if (!in.empty() && (in.back() == u'\\' || in.back() == u'/') && full.back() != u'\\') full += u'\\';
  // Too small a buffer gets the needed size including the NUL, and nothing is written. Example: a
  // six-character result with a buffer of 6 returns 7; with 7 it writes and returns 6.
  if (full.size() + 1 > buffer_chars) return static_cast<DWORD>(full.size() + 1);
  std::copy(full.begin(), full.end(), buffer);
  buffer[full.size()] = 0;
  if (file_part) {
    const std::size_t cut = full.find_last_of(u'\\');
    *file_part = cut + 1 < full.size() ? buffer + cut + 1 : nullptr;
  }
  return static_cast<DWORD>(full.size());
}

DWORD GetCurrentDirectoryW(DWORD buffer_chars, WCHAR* buffer) {
  const std::u16string cwd = platform::CurrentDirectory();
  // Same return rule as GetFullPathNameW: size with the NUL when the buffer is short, length
  // without it on success.
  if (cwd.size() + 1 > buffer_chars) return static_cast<DWORD>(cwd.size() + 1);
  std::copy(cwd.begin(), cwd.end(), buffer);
  buffer[cwd.size()] = 0;
  return static_cast<DWORD>(cwd.size());
}

BOOL SetCurrentDirectoryW(LPCWSTR path) {
  platform::MappedPath mp;
  if (!Map(path, mp)) return FALSE;
  // Appending a dummy name makes MissingError test the path itself, so both a missing path and a
  // file give PATH_NOT_FOUND.
  if (!IsDirectory(mp.host)) return Fail(MissingError(mp.host / "x"));
  // Stores the Windows form of the path; the host process's own directory is not changed here.
  platform::SetCurrentDirectoryPath(mp.full);
  return TRUE;
}

}  // namespace win
