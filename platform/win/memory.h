// Named shared memory (file mappings backed by the paging file) and views of
// it. A new section is zero-filled; opening an existing one keeps its size
// and reports ERROR_ALREADY_EXISTS. A section exists while any process holds
// a handle or a view of it, and vanishes when the last holder closes or dies.
#pragma once
#include <cstddef>

#include "platform/win/files.h"
#include "platform/win/types.h"

namespace win {

constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD SEC_COMMIT = 0x08000000;

constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

constexpr DWORD MEM_COMMIT = 0x1000;
constexpr DWORD MEM_MAPPED = 0x40000;
constexpr DWORD ERROR_INVALID_ADDRESS = 487;
constexpr DWORD ERROR_MAPPED_ALIGNMENT = 1132;

struct MEMORY_BASIC_INFORMATION {
  void* BaseAddress;
  void* AllocationBase;
  DWORD AllocationProtect;
  std::size_t RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
};

// Only sections of the paging file (file == INVALID_HANDLE_VALUE) with a name;
// a size of 0 fails with ERROR_INVALID_PARAMETER.
HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* sa, DWORD protect, DWORD maximum_size_high,
                          DWORD maximum_size_low, LPCWSTR name);
HANDLE OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name);
// bytes 0 maps from the offset to the section's end. The offset is a multiple
// of 64 KiB; a view past the section's end fails with ERROR_INVALID_PARAMETER.
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, std::size_t bytes);
BOOL UnmapViewOfFile(const void* base);
// Answers for addresses inside a mapped view: the region runs from the
// address's page to the view's end (whole pages). Other addresses: 0.
std::size_t VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, std::size_t length);

}  // namespace win
