// Global memory blocks: what system calls hand out for the caller to free
// (the proxy texts of WinHTTP, for one).
#pragma once
#include <cstddef>

#include "platform/win/types.h"

namespace win {

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_ZEROINIT = 0x0040;

HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);
// Null on success, the block itself on failure.
HGLOBAL GlobalFree(HGLOBAL block);

}  // namespace win
