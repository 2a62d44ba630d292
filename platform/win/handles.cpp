/*
 * Closing a handle removes its entry from the process handle table, and waiting looks the object
 * up and uses its own Wait; an unknown handle gives ERROR_INVALID_HANDLE.
 */
#include "platform/win/handles.h"

#include "platform/internal/handles.h"
#include "platform/win/error.h"

namespace win {

BOOL CloseHandle(HANDLE h) {
  if (!platform::RemoveHandle(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD timeout_ms) {
  auto obj = platform::LookupHandle(h);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return obj->Wait(timeout_ms);
}

}  // namespace win
