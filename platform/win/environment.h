// The process's view of its machine: environment, temporary and special
// folders, command line, own module path.
#pragma once
#include "platform/win/files.h"
#include "platform/win/types.h"

namespace win {

DWORD GetEnvironmentVariableW(LPCWSTR name, WCHAR* buffer, DWORD size);
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
DWORD ExpandEnvironmentStringsW(LPCWSTR src, WCHAR* dst, DWORD size);

// TMP, then TEMP, then USERPROFILE, then the Windows folder; always ends in "\".
DWORD GetTempPathW(DWORD buffer_chars, WCHAR* buffer);
DWORD GetWindowsDirectoryW(WCHAR* buffer, UINT size);
UINT GetSystemDirectoryW(WCHAR* buffer, UINT size);

constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_PROGRAMS = 0x0002;
constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_APPDATA = 0x001A;
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr int CSIDL_WINDOWS = 0x0024;
constexpr int CSIDL_SYSTEM = 0x0025;
constexpr int CSIDL_PROGRAM_FILES = 0x0026;
constexpr int CSIDL_PROFILE = 0x0028;
constexpr int CSIDL_PROGRAM_FILESX86 = 0x002A;
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;
// `path` holds MAX_PATH characters.
HRESULT SHGetFolderPathW(HWND owner, int csidl, HANDLE token, DWORD flags, WCHAR* path);
HRESULT SHGetFolderPathA(HWND owner, int csidl, HANDLE token, DWORD flags, char* path);

// The full command line; its first token is the program.
const WCHAR* GetCommandLineW();
// Splits a command line by the Windows rules; free the array with LocalFree.
WCHAR** CommandLineToArgvW(const WCHAR* command_line, int* argc);
void* LocalFree(void* mem);

// The C runtime's narrow argument vector (__argc / __argv).
int CrtArgc();
char** CrtArgv();

DWORD GetModuleFileNameW(HMODULE module, WCHAR* buffer, DWORD size);
BOOL GetUserNameW(WCHAR* buffer, DWORD* size);
BOOL GetComputerNameW(WCHAR* buffer, DWORD* size);
DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();
// Runs at the machine's time scale ("ui": {"time_scale_percent": N}, internal/time_scale.h).
void Sleep(DWORD ms);
ULONGLONG GetTickCount64();

}  // namespace win
