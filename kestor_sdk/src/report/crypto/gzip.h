// gzip compression of packet bodies (zlib, gzip wrapper).
#pragma once
#include <cstddef>

#include "kestor_sdk/src/report/codec/tag_buffer.h"

// Appends the gzip stream of the input to `out`.
bool GzipCompress(const void* bytes, std::size_t n, TagBuffer* out);
// Appends the inflated content of one gzip stream to `out`; bytes after the
// stream's end are ignored. A stream that does not end, or whose content
// would exceed max_output bytes, fails.
bool GzipDecompress(const void* bytes, std::size_t n, TagBuffer* out, std::size_t max_output);
