// Files and folders of the emulated machine, by Windows path.
#pragma once
#include "platform/win/error.h"
#include "platform/win/types.h"

namespace win {

using LPCWSTR = const WCHAR*;

// Access rights.
constexpr DWORD FILE_READ_DATA = 0x0001;
constexpr DWORD FILE_WRITE_DATA = 0x0002;
constexpr DWORD FILE_APPEND_DATA = 0x0004;
constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;

// Share modes.
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

// Dispositions.
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

// Attributes and flags.
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
// All bits are set, so a failed GetFileAttributesW must be tested for equality with this value;
// testing a single bit such as FILE_ATTRIBUTE_DIRECTORY would pass.
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
// Flags share the flags_and_attributes argument of CreateFileW with the attribute bits above, so
// they live in its high bits.
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;

// The origin for the method argument of SetFilePointerEx: the distance counts from the start, the
// current position or the end.
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

// Flags for MoveFileExW, combined with OR.
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;

// As in Win32, the caller sets nLength to sizeof(SECURITY_ATTRIBUTES).
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};

// Synchronous handles honour the offset of an OVERLAPPED (positioned I/O).
struct OVERLAPPED {
  std::uintptr_t Internal;
  std::uintptr_t InternalHigh;
  // The two halves of a 64-bit file position, for example OffsetHigh 1 with Offset 0x10 for
  // position 0x100000010.
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  // The size is (nFileSizeHigh << 32) | nFileSizeLow, so a 5 GiB file reads as high 1, low
  // 0x40000000.
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};
// This is the only level, and with it GetFileAttributesExW fills a WIN32_FILE_ATTRIBUTE_DATA
// through its void* argument.
enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  // A fixed buffer of MAX_PATH wide characters, terminating null included.
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};

// As in Win32, failure returns INVALID_HANDLE_VALUE and not null; UniqueHandle treats both as
// empty.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* sa, DWORD disposition,
                   DWORD flags_and_attributes, HANDLE template_file);
// The name in the ANSI code page.
HANDLE CreateFileA(const char* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* sa, DWORD disposition,
                   DWORD flags_and_attributes, HANDLE template_file);
BOOL ReadFile(HANDLE h, void* buffer, DWORD to_read, DWORD* read, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE h, const void* buffer, DWORD to_write, DWORD* written, OVERLAPPED* overlapped);
// The distance is signed, so a negative value with FILE_CURRENT or FILE_END moves backwards.
BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* new_position, DWORD method);
BOOL GetFileSizeEx(HANDLE h, LARGE_INTEGER* size);
// Growing a file reserves its space at once (the new bytes read as zeros).
BOOL SetEndOfFile(HANDLE h);
BOOL FlushFileBuffers(HANDLE h);

// A directory has FILE_ATTRIBUTE_DIRECTORY set in the result.
DWORD GetFileAttributesW(LPCWSTR name);
BOOL GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, void* info);
BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes);
BOOL PathFileExistsW(LPCWSTR name);

BOOL CreateDirectoryW(LPCWSTR name, SECURITY_ATTRIBUTES* sa);
BOOL CreateDirectoryA(const char* name, SECURITY_ATTRIBUTES* sa);
// A link or junction is removed itself, never the folder it points to.
BOOL RemoveDirectoryW(LPCWSTR name);
BOOL DeleteFileW(LPCWSTR name);
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL MoveFileW(LPCWSTR from, LPCWSTR to);
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists);

// The handle returned is walked with FindNextFileW and released with FindClose.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);

// As in Win32, the result is the number of characters written without the null, or the size needed
// with the null when buffer_chars is too small.
DWORD GetFullPathNameW(LPCWSTR name, DWORD buffer_chars, WCHAR* buffer, WCHAR** file_part);
DWORD GetCurrentDirectoryW(DWORD buffer_chars, WCHAR* buffer);
BOOL SetCurrentDirectoryW(LPCWSTR path);

}  // namespace win
