// Host errno -> Windows error code.
#pragma once
#include "platform/win/types.h"

namespace platform {
win::DWORD WinErrorFromErrno(int e);
// Sets the thread's last error from errno and returns FALSE.
win::BOOL FailWithErrno(int e);
win::BOOL Fail(win::DWORD code);
}  // namespace platform
