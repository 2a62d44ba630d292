/*
 * Changes a TagBuffer only within kTagMaxBufferLength: each call checks its arguments and the
 * length cap, leaves the buffer untouched when rejecting them, and reports an allocation failure
 * as kTagBadArgument.
 */
#include "kestor_sdk/src/report/codec/tag_buffer.h"

#include <new>

#include "kestor_sdk/src/report/codec/tag_types.h"

namespace {

bool Fits(std::size_t current, std::size_t more) {
  // Written as a subtraction so current + more cannot wrap; e.g. with current = cap - 2 and more =
  // 3, the check fails.
  return more <= kTagMaxBufferLength && current <= kTagMaxBufferLength - more;
}

}  // namespace

int TagBufferReserve(TagBuffer* b, std::size_t n) {
  if (b == nullptr || !Fits(0, n)) return kTagBadArgument;
  try {
    b->bytes.reserve(n);
  } catch (const std::bad_alloc&) {
    return kTagBadArgument;
  }
  return kTagOk;
}

int TagBufferAssign(TagBuffer* b, const void* data, std::size_t n) {
  if (b == nullptr || (data == nullptr && n != 0) || !Fits(0, n)) return kTagBadArgument;
  try {
    // A zero length clears the buffer and accepts a null data pointer.
    if (n == 0) {
      b->bytes.clear();
    } else {
      b->bytes.assign(static_cast<const char*>(data), n);
    }
  } catch (const std::bad_alloc&) {
    return kTagBadArgument;
  }
  return kTagOk;
}

int TagBufferAppend(TagBuffer* b, const void* data, std::size_t n) {
  if (b == nullptr || (data == nullptr && n != 0) || !Fits(b->bytes.size(), n)) return kTagBadArgument;
  try {
    if (n != 0) b->bytes.append(static_cast<const char*>(data), n);
  } catch (const std::bad_alloc&) {
    return kTagBadArgument;
  }
  return kTagOk;
}
