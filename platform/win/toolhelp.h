// Process snapshots (Toolhelp). The processes of the emulated machine are the
// host processes that run on it: this process and every process whose
// environment names this machine (KELVARS_MACHINE, which the layer gives
// every program it starts); on the default machine also the processes that
// name none and run a "*.exe" image. A snapshot always begins with the idle
// process (id 0, "[System Process]"), as on Windows.
#pragma once
#include <cstdint>

#include "platform/win/types.h"

namespace win {

constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;
constexpr DWORD ERROR_BAD_LENGTH = 24;

struct PROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  std::uintptr_t th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];  // the image's file name
};

// Only TH32CS_SNAPPROCESS; INVALID_HANDLE_VALUE with ERROR_INVALID_PARAMETER otherwise.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id);
// ERROR_BAD_LENGTH for an entry whose dwSize is not the full size,
// ERROR_NO_MORE_FILES after the last entry.
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);

}  // namespace win
