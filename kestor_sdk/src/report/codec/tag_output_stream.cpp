/*
 * Serialises values into the tagged encoding by appending to the stream's buffer: each field is a
 * head, with the type in the low four bits and the tag in the high four or in a following byte,
 * then a body. Integer writers cascade downward, each passing a value that fits to the next
 * narrower writer, so a value that ends up at 0 becomes a zero head with no body. Strings, maps
 * and lists write their length or count through TagWriteInt32 at tag 0, so those counts narrow
 * too. The first failing step's status is returned, and bytes already appended stay in the buffer.
 */
#include "kestor_sdk/src/report/codec/tag_output_stream.h"

#include <limits>

namespace {

// Writes the low `width` bytes of value, most significant first. Callers cast signed values to the
// unsigned type of that width first, so -2 at width 2 gives 0xFF 0xFE.
int WriteBigEndian(TagOutputStream* os, std::uint64_t value, int width) {
  unsigned char bytes[8];
  for (int i = 0; i < width; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
  return TagBufferAppend(&os->buffer, bytes, static_cast<std::size_t>(width));
}

}  // namespace

int TagWriteHead(TagOutputStream* os, std::uint8_t type, std::uint8_t tag) {
  if (os == nullptr) return kTagBadArgument;
  // Tag 15 cannot share the head byte, because a high nibble of 0xF marks the two-byte form. Tag 3
  // with type 6 gives the single byte 0x36, and tag 20 with type 2 gives 0xF2 0x14.
  if (tag < 15) {
    const unsigned char head = static_cast<unsigned char>((tag << 4) | type);
    return TagBufferAppend(&os->buffer, &head, 1);
  }
  const unsigned char head[2] = {static_cast<unsigned char>(0xF0 | type), tag};
  return TagBufferAppend(&os->buffer, head, 2);
}

int TagWriteRaw(TagOutputStream* os, const void* bytes, std::size_t n) {
  if (os == nullptr) return kTagBadArgument;
  return TagBufferAppend(&os->buffer, bytes, n);
}

int TagWriteInt8(TagOutputStream* os, std::int8_t value, std::uint8_t tag) {
  // Zero needs no body, so 0 costs only the head.
  if (value == 0) return TagWriteHead(os, kTagZero, tag);
  if (int rc = TagWriteHead(os, kTagInt8, tag); rc != kTagOk) return rc;
  return WriteBigEndian(os, static_cast<std::uint8_t>(value), 1);
}

int TagWriteInt16(TagOutputStream* os, std::int16_t value, std::uint8_t tag) {
  // Example: 300 is outside -128..127, so it goes out as an Int16 head plus 0x01 0x2C. The value
  // -1 falls through to Int8 and goes out as 0xFF.
  if (value >= -128 && value <= 127) return TagWriteInt8(os, static_cast<std::int8_t>(value), tag);
  if (int rc = TagWriteHead(os, kTagInt16, tag); rc != kTagOk) return rc;
  return WriteBigEndian(os, static_cast<std::uint16_t>(value), 2);
}

int TagWriteInt32(TagOutputStream* os, std::int32_t value, std::uint8_t tag) {
  if (value >= -32768 && value <= 32767) return TagWriteInt16(os, static_cast<std::int16_t>(value), tag);
  if (int rc = TagWriteHead(os, kTagInt32, tag); rc != kTagOk) return rc;
  return WriteBigEndian(os, static_cast<std::uint32_t>(value), 4);
}

int TagWriteInt64(TagOutputStream* os, std::int64_t value, std::uint8_t tag) {
  if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max()) {
    return TagWriteInt32(os, static_cast<std::int32_t>(value), tag);
  }
  if (int rc = TagWriteHead(os, kTagInt64, tag); rc != kTagOk) return rc;
  return WriteBigEndian(os, static_cast<std::uint64_t>(value), 8);
}

int TagWriteString(TagOutputStream* os, const void* bytes, std::size_t n, std::uint8_t tag) {
  if (os == nullptr || (bytes == nullptr && n != 0) || n > kTagMaxBufferLength) return kTagBadArgument;
  // The length itself takes one byte below 256 and four bytes otherwise, so 255 bytes use String1
  // and 256 bytes use String4.
  if (n < 256) {
    if (int rc = TagWriteHead(os, kTagString1, tag); rc != kTagOk) return rc;
    if (int rc = WriteBigEndian(os, n, 1); rc != kTagOk) return rc;
  } else {
    if (int rc = TagWriteHead(os, kTagString4, tag); rc != kTagOk) return rc;
    if (int rc = WriteBigEndian(os, n, 4); rc != kTagOk) return rc;
  }
  return TagBufferAppend(&os->buffer, bytes, n);
}

int TagWriteStringMap(TagOutputStream* os, const TagMap& map, std::uint8_t tag) {
  const std::uint32_t count = TagMapSize(map);
  if (count > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return kTagBadArgument;
  if (int rc = TagWriteHead(os, kTagMap, tag); rc != kTagOk) return rc;
  // The count is an ordinary integer field at tag 0, so an empty map writes a zero head here and
  // no pairs.
  if (int rc = TagWriteInt32(os, static_cast<std::int32_t>(count), 0); rc != kTagOk) return rc;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Keys and values are read from two separate lists at the same index.
    if (int rc = TagWriteString(os, TagBlobListAt(map.keys, i), 0); rc != kTagOk) return rc;
    if (int rc = TagWriteString(os, TagBlobListAt(map.values, i), 1); rc != kTagOk) return rc;
  }
  return kTagOk;
}

int TagWriteSimpleList(TagOutputStream* os, const void* bytes, std::size_t n, std::uint8_t tag) {
  if (os == nullptr || (bytes == nullptr && n != 0) ||
      n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return kTagBadArgument;
  }
  if (int rc = TagWriteHead(os, kTagSimpleList, tag); rc != kTagOk) return rc;
  // This writes the 0x00 element head (Int8 at tag 0) that marks the elements as bytes. For 5
  // bytes the body after the list head is 0x00, then 0x00 0x05 for the count, then the 5 bytes.
  if (int rc = TagWriteHead(os, kTagInt8, 0); rc != kTagOk) return rc;
  if (int rc = TagWriteInt32(os, static_cast<std::int32_t>(n), 0); rc != kTagOk) return rc;
  return TagBufferAppend(&os->buffer, bytes, n);
}

int TagWriteEncodedList(TagOutputStream* os, const TagBlobList& list, std::uint8_t tag) {
  const std::uint32_t count = TagBlobListCount(list);
  if (count > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return kTagBadArgument;
  if (int rc = TagWriteHead(os, kTagList, tag); rc != kTagOk) return rc;
  if (int rc = TagWriteInt32(os, static_cast<std::int32_t>(count), 0); rc != kTagOk) return rc;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string_view element = TagBlobListAt(list, i);
    // The elements get no head here, so each must already be a complete encoded field.
    if (int rc = TagWriteRaw(os, element.data(), element.size()); rc != kTagOk) return rc;
  }
  return kTagOk;
}
