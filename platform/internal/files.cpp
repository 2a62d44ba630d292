/*
 * Opens host files under CreateFile's rules and lets deletes learn whether an open handle forbids
 * them. OpenHostFile turns access, share and disposition into open flags, wraps the descriptor in
 * a FileObject and registers it as a handle. A handle without FILE_SHARE_DELETE takes a shared
 * flock, and IsOpenWithoutDeleteShare and UnlinkUnlessOpen detect that lock when their non-waiting
 * exclusive try is refused.
 */
#include "platform/internal/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/internal/errors.h"
#include "platform/win/error.h"
#include "platform/win/files.h"

namespace platform {

std::mutex& SpawnGate() {
  static std::mutex gate;
  return gate;
}

FileObject::~FileObject() {
  if (fd < 0) return;
  // Only locked files wait for the gate, so no start can copy the descriptor and its lock while it
  // is being closed.
  std::unique_lock<std::mutex> gate(SpawnGate(), std::defer_lock);
  if (share_locked) gate.lock();
  ::close(fd);
}

namespace {

// Reduces access to the three data bits: GENERIC_READ adds read, GENERIC_WRITE adds write and
// append, and GENERIC_ALL adds all three.
win::DWORD DataAccess(win::DWORD access) {
  win::DWORD a = access & (win::FILE_READ_DATA | win::FILE_WRITE_DATA | win::FILE_APPEND_DATA);
  if (access & (win::GENERIC_READ | win::GENERIC_ALL)) a |= win::FILE_READ_DATA;
  if (access & (win::GENERIC_WRITE | win::GENERIC_ALL)) a |= win::FILE_WRITE_DATA | win::FILE_APPEND_DATA;
  return a;
}

win::HANDLE Failed(win::DWORD e) {
  win::SetLastError(e);
  return win::INVALID_HANDLE_VALUE;
}

}  // namespace

win::HANDLE OpenHostFile(const MappedPath& mp, win::DWORD access, win::DWORD share, win::DWORD disposition,
                         win::DWORD flags) {
  using namespace win;
  // The check relies on the dispositions being consecutive values from CREATE_NEW to
  // TRUNCATE_EXISTING.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return Failed(ERROR_INVALID_PARAMETER);
  const DWORD data = DataAccess(access);
  struct stat st;
  const bool exists = ::stat(mp.host.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    // Folders open only with backup semantics, and never for data.
    if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_NEW) return Failed(ERROR_ACCESS_DENIED);
    int fd = ::open(mp.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Failed(WinErrorFromErrno(errno));
    auto obj = std::make_shared<FileObject>();
    obj->fd = fd;
    obj->path = mp.full;
    return AddHandle(obj);
  }
  if (exists && disposition == CREATE_NEW) return Failed(ERROR_FILE_EXISTS);
  if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
    struct stat parent;
    return Failed(::stat(mp.host.parent_path().c_str(), &parent) == 0 && S_ISDIR(parent.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                                                 : ERROR_PATH_NOT_FOUND);
  }
  // CREATE_ALWAYS and TRUNCATE_EXISTING count as writes even for a read-only request, because they
  // can empty the file.
  const bool wants_write = (data & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0 || disposition == CREATE_ALWAYS ||
                           disposition == TRUNCATE_EXISTING;
  if (mp.read_only && (wants_write || !exists)) return Failed(ERROR_ACCESS_DENIED);  // a disc takes nothing new
  if (exists && wants_write && !(st.st_mode & S_IWUSR)) return Failed(ERROR_ACCESS_DENIED);  // read-only file

  int oflags = O_CLOEXEC;
  if ((data & FILE_READ_DATA) && (data & (FILE_WRITE_DATA | FILE_APPEND_DATA)))
    oflags |= O_RDWR;
  else if (data & (FILE_WRITE_DATA | FILE_APPEND_DATA))
    oflags |= O_WRONLY;
  else
    oflags |= O_RDONLY;
  // Append without write data sets O_APPEND, so every write lands at the end of the file.
  if ((data & FILE_APPEND_DATA) && !(data & FILE_WRITE_DATA)) oflags |= O_APPEND;
  // With O_EXCL, a file that another process creates between the stat and this open makes the open
  // fail with EEXIST instead of opening that file.
  if (!exists) oflags |= O_CREAT | O_EXCL;
  if (exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) oflags |= O_TRUNC;
  const mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  int fd = ::open(mp.host.c_str(), oflags, mode);
  if (fd < 0) {
    if (errno == ENOENT) return Failed(ERROR_PATH_NOT_FOUND);
    if (errno == EEXIST) return Failed(ERROR_FILE_EXISTS);
    return Failed(WinErrorFromErrno(errno));
  }
  // Only the FILE_SHARE_DELETE bit of share is looked at.
  const bool share_locked = !(share & FILE_SHARE_DELETE);
  if (share_locked) {
    // Shared lock: other holders are fine, deleters are not.
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
  }
  auto obj = std::make_shared<FileObject>();
  obj->fd = fd;
  obj->share_locked = share_locked;
  obj->access = data;
  obj->write_through = (flags & FILE_FLAG_WRITE_THROUGH) != 0;
  obj->path = mp.full;
  HANDLE h = AddHandle(obj);
  // Opening or replacing an existing file reports ERROR_ALREADY_EXISTS with success.
  SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                      : ERROR_SUCCESS);
  return h;
}

bool IsOpenWithoutDeleteShare(const std::filesystem::path& host) {
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  // The file counts as busy only when the exclusive try fails with EWOULDBLOCK; a file that cannot
  // be opened, or any other error, counts as not open.
  const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return busy;
}

win::DWORD UnlinkUnlessOpen(const std::filesystem::path& host) {
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // After a successful try, the exclusive lock stays held until after the unlink. A file that
  // cannot be opened is still unlinked, and unlink's own error is reported.
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return win::ERROR_SHARING_VIOLATION;
  }
  const int rc = ::unlink(host.c_str());
  const int err = errno;
  if (fd >= 0) ::close(fd);
  return rc == 0 ? win::ERROR_SUCCESS : WinErrorFromErrno(err);
}

}  // namespace platform
