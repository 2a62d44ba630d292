// Processes of the emulated machine: the shell's "open" verb, CreateProcessA
// with anonymous pipes, process handles (wait, exit code, terminate, open by
// id) and the image-path query of ntdll.
//
// A program is a host file named "*.exe" that is an ELF binary or a script
// with a "#!" line; Windows files carry no execute bit, so the layer starts it
// whatever its mode bits. The child gets its arguments split by the Windows
// rules from the command line, and the command line itself through
// platform::kCommandLineEnv, so GetCommandLineW shows it unchanged.
#pragma once
#include "platform/win/files.h"
#include "platform/win/registry.h"
#include "platform/win/types.h"

namespace win {

// Process access rights.
constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD PROCESS_ALL_ACCESS = 0x1FFFFF;

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

// ShellExecuteExW.
constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;

struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;  // above 32 on success, else the shell's small error number
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;  // with SEE_MASK_NOCLOSEPROCESS: the started program, else null
};

// The verb "open" (or none). An ".exe" file is started with lpParameters as
// its arguments; a URL, or a file of any other kind, goes to the user's
// browser: "xdg-open" run without a shell, or, when the machine's description
// says "shell": {"browser": "record"}, a line in the calls log instead.
// Failures: ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND for a missing file,
// ERROR_BAD_EXE_FORMAT for an ".exe" that is no program, ERROR_ACCESS_DENIED
// for a folder or an unreadable file, ERROR_NO_ASSOCIATION for another verb or
// when no browser can be started.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

// CreateProcessA.
constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;

struct STARTUPINFOA {
  DWORD cb;
  char* lpReserved;
  char* lpDesktop;
  char* lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};

// The program is `application`, else the command line's first token; a bare
// name gets ".exe" when it has no extension and is looked up in the
// executable's folder, the current folder, the system and Windows folders and
// the machine's PATH. With inheritance on and STARTF_USESTDHANDLES, the
// standard output and error handles become the child's; standard input is
// always empty. Console and window flags change nothing here;
// CREATE_SUSPENDED and an environment block fail with ERROR_NOT_SUPPORTED.
BOOL CreateProcessA(const char* application, char* command_line, SECURITY_ATTRIBUTES* process_attributes,
                    SECURITY_ATTRIBUTES* thread_attributes, BOOL inherit_handles, DWORD creation_flags,
                    void* environment, const char* current_directory, STARTUPINFOA* startup_info,
                    PROCESS_INFORMATION* process_information);

// Anonymous pipes. ReadFile on the read end returns what is there (at least
// one byte) and fails with ERROR_BROKEN_PIPE once every write end is closed.
BOOL CreatePipe(HANDLE* read_end, HANDLE* write_end, SECURITY_ATTRIBUTES* attributes, DWORD size);
// Tells how many bytes wait in the pipe; copies none (`buffer` is left as it
// is and `bytes_read` is 0). ERROR_BROKEN_PIPE when empty with no writer left.
BOOL PeekNamedPipe(HANDLE pipe, void* buffer, DWORD buffer_size, DWORD* bytes_read, DWORD* total_available,
                   DWORD* bytes_left_this_message);

// Process handles. WaitForSingleObject (handles.h) waits for the end.
// A process that is not this process's child reads exit code 0 once ended.
// Ended by a signal: 0xC0000005 for a crash (SIGSEGV, SIGBUS), 3 for abort,
// 1 for any other signal; TerminateProcess's code when it ended the process,
// whichever process called it.
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id);
BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code);
// On this process (GetCurrentProcess() or a handle to its id) it ends at
// once, without exit handlers, and its parent reads the code.
BOOL TerminateProcess(HANDLE process, UINT exit_code);
DWORD GetProcessId(HANDLE process);
// Ends this process as exit() does, with all 32 bits of the code.
[[noreturn]] void ExitProcess(UINT exit_code);

// ntdll's NtQueryInformationProcess, looked up at run time:
// GetProcAddress(GetModuleHandleW(u"ntdll.dll"), "NtQueryInformationProcess").
using NTSTATUS = LONG;
constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005u);
constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = static_cast<NTSTATUS>(0xC0000003u);
constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = static_cast<NTSTATUS>(0xC0000004u);
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);
constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022u);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023u);
constexpr bool NT_SUCCESS(NTSTATUS s) { return s >= 0; }

struct UNICODE_STRING {
  WORD Length;         // bytes, without the NUL
  WORD MaximumLength;  // bytes, with the NUL
  WCHAR* Buffer;
};

using PROCESSINFOCLASS = int;
// The image as a Win32 path ("C:\dir\name.exe"): a UNICODE_STRING followed by
// its characters. Needs PROCESS_QUERY_(LIMITED_)INFORMATION.
constexpr PROCESSINFOCLASS ProcessImageFileNameWin32 = 43;
using NtQueryInformationProcessFn = NTSTATUS (*)(HANDLE process, PROCESSINFOCLASS info_class, void* info,
                                                 ULONG info_length, ULONG* return_length);

}  // namespace win
