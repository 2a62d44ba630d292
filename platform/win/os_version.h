// The system version as GetVersionExW reports it to a program without a
// compatibility manifest: 6.2, build 9200, the NT platform.
#pragma once
#include "platform/win/types.h"

namespace win {

constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};

// Fails with ERROR_INSUFFICIENT_BUFFER when dwOSVersionInfoSize is not the record's size.
BOOL GetVersionExW(OSVERSIONINFOW* info);

}  // namespace win
