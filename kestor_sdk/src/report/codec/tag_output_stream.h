// Writing the tagged binary encoding. Integers go out big-endian in the
// narrowest width that holds them; every writer returns a status and stops at
// the first failing step.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestor_sdk/src/report/codec/tag_buffer.h"
#include "kestor_sdk/src/report/codec/tag_containers.h"
#include "kestor_sdk/src/report/codec/tag_types.h"

struct TagOutputStream {
  TagBuffer buffer;
  char error[32] = {};
};

inline std::string_view TagOutputData(const TagOutputStream& os) { return os.buffer.bytes; }
inline std::uint32_t TagOutputLength(const TagOutputStream& os) { return TagBufferLength(os.buffer); }

// Tags 0-14 take a one-byte head, tags 15-255 two bytes.
int TagWriteHead(TagOutputStream* os, std::uint8_t type, std::uint8_t tag);
int TagWriteRaw(TagOutputStream* os, const void* bytes, std::size_t n);
int TagWriteInt8(TagOutputStream* os, std::int8_t value, std::uint8_t tag);
int TagWriteInt16(TagOutputStream* os, std::int16_t value, std::uint8_t tag);
int TagWriteInt32(TagOutputStream* os, std::int32_t value, std::uint8_t tag);
int TagWriteInt64(TagOutputStream* os, std::int64_t value, std::uint8_t tag);
// Up to 255 bytes as a short string, longer as a long string.
int TagWriteString(TagOutputStream* os, const void* bytes, std::size_t n, std::uint8_t tag);
inline int TagWriteString(TagOutputStream* os, std::string_view s, std::uint8_t tag) {
  return TagWriteString(os, s.data(), s.size(), tag);
}
// Keys at tag 0 and values at tag 1, as strings, in stored order.
int TagWriteStringMap(TagOutputStream* os, const TagMap& map, std::uint8_t tag);
// A byte list (simple list): element head 0x00, length, bytes.
int TagWriteSimpleList(TagOutputStream* os, const void* bytes, std::size_t n, std::uint8_t tag);
inline int TagWriteSimpleList(TagOutputStream* os, std::string_view s, std::uint8_t tag) {
  return TagWriteSimpleList(os, s.data(), s.size(), tag);
}
// A list whose elements are already complete fields at tag 0.
int TagWriteEncodedList(TagOutputStream* os, const TagBlobList& list, std::uint8_t tag);

// A record as a struct at tag 0: its fields go into a fresh stream, which is
// then written between the struct-begin and struct-end heads.
// write_fields: int(TagOutputStream*).
template <typename WriteFields>
int TagWriteStruct(TagOutputStream* os, WriteFields&& write_fields) {
  if (os == nullptr) return kTagBadArgument;
  TagOutputStream inner;
  if (int rc = write_fields(&inner); rc != kTagOk) return rc;
  if (int rc = TagWriteHead(os, kTagStructBegin, 0); rc != kTagOk) return rc;
  if (int rc = TagWriteRaw(os, inner.buffer.bytes.data(), inner.buffer.bytes.size()); rc != kTagOk) return rc;
  return TagWriteHead(os, kTagStructEnd, 0);
}
