/*
 * Decodes tagged fields from a byte buffer the stream owns, moving a position forward through it.
 * Each field head carries the type in its low 4 bits and the tag in its high 4 bits, or in a
 * second byte when the high bits are all set. A reader finds its tag by skipping forward over
 * fields with lower tags, then checks the type and reads the body. Failures write a message into
 * is->error and return kTagDecodeError. Containers are skipped recursively, bounded by is->nesting
 * against kTagMaxNesting.
 */
#include "kestor_sdk/src/report/codec/tag_input_stream.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The message is cut to the size of the error buffer; returning kTagDecodeError lets callers
// return Fail directly.
__attribute__((format(printf, 2, 3))) int Fail(TagInputStream* is, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(is->error, sizeof is->error, format, args);
  va_end(args);
  return kTagDecodeError;
}

int Overflow(TagInputStream* is) {
  return Fail(is, "buffer overflow when peekBuf, over %u.", TagBufferLength(is->buffer));
}

// Never negative, because every move of the position is checked against this first.
std::uint64_t Remaining(const TagInputStream* is) { return is->buffer.bytes.size() - is->position; }

const unsigned char* At(const TagInputStream* is) {
  return reinterpret_cast<const unsigned char*>(is->buffer.bytes.data()) + is->position;
}

int Advance(TagInputStream* is, std::uint64_t n) {
  // Checking before moving keeps the position within the buffer.
  if (n > Remaining(is)) return Overflow(is);
  is->position += n;
  return kTagOk;
}

// An unsigned big-endian number of `width` bytes at the position; moves over it.
int ReadUnsigned(TagInputStream* is, int width, std::uint64_t* value) {
  if (static_cast<std::uint64_t>(width) > Remaining(is)) return Overflow(is);
  std::uint64_t v = 0;
  const unsigned char* p = At(is);
  // Big-endian: e.g. bytes 01 02 with width 2 give 0x0102 = 258.
  for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
  is->position += static_cast<std::uint64_t>(width);
  *value = v;
  return kTagOk;
}

// Sign-extends a body of `width` bytes.
std::int64_t Signed(std::uint64_t v, int width) {
  // The width must be 1 to 8; e.g. width 1 with v = 0xFF shifts by 56, and the arithmetic shift
  // back gives -1.
  const int shift = 64 - 8 * width;
  return static_cast<std::int64_t>(v << shift) >> shift;
}

// Finds the field and consumes its head. An absent optional field gives
// kTagFieldAbsent, an absent required one a decode error.
int Lookup(TagInputStream* is, std::uint8_t tag, bool required, std::uint8_t* type) {
  // Any failure of the search, an overflow at the end of input included, counts as absent for an
  // optional field; the position stays where the search stopped, so a later read of a higher tag
  // continues from there.
  if (TagSkipToTag(is, tag) != kTagOk) {
    if (!required) return kTagFieldAbsent;
    return Fail(is, "require field not exist, tag: %d", tag);
  }
  std::uint8_t found_tag = 0;
  std::uint32_t head_length = 0;
  if (int rc = TagPeekHead(is, type, &found_tag, &head_length); rc != kTagOk) return rc;
  // Only the head is consumed; the body is left for the caller.
  return Advance(is, head_length);
}

// A reader's result: an absent optional field is no failure.
int Done(int rc) { return rc == kTagFieldAbsent ? kTagOk : rc; }

// Body width of an integer type: 0 for the zero type, -1 for a type that is no integer.
int IntegerWidth(std::uint8_t type) {
  // The zero type encodes an integer 0 with no body at all.
  switch (type) {
    case kTagZero:
      return 0;
    case kTagInt8:
      return 1;
    case kTagInt16:
      return 2;
    case kTagInt32:
      return 4;
    case kTagInt64:
      return 8;
    default:
      return -1;
  }
}

// An integer field of any width up to `widest` bytes, sign-extended.
int ReadInteger(TagInputStream* is, std::uint8_t tag, bool required, int widest, const char* name,
                std::int64_t* value) {
  std::uint8_t type = 0;
  if (int rc = Lookup(is, tag, required, &type); rc != kTagOk) return rc;
  const int width = IntegerWidth(type);
  // A narrower reader rejects a wider wire type (e.g. TagReadInt16 meeting kTagInt32), while a
  // wider one accepts narrower bodies: TagReadInt32 reading kTagInt8 body 0x80 gives -128.
  if (width < 0 || width > widest) return Fail(is, "read '%s' type mismatch, tag: %d, get type: %d.", name, tag, type);
  if (width == 0) {
    *value = 0;
    return kTagOk;
  }
  std::uint64_t raw = 0;
  if (int rc = ReadUnsigned(is, width, &raw); rc != kTagOk) return rc;
  *value = Signed(raw, width);
  return kTagOk;
}

// The count of a map or list: a required 32-bit field at tag 0.
int ReadCount(TagInputStream* is, std::int32_t* count) { return TagReadInt32(is, count, 0, true); }

// Moves over one complete field (head and body) and gives its bytes.
int TakeField(TagInputStream* is, std::string_view* field) {
  // Taken before the head, so the returned view includes the head.
  const std::uint64_t start = is->position;
  std::uint8_t type = 0, tag = 0;
  std::uint32_t head_length = 0;
  if (int rc = TagPeekHead(is, &type, &tag, &head_length); rc != kTagOk) return rc;
  if (int rc = Advance(is, head_length); rc != kTagOk) return rc;
  if (int rc = TagSkipField(is, type); rc != kTagOk) return rc;
  *field = std::string_view(is->buffer.bytes).substr(start, is->position - start);
  return kTagOk;
}

// Moves over a struct's fields up to and past its matching struct end; gives
// where that struct-end head starts.
int SkipStruct(TagInputStream* is, std::uint64_t* end_head) {
  // Depth starts at 1 for the struct begin the caller has already consumed.
  std::uint64_t depth = 1;
  while (true) {
    std::uint8_t type = 0, tag = 0;
    std::uint32_t head_length = 0;
    const std::uint64_t head_at = is->position;
    if (int rc = TagPeekHead(is, &type, &tag, &head_length); rc != kTagOk) return rc;
    if (int rc = Advance(is, head_length); rc != kTagOk) return rc;
    // Nested struct begins are counted here instead of recursing, so they do not raise
    // is->nesting.
    if (type == kTagStructBegin) {
      ++depth;
    } else if (type == kTagStructEnd) {
      if (--depth == 0) {
        // end_head is where the closing head starts, so the body runs from its start up to
        // end_head and excludes that head.
        if (end_head != nullptr) *end_head = head_at;
        return kTagOk;
      }
    } else if (int rc = TagSkipField(is, type); rc != kTagOk) {
      return rc;
    }
  }
}

int SkipContainer(TagInputStream* is, std::uint8_t type) {
  if (type == kTagStructBegin) return SkipStruct(is, nullptr);
  std::int32_t count = 0;
  // The count is read as a required int32 at tag 0, the same as in the typed readers.
  if (int rc = ReadCount(is, &count); rc != kTagOk) return rc;
  // Each field takes at least its head byte, so a count beyond the input ends in an overflow.
  const std::int64_t fields = count <= 0 ? 0 : (type == kTagMap ? 2 * static_cast<std::int64_t>(count) : count);
  for (std::int64_t i = 0; i < fields; ++i) {
    std::string_view field;
    if (int rc = TakeField(is, &field); rc != kTagOk) return rc;
  }
  return kTagOk;
}

}  // namespace

int TagInputSetBuffer(TagInputStream* is, const void* bytes, std::size_t n) {
  if (is == nullptr) return kTagBadArgument;
  // The bytes are copied into the stream's own buffer, so the caller's memory need not outlive the
  // stream; the position and error text restart.
  if (int rc = TagBufferAssign(&is->buffer, bytes, n); rc != kTagOk) return rc;
  is->position = 0;
  is->error[0] = '\0';
  return kTagOk;
}

int TagReadRaw(TagInputStream* is, void* out, std::size_t n) {
  if (is == nullptr || (out == nullptr && n != 0)) return kTagBadArgument;
  // Raw bytes with no head, copied only when all n remain.
  if (n > Remaining(is)) return Overflow(is);
  if (n != 0) std::memcpy(out, At(is), n);
  is->position += n;
  return kTagOk;
}

int TagPeekHead(TagInputStream* is, std::uint8_t* type, std::uint8_t* tag, std::uint32_t* head_length) {
  if (is == nullptr || type == nullptr || tag == nullptr || head_length == nullptr) return kTagBadArgument;
  if (Remaining(is) < 1) return Overflow(is);
  const unsigned char first = At(is)[0];
  *type = first & 0x0F;
  // A first byte below 0xF0 holds the tag in its high nibble, e.g. 0x23 gives tag 2 and type 3 in
  // one byte; 0xF3 0x14 gives tag 20 and type 3 in two bytes.
  if (first < 0xF0) {
    *tag = static_cast<std::uint8_t>(first >> 4);
    *head_length = 1;
    return kTagOk;
  }
  if (Remaining(is) < 2) return Overflow(is);
  *tag = At(is)[1];
  *head_length = 2;
  return kTagOk;
}

int TagSkipToTag(TagInputStream* is, std::uint8_t tag) {
  if (is == nullptr) return kTagBadArgument;
  while (true) {
    std::uint8_t type = 0, found = 0;
    std::uint32_t head_length = 0;
    if (int rc = TagPeekHead(is, &type, &found, &head_length); rc != kTagOk) return rc;
    // The matching head is left unconsumed for the caller to peek again.
    if (found == tag) return kTagOk;
    // Fields come in ascending tag order, so a higher tag or the end of the struct means the
    // wanted tag is absent; the message names the tag found, not the one sought.
    if (found > tag || type == kTagStructEnd) return Fail(is, "tag %d not found", found);
    if (int rc = Advance(is, head_length); rc != kTagOk) return rc;
    // A lower-tag field is skipped whole, head and body.
    if (int rc = TagSkipField(is, type); rc != kTagOk) return rc;
  }
}

int TagSkipField(TagInputStream* is, std::uint8_t type) {
  if (is == nullptr) return kTagBadArgument;
  switch (type) {
    case kTagInt8:
      return Advance(is, 1);
    case kTagInt16:
      return Advance(is, 2);
    case kTagInt32:
    case kTagFloat:
      return Advance(is, 4);
    case kTagInt64:
    case kTagDouble:
      return Advance(is, 8);
    case kTagString1:
    case kTagString4: {
      std::uint64_t length = 0;
      // A string body is a 1- or 4-byte big-endian length followed by that many bytes.
      if (int rc = ReadUnsigned(is, type == kTagString1 ? 1 : 4, &length); rc != kTagOk) return rc;
      return Advance(is, length);
    }
    case kTagMap:
    case kTagList:
    case kTagStructBegin: {
      // The nesting counter bounds recursion through containers and is restored whether the skip
      // succeeds or fails.
      if (is->nesting >= kTagMaxNesting) return Fail(is, "nesting deeper than %d", kTagMaxNesting);
      ++is->nesting;
      const int rc = SkipContainer(is, type);
      --is->nesting;
      return rc;
    }
    case kTagStructEnd:
    // These types have no body.
    case kTagZero:
      return kTagOk;
    case kTagSimpleList: {
      std::uint8_t element_type = 0, element_tag = 0;
      std::uint32_t head_length = 0;
      if (int rc = TagPeekHead(is, &element_type, &element_tag, &head_length); rc != kTagOk) return rc;
      // A simple list is an Int8 element head, a required int32 length at tag 0, then that many
      // raw bytes.
      if (element_type != kTagInt8) {
        return Fail(is, "skipField with invalid type, type value: %d, %d.", type, element_type);
      }
      if (int rc = Advance(is, head_length); rc != kTagOk) return rc;
      std::int32_t length = 0;
      if (int rc = TagReadInt32(is, &length, 0, true); rc != kTagOk) return rc;
      if (length < 0) return Fail(is, "invalid skip size: %d", length);
      return Advance(is, static_cast<std::uint64_t>(length));
    }
    default:
      // Unknown type codes end the decode.
      return Fail(is, "skipField with invalid type, type value:%d.", type);
  }
}

namespace {

// An integer reader for T: every wire width up to sizeof(T), sign-extended.
template <typename T>
int ReadTyped(TagInputStream* is, T* value, std::uint8_t tag, bool required, const char* name) {
  if (is == nullptr || value == nullptr) return kTagBadArgument;
  std::int64_t v = 0;
  const int rc = ReadInteger(is, tag, required, static_cast<int>(sizeof(T)), name, &v);
  // The value is written only when the field was read; an absent optional field leaves it
  // untouched.
  if (rc == kTagOk) *value = static_cast<T>(v);
  // Absent optional fields become kTagOk, so the caller can tell them apart only by the unchanged
  // value.
  return Done(rc);
}

}  // namespace

int TagReadInt8(TagInputStream* is, std::int8_t* value, std::uint8_t tag, bool required) {
  // The name only appears in type-mismatch messages.
  return ReadTyped(is, value, tag, required, "Char");
}

int TagReadInt16(TagInputStream* is, std::int16_t* value, std::uint8_t tag, bool required) {
  return ReadTyped(is, value, tag, required, "Short");
}

int TagReadInt32(TagInputStream* is, std::int32_t* value, std::uint8_t tag, bool required) {
  return ReadTyped(is, value, tag, required, "Int32");
}

int TagReadInt64(TagInputStream* is, std::int64_t* value, std::uint8_t tag, bool required) {
  return ReadTyped(is, value, tag, required, "Int64");
}

int TagReadString(TagInputStream* is, std::string* value, std::uint8_t tag, bool required) {
  if (is == nullptr || value == nullptr) return kTagBadArgument;
  std::uint8_t type = 0;
  // An absent optional string returns kTagOk with the value untouched; an absent required one
  // returns the decode error.
  if (int rc = Lookup(is, tag, required, &type); rc != kTagOk) return Done(rc);
  if (type != kTagString1 && type != kTagString4) {
    return Fail(is, "read 'string' type mismatch, tag: %d, get type: %d.", tag, type);
  }
  std::uint64_t length = 0;
  if (int rc = ReadUnsigned(is, type == kTagString1 ? 1 : 4, &length); rc != kTagOk) return rc;
  // The length is checked against kTagMaxStringLength before it is checked against the bytes left.
  if (length > kTagMaxStringLength) {
    return Fail(is, "invalid string size, tag: %d, size: %d", tag, static_cast<int>(static_cast<std::int32_t>(length)));
  }
  if (length > Remaining(is)) return Overflow(is);
  value->assign(reinterpret_cast<const char*>(At(is)), static_cast<std::size_t>(length));
  is->position += length;
  return kTagOk;
}

int TagReadEncodedMap(TagInputStream* is, TagMap* map, std::uint8_t tag, bool required) {
  if (is == nullptr || map == nullptr) return kTagBadArgument;
  std::uint8_t type = 0;
  if (int rc = Lookup(is, tag, required, &type); rc != kTagOk) return Done(rc);
  // Each key and value is stored as a whole encoded field, head included, for later decoding;
  // entries are appended after whatever the map already holds.
  if (type != kTagMap) return Fail(is, "read 'map' type mismatch, tag: %d, get type: %d.", tag, type);
  std::int32_t count = 0;
  if (int rc = ReadCount(is, &count); rc != kTagOk) return rc;
  if (count < 0) return Fail(is, "invalid map, tag: %d, size: %d", tag, count);
  for (std::int32_t i = 0; i < count; ++i) {
    std::string_view key, value;
    if (int rc = TakeField(is, &key); rc != kTagOk) return rc;
    if (int rc = TakeField(is, &value); rc != kTagOk) return rc;
    if (int rc = TagMapAppend(map, key, value); rc != kTagOk) return rc;
  }
  return kTagOk;
}

int TagReadBytesMap(TagInputStream* is, TagMap* map, std::uint8_t tag, bool required) {
  if (is == nullptr || map == nullptr) return kTagBadArgument;
  std::uint8_t type = 0;
  if (int rc = Lookup(is, tag, required, &type); rc != kTagOk) return Done(rc);
  if (type != kTagMap) return Fail(is, "read 'map' type mismatch, tag: %d, get type: %d.", tag, type);
  std::int32_t count = 0;
  if (int rc = ReadCount(is, &count); rc != kTagOk) return rc;
  if (count < 0) return Fail(is, "invalid map, tag: %d, size: %d", tag, count);
  std::string key, value;
  for (std::int32_t i = 0; i < count; ++i) {
    // A bytes map stores decoded data instead: each key is a required string at tag 0 and each
    // value a required simple list at tag 1.
    if (int rc = TagReadString(is, &key, 0, true); rc != kTagOk) return rc;
    if (int rc = TagReadSimpleList(is, &value, 1, true); rc != kTagOk) return rc;
    // An entry read before a failure stays in the map.
    if (int rc = TagMapAppend(map, key, value); rc != kTagOk) return rc;
  }
  return kTagOk;
}

int TagReadSimpleList(TagInputStream* is, std::string* value, std::uint8_t tag, bool required) {
  if (is == nullptr || value == nullptr) return kTagBadArgument;
  std::uint8_t type = 0;
  if (int rc = Lookup(is, tag, required, &type); rc != kTagOk) return Done(rc);
  // Same layout that TagSkipField checks for a simple list.
  if (type != kTagSimpleList) return Fail(is, "type mismatch, tag: %d, type: %d", tag, type);
  std::uint8_t element_type = 0, element_tag = 0;
  std::uint32_t head_length = 0;
  if (int rc = TagPeekHead(is, &element_type, &element_tag, &head_length); rc != kTagOk) return rc;
  if (element_type != kTagInt8) return Fail(is, "type mismatch, tag: %d, type: %d, %d", tag, type, element_type);
  if (int rc = Advance(is, head_length); rc != kTagOk) return rc;
  std::int32_t length = 0;
  if (int rc = TagReadInt32(is, &length, 0, true); rc != kTagOk) return rc;
  if (length < 0) return Fail(is, "invalid size, tag: %d, type: %d, %d, size: %d", tag, type, element_type, length);
  // The length is checked against the bytes left before copying.
  if (static_cast<std::uint64_t>(length) > Remaining(is)) return Overflow(is);
  value->assign(reinterpret_cast<const char*>(At(is)), static_cast<std::size_t>(length));
  is->position += static_cast<std::uint64_t>(length);
  return kTagOk;
}

int TagReadEncodedList(TagInputStream* is, TagBlobList* list, std::uint8_t tag, bool required) {
  if (is == nullptr || list == nullptr) return kTagBadArgument;
  std::uint8_t type = 0;
  if (int rc = Lookup(is, tag, required, &type); rc != kTagOk) return Done(rc);
  // Elements are kept as whole encoded fields, heads included, and appended after any the list
  // already has.
  if (type != kTagList) return Fail(is, "read 'vector' type mismatch, tag: %d, get type: %d.", tag, type);
  std::int32_t count = 0;
  if (int rc = ReadCount(is, &count); rc != kTagOk) return rc;
  if (count < 0) return Fail(is, "invalid size, tag: %d, type: %d, size: %d", tag, type, count);
  for (std::int32_t i = 0; i < count; ++i) {
    std::string_view element;
    if (int rc = TakeField(is, &element); rc != kTagOk) return rc;
    if (int rc = TagBlobListAppend(list, element.data(), element.size()); rc != kTagOk) return rc;
  }
  return kTagOk;
}

int TagReadStructBody(TagInputStream* is, TagInputStream* inner) {
  if (is == nullptr || inner == nullptr) return kTagBadArgument;
  std::uint8_t type = 0;
  // The struct must be a required field at tag 0.
  if (int rc = Lookup(is, 0, true, &type); rc != kTagOk) return rc;
  if (type != kTagStructBegin) return Fail(is, "read 'struct' type mismatch, tag: %d, get type: %d.", 0, type);
  // The body begins right after the struct-begin head.
  const std::uint64_t body = is->position;
  std::uint64_t end_head = body;
  if (is->nesting >= kTagMaxNesting) return Fail(is, "nesting deeper than %d", kTagMaxNesting);
  ++is->nesting;
  const int rc = SkipStruct(is, &end_head);
  --is->nesting;
  if (rc != kTagOk) return rc;
  // The inner stream gets its own copy of the body without the closing head, at position 0, while
  // the outer stream is left past the struct end.
  return TagInputSetBuffer(inner, is->buffer.bytes.data() + body, static_cast<std::size_t>(end_head - body));
}
