// Token privileges of the running process. Every process of the machine runs
// as its one user, who holds every privilege; enabling and disabling one only
// changes what the token reports, and each change is recorded in the calls
// log ("advapi32.AdjustTokenPrivileges <name> <attributes>").
#pragma once
#include "platform/win/files.h"
#include "platform/win/types.h"

namespace win {

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};
struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};

constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;
constexpr DWORD ERROR_NOT_ALL_ASSIGNED = 1300;

// The pseudo handle of the calling process (the value -1, as on Windows).
HANDLE GetCurrentProcess();
// Only the calling process's token can be opened; closed with CloseHandle.
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
// Names such as "SeDebugPrivilege" on the local system (`system` null);
// ERROR_NO_SUCH_PRIVILEGE for a name the system does not know.
BOOL LookupPrivilegeValueW(LPCWSTR system, LPCWSTR name, LUID* luid);
// Needs TOKEN_ADJUST_PRIVILEGES; sets GetLastError to ERROR_SUCCESS on success.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, TOKEN_PRIVILEGES* new_state, DWORD buffer_length,
                           TOKEN_PRIVILEGES* previous_state, DWORD* return_length);
// Whether the privilege is enabled in this process now.
bool IsPrivilegeEnabled(LPCWSTR name);

}  // namespace win
