// Processor architecture, Windows version, memory and the user's locale, as
// the machine's description sets them ("cpu", "os", "memory", "locale" in
// machine.json) or else as the host has them.
#pragma once
#include "platform/win/types.h"

namespace win {

using DWORDLONG = std::uint64_t;
using LCID = DWORD;
using LCTYPE = DWORD;

constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM = 5;
constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  std::uintptr_t dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};

// A 64-bit process sees the native architecture through both.
void GetSystemInfo(SYSTEM_INFO* info);
void GetNativeSystemInfo(SYSTEM_INFO* info);  // also kernel32's export of that name

// ntdll's export of that name: the build number carries 0xF0000000 in its high
// bits, as a release build of Windows reports it.
void RtlGetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build);

struct MEMORYSTATUSEX {
  DWORD dwLength;  // must be sizeof(MEMORYSTATUSEX), 64
  DWORD dwMemoryLoad;
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;
};
static_assert(sizeof(MEMORYSTATUSEX) == 64);

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);
BOOL GetPhysicallyInstalledSystemMemory(ULONGLONG* total_kib);

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCTYPE LOCALE_SISO639LANGNAME = 0x59;
constexpr LCTYPE LOCALE_SISO3166CTRYNAME = 0x5A;
// Characters written including the NUL; with `chars` 0, the size needed; 0 on failure.
int GetLocaleInfoW(LCID locale, LCTYPE type, WCHAR* data, int chars);

}  // namespace win
