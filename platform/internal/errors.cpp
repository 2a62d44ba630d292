/*
 * Maps host errno values to Windows error codes and sets the calling thread's last error. Each
 * Fail helper returns FALSE, so a failing call can set its error and return in one statement.
 */
#include "platform/internal/errors.h"

#include <cerrno>

#include "platform/win/error.h"

namespace platform {

win::DWORD WinErrorFromErrno(int e) {
  switch (e) {
    case 0: return win::ERROR_SUCCESS;
    case ENOENT: return win::ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return win::ERROR_PATH_NOT_FOUND;
    // A missing permission, a directory opened as a file and a read-only file system all report
    // access denied.
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return win::ERROR_ACCESS_DENIED;
    case EEXIST: return win::ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return win::ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return win::ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return win::ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return win::ERROR_FILENAME_EXCED_RANGE;
    // A busy file and a lock that would block, such as a non-waiting flock that is refused, report
    // a sharing violation.
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK: return win::ERROR_SHARING_VIOLATION;
    case EXDEV: return 17;  // ERROR_NOT_SAME_DEVICE
    case ENOMEM: return win::ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return win::ERROR_INVALID_PARAMETER;
    case EBADF: return win::ERROR_INVALID_HANDLE;
    case ELOOP: return win::ERROR_INVALID_NAME;
    case ENOEXEC: return win::ERROR_BAD_EXE_FORMAT;
    case EPIPE: return win::ERROR_BROKEN_PIPE;
    case ETIMEDOUT: return win::ERROR_TIMEOUT;
    // Any value not listed, such as EIO, ends here.
    default: return win::ERROR_GEN_FAILURE;
  }
}

win::BOOL FailWithErrno(int e) {
  win::SetLastError(WinErrorFromErrno(e));
  return win::FALSE;
}

win::BOOL Fail(win::DWORD code) {
  win::SetLastError(code);
  return win::FALSE;
}

}  // namespace platform
