/*
 * Global memory blocks live on the C heap: GlobalAlloc takes them from malloc or calloc and
 * GlobalFree hands them back to free.
 */
#include "platform/win/global_memory.h"

#include <cstdlib>

#include "platform/win/error.h"

namespace win {

HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes) {
  // A zero-byte request asks for one byte, so a zero size that succeeds still returns a non-null
  // block.
  void* p = (flags & GMEM_ZEROINIT) ? std::calloc(bytes == 0 ? 1 : bytes, 1) : std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  std::free(block);
  return nullptr;
}

}  // namespace win
