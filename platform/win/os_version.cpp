/*
 * Answers GetVersionExW with fixed values after checking that the caller set dwOSVersionInfoSize
 * to exactly this record's size.
 */
#include "platform/win/os_version.h"

#include "platform/internal/errors.h"

namespace win {

BOOL GetVersionExW(OSVERSIONINFOW* info) {
  if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW))
    return platform::Fail(ERROR_INSUFFICIENT_BUFFER);
  *info = OSVERSIONINFOW{};
  // Written again because the reset above zeroes it.
  info->dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 2;
  info->dwBuildNumber = 9200;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  return TRUE;
}

}  // namespace win
