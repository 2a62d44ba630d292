/*
 * Compresses and inflates gzip streams with zlib, moving output through a 16 KiB stack buffer that
 * is appended to the caller's TagBuffer after each zlib call. Input is handed to zlib in one
 * piece, so it must fit zlib's unsigned avail_in. Both functions succeed only when zlib reports
 * the stream's end, and both end the zlib stream on every path after a successful init.
 */
#include "kestor_sdk/src/report/crypto/gzip.h"

#include <zlib.h>

#include <climits>

#include "kestor_sdk/src/report/codec/tag_types.h"

namespace {

constexpr std::size_t kWorkBuffer = 16384;
constexpr int kGzipWindowBits = 31;  // 15-bit window with the gzip wrapper

}  // namespace

bool GzipCompress(const void* bytes, std::size_t n, TagBuffer* out) {
  // avail_in is a uInt, so larger input cannot be passed in one piece.
  if (out == nullptr || (bytes == nullptr && n != 0) || n > UINT_MAX) return false;
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  z.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
  z.avail_in = static_cast<uInt>(n);
  unsigned char work[kWorkBuffer];
  int rc = Z_OK;
  bool ok = true;
  do {
    z.next_out = work;
    z.avail_out = kWorkBuffer;
    // Z_FINISH is repeated while a call fills the whole work buffer, and each call's output is
    // appended before the next.
    rc = deflate(&z, Z_FINISH);
    if (rc == Z_STREAM_ERROR) {
      ok = false;
      break;
    }
    if (TagBufferAppend(out, work, kWorkBuffer - z.avail_out) != kTagOk) {
      ok = false;
      break;
    }
  } while (z.avail_out == 0);
  if (deflateEnd(&z) != Z_OK) ok = false;
  return ok && rc == Z_STREAM_END;
}

bool GzipDecompress(const void* bytes, std::size_t n, TagBuffer* out, std::size_t max_output) {
  // Empty input is refused outright, since it cannot hold a gzip stream.
  if (out == nullptr || bytes == nullptr || n == 0 || n > UINT_MAX) return false;
  z_stream z{};
  if (inflateInit2(&z, kGzipWindowBits) != Z_OK) return false;
  z.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
  z.avail_in = static_cast<uInt>(n);
  unsigned char work[kWorkBuffer];
  std::size_t produced = 0;
  int rc = Z_OK;
  bool ok = true;
  do {
    z.next_out = work;
    z.avail_out = kWorkBuffer;
    rc = inflate(&z, Z_NO_FLUSH);
    // A truncated stream yields Z_BUF_ERROR with output space left. The loop then stops with rc
    // not equal to Z_STREAM_END, so the function returns false.
    if (rc == Z_MEM_ERROR || rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR) {
      ok = false;
      break;
    }
    const std::size_t chunk = kWorkBuffer - z.avail_out;
    produced += chunk;
    // The running total is checked before appending, so this call never adds more than max_output
    // bytes.
    if (produced > max_output || TagBufferAppend(out, work, chunk) != kTagOk) {
      ok = false;
      break;
    }
  } while (z.avail_out == 0 && rc != Z_STREAM_END);
  if (inflateEnd(&z) != Z_OK) ok = false;
  return ok && rc == Z_STREAM_END;
}
