// Reading the tagged binary encoding. A reader finds its field by tag at or
// after the position (fields come in ascending tag order and the position is
// never rewound), accepts narrower integer widths than it asks for, and skips
// fields it does not want. Every length is checked against the bytes that
// remain before anything is copied or skipped, so no input reads past the end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kestor_sdk/src/report/codec/tag_buffer.h"
#include "kestor_sdk/src/report/codec/tag_containers.h"
#include "kestor_sdk/src/report/codec/tag_types.h"

struct TagInputStream {
  TagBuffer buffer;           // the stream's own copy of the input
  std::uint64_t position = 0;
  char error[32] = {};        // the last decode error, cut to 31 characters
  int nesting = 0;            // containers being skipped right now
};

// Copies n bytes in; the position goes back to 0.
int TagInputSetBuffer(TagInputStream* is, const void* bytes, std::size_t n);
inline int TagInputSetBuffer(TagInputStream* is, std::string_view bytes) {
  return TagInputSetBuffer(is, bytes.data(), bytes.size());
}

// n bytes at the position as they are; moves over them.
int TagReadRaw(TagInputStream* is, void* out, std::size_t n);
// The head at the position, without moving.
int TagPeekHead(TagInputStream* is, std::uint8_t* type, std::uint8_t* tag, std::uint32_t* head_length);
// Finds the field with this tag at or after the position; the position stays at its head.
int TagSkipToTag(TagInputStream* is, std::uint8_t tag);
// Moves over one field body of this type.
int TagSkipField(TagInputStream* is, std::uint8_t type);

// Typed readers. An absent optional field returns kTagOk and leaves the
// destination as it was; an absent required one is a decode error.
int TagReadInt8(TagInputStream* is, std::int8_t* value, std::uint8_t tag, bool required);
int TagReadInt16(TagInputStream* is, std::int16_t* value, std::uint8_t tag, bool required);
int TagReadInt32(TagInputStream* is, std::int32_t* value, std::uint8_t tag, bool required);
int TagReadInt64(TagInputStream* is, std::int64_t* value, std::uint8_t tag, bool required);
int TagReadString(TagInputStream* is, std::string* value, std::uint8_t tag, bool required);
// A map whose key and value fields are appended as their raw encoded bytes, heads included.
int TagReadEncodedMap(TagInputStream* is, TagMap* map, std::uint8_t tag, bool required);
// A map of string keys (tag 0) to byte lists (tag 1), appended decoded.
int TagReadBytesMap(TagInputStream* is, TagMap* map, std::uint8_t tag, bool required);
// A byte list (simple list).
int TagReadSimpleList(TagInputStream* is, std::string* value, std::uint8_t tag, bool required);
// A list whose elements are appended as their raw encoded bytes.
int TagReadEncodedList(TagInputStream* is, TagBlobList* list, std::uint8_t tag, bool required);

// The struct at tag 0 (always required): its body, between the struct-begin
// head and the matching struct-end head, goes into `inner`.
int TagReadStructBody(TagInputStream* is, TagInputStream* inner);

// read_fields: int(TagInputStream*), run on a fresh stream holding the struct's body.
template <typename ReadFields>
int TagReadStruct(TagInputStream* is, ReadFields&& read_fields) {
  if (is == nullptr) return kTagBadArgument;
  TagInputStream inner;
  if (int rc = TagReadStructBody(is, &inner); rc != kTagOk) return rc;
  return read_fields(&inner);
}
