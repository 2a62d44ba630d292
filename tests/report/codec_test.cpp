// The tagged binary codec: the byte vectors of its format, the readers'
// acceptance rules, and what hostile input does to them.
#include <gtest/gtest.h>

#include <string>

#include "kestor_sdk/src/report/codec/tag_input_stream.h"
#include "kestor_sdk/src/report/codec/tag_output_stream.h"
#include "tests/report/hex.h"

namespace {

using report_test::Hex;
using report_test::ToHex;

// Checks the tagged binary codec byte for byte. Writers must emit the listed vectors, and readers
// must return what was written. Readers also accept narrower stored widths, find fields by
// ascending tag without going back, and refuse malformed input with an error code instead of
// reading past the buffer. Expected encodings are compared through ToHex, so a mismatch prints as
// readable hex. Input wraps a Hex-built string in a fresh stream and fails the test if the buffer
// is refused. A read advances its stream's position, so each check that starts over takes a new
// stream.
TagInputStream Input(const std::string& bytes) {
  TagInputStream is;
  EXPECT_EQ(TagInputSetBuffer(&is, bytes), kTagOk);
  return is;
}

// One row of the integer table: the writer picked by width, the value, the field tag and the
// expected bytes. The rows show the head byte's high four bits carrying the tag and its low four
// bits the stored type. For example, 4C is tag 4 with the bodiless zero type, and 21 is tag 2 with
// a 16-bit body.
struct IntegerVector {
  int width;  // the writer used: 8, 16, 32 or 64 bits
  std::int64_t value;
  std::uint8_t tag;
  const char* bytes;
};

TEST(TagCodecTest, IntegersTakeTheNarrowestWidthAndReadBack) {
  // Zero is always a lone head byte, and any other value is stored in the narrowest width that
  // holds it. For example, 128 needs 16 bits, giving 01 00 80, and -32769 needs 32 bits, giving FF
  // FF 7F FF in big-endian order. Tags 15 and 200 add a second head byte, 0F and C8, that carries
  // the tag.
  const IntegerVector vectors[] = {
      {8, 0, 4, "4C"},           {16, 0, 4, "4C"},          {32, 0, 4, "4C"},
      {64, 0, 4, "4C"},          {8, 127, 0, "00 7F"},      {16, 128, 0, "01 00 80"},
      {8, -1, 0, "00 FF"},       {32, -129, 2, "21 FF 7F"}, {32, 32768, 3, "32 00 00 80 00"},
      {32, -32769, 1, "12 FF FF 7F FF"}, {64, 2147483648, 7, "73 00 00 00 00 80 00 00 00"},
      {8, 1, 15, "F0 0F 01"},    {64, -9223372036854775807 - 1, 200, "F3 C8 80 00 00 00 00 00 00 00"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(std::to_string(v.value) + " at tag " + std::to_string(v.tag));
    TagOutputStream os;
    switch (v.width) {
      // Each value fits the width it is paired with, so the narrowing casts keep it unchanged.
      case 8: ASSERT_EQ(TagWriteInt8(&os, static_cast<std::int8_t>(v.value), v.tag), kTagOk); break;
      case 16: ASSERT_EQ(TagWriteInt16(&os, static_cast<std::int16_t>(v.value), v.tag), kTagOk); break;
      case 32: ASSERT_EQ(TagWriteInt32(&os, static_cast<std::int32_t>(v.value), v.tag), kTagOk); break;
      default: ASSERT_EQ(TagWriteInt64(&os, v.value, v.tag), kTagOk); break;
    }
    EXPECT_EQ(ToHex(TagOutputData(os)), v.bytes);
    // The widest reader takes every narrower width.
    TagInputStream is = Input(Hex(v.bytes));
    // Seeded with a value that no row holds, so a read that reports success without storing
    // anything shows up as a mismatch.
    std::int64_t back = 12345;
    ASSERT_EQ(TagReadInt64(&is, &back, v.tag, true), kTagOk);
    EXPECT_EQ(back, v.value);
    // The read must consume the whole encoding, heads included, leaving the position exactly at
    // the buffer's end.
    EXPECT_EQ(is.position, TagBufferLength(is.buffer));
  }
}

TEST(TagCodecTest, ReadersAcceptNarrowerTypesAndRefuseWiderOnes) {
  std::int32_t v32 = 7;
  TagInputStream zero = Input(Hex("0C"));
  ASSERT_EQ(TagReadInt32(&zero, &v32, 0, true), kTagOk);
  EXPECT_EQ(v32, 0);
  TagInputStream one_byte = Input(Hex("00 9C"));
  ASSERT_EQ(TagReadInt32(&one_byte, &v32, 0, true), kTagOk);
  EXPECT_EQ(v32, -100);  // sign-extended

  // The stored value 1 would fit in 32 bits, but the head's 64-bit type alone makes the 32-bit
  // reader refuse it.
  TagInputStream wide = Input(Hex("03 00 00 00 00 00 00 00 01"));
  EXPECT_EQ(TagReadInt32(&wide, &v32, 0, true), kTagDecodeError);
  EXPECT_STREQ(wide.error, "read 'Int32' type mismatch, tag");  // cut to 31 characters

  std::int8_t v8 = 0;
  // The head 01 declares a 16-bit field at tag 0, which is wider than the 8-bit reader takes, so
  // the read fails.
  TagInputStream short_body = Input(Hex("01 01 00"));
  EXPECT_EQ(TagReadInt8(&short_body, &v8, 0, true), kTagDecodeError);
  std::string s;
  // A number found at the wanted tag is reported as a type mismatch, not as a missing field.
  TagInputStream number = Input(Hex("00 01"));
  EXPECT_EQ(TagReadString(&number, &s, 0, true), kTagDecodeError);
  EXPECT_STREQ(number.error, "read 'string' type mismatch, ta");
}

TEST(TagCodecTest, StringsByteListsMapsAndStructs) {
  struct Vector {
    std::string name;
    std::string expected;
    int (*write)(TagOutputStream*);
  };
  // Strings up to 255 bytes take type 6 with a one-byte length, and longer ones take type 7 with a
  // four-byte big-endian length, so 255 and 256 bytes straddle the switch. A byte list is its
  // head, the element head 00, then its length as a tag-0 integer, so an empty one ends in 0C. A
  // map is its head, its count, then alternating tag-0 keys and tag-1 values.
  const Vector vectors[] = {
      {"abc at tag 1", Hex("16 03 'abc'"), [](TagOutputStream* os) { return TagWriteString(os, "abc", 1); }},
      {"empty string", Hex("A6 00"), [](TagOutputStream* os) { return TagWriteString(os, "", 10); }},
      {"255 bytes", Hex("06 FF") + std::string(255, 'x'),
       [](TagOutputStream* os) { return TagWriteString(os, std::string(255, 'x'), 0); }},
      {"256 bytes", Hex("07 00 00 01 00") + std::string(256, 'x'),
       [](TagOutputStream* os) { return TagWriteString(os, std::string(256, 'x'), 0); }},
      {"empty byte list", Hex("6D 00 0C"), [](TagOutputStream* os) { return TagWriteSimpleList(os, "", 6); }},
      {"map a to b", Hex("58 00 01 06 01 'a' 16 01 'b'"),
       [](TagOutputStream* os) {
         TagMap m = TagMapCreate("string");
         TagMapAppend(&m, "a", "b");
         return TagWriteStringMap(os, m, 5);
       }},
      {"struct", Hex("0A 16 01 'x' 0B"),
       [](TagOutputStream* os) {
         // The expected bytes show the struct writer placing 0A before and 0B after whatever the
         // callback writes into the inner stream.
         return TagWriteStruct(os, [](TagOutputStream* inner) { return TagWriteString(inner, "x", 1); });
       }},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    TagOutputStream os;
    ASSERT_EQ(v.write(&os), kTagOk);
    EXPECT_EQ(ToHex(TagOutputData(os)), ToHex(v.expected));
  }

  std::string s;
  // The long-string head's four-byte length, here 256, decides how many bytes are taken.
  TagInputStream long_string = Input(Hex("07 00 00 01 00") + std::string(256, 'y'));
  ASSERT_EQ(TagReadString(&long_string, &s, 0, true), kTagOk);
  EXPECT_EQ(s, std::string(256, 'y'));

  // The embedded NUL comes back, so the stored length, not a terminator, bounds what is read.
  TagInputStream bytes = Input(Hex("6D 00 00 03 'a' 00 'b'"));
  ASSERT_EQ(TagReadSimpleList(&bytes, &s, 6, true), kTagOk);
  EXPECT_EQ(s, std::string("a\0b", 3));

  TagMap encoded = TagMapCreate("string");
  TagInputStream map = Input(Hex("58 00 01 06 01 'a' 16 01 'b'"));
  // The encoded-map reader stores each key and value as its raw field encoding rather than its
  // decoded text.
  ASSERT_EQ(TagReadEncodedMap(&map, &encoded, 5, true), kTagOk);
  ASSERT_EQ(TagMapSize(encoded), 1u);
  EXPECT_EQ(ToHex(TagBlobListAt(encoded.keys, 0)), "06 01 61");  // heads kept
  EXPECT_EQ(ToHex(TagBlobListAt(encoded.values, 0)), "16 01 62");

  TagMap decoded = TagMapCreate("char");
  // Keys decode as strings and values as byte lists. The empty byte list 1D 00 0C still gives the
  // key detail an empty value. Lookups match whole keys only, so the prefix detai returns -1.
  TagInputStream bytes_map = Input(Hex("08 00 02 06 01 'k' 1D 00 00 02 'v1' 06 06 'detail' 1D 00 0C"));
  ASSERT_EQ(TagReadBytesMap(&bytes_map, &decoded, 0, true), kTagOk);
  std::string_view found;
  ASSERT_EQ(TagMapFind(decoded, "detail", &found), 0);
  EXPECT_EQ(found, "");
  ASSERT_EQ(TagMapFind(decoded, "k", &found), 0);
  EXPECT_EQ(found, "v1");
  EXPECT_EQ(TagMapFind(decoded, "detai", &found), -1);

  TagBlobList list = TagBlobListCreate("string");
  // The encoded-list reader keeps each element whole: first an empty struct 0A 0B, then a tag-0
  // string holding z.
  TagInputStream encoded_list = Input(Hex("49 00 02 0A 0B 06 01 'z'"));
  ASSERT_EQ(TagReadEncodedList(&encoded_list, &list, 4, true), kTagOk);
  ASSERT_EQ(TagBlobListCount(list), 2u);
  EXPECT_EQ(ToHex(TagBlobListAt(list, 0)), "0A 0B");
  EXPECT_EQ(ToHex(TagBlobListAt(list, 1)), "06 01 7A");
}

// A read skips lower-tagged fields it was not asked for, including float bodies, nested structs
// and lists. It never moves back, so asking afterwards for a lower tag reports that field as
// missing.
TEST(TagCodecTest, FieldsAreFoundInAscendingOrderWithoutRewind) {
  // tag 1 int, tag 2 float (only skipped), tag 5 string, tag 6 struct holding a list, tag 9 int.
  const std::string run = Hex("10 05 24 00 00 00 00 56 01 'q' 6A 09 00 01 0A 0B 0B 90 07");
  TagInputStream is = Input(run);
  std::string s = "default";
  ASSERT_EQ(TagReadString(&is, &s, 5, true), kTagOk);  // skips the integer and the float
  EXPECT_EQ(s, "q");
  std::int32_t v = 42;
  ASSERT_EQ(TagReadInt32(&is, &v, 3, false), kTagOk);  // optional, absent: untouched
  EXPECT_EQ(v, 42);
  EXPECT_EQ(TagReadInt32(&is, &v, 1, true), kTagDecodeError);  // behind the position now
  EXPECT_STREQ(is.error, "require field not exist, tag: 1");

  TagInputStream again = Input(run);
  std::int16_t v16 = 0;
  // Tag 6 holds a list with a count of 1 whose only element is an empty struct; all of it is
  // skipped up to the outer 0B, and tag 9 follows as 90 07.
  ASSERT_EQ(TagReadInt16(&again, &v16, 9, true), kTagOk);  // skips the struct with its list
  EXPECT_EQ(v16, 7);

  // A required field behind a struct end of the same buffer is not found.
  TagInputStream behind_end = Input(Hex("0B 16 01 'x'"));
  EXPECT_EQ(TagReadString(&behind_end, &s, 1, true), kTagDecodeError);

  // The struct reader hands its body to the record's reader.
  TagInputStream st = Input(Hex("0A 16 01 'x' 0A 0B 0B 16 01 'y'"));
  std::string inner;
  // The body buffer starts after the opening 0A and ends before the matching 0B, with the nested
  // empty struct inside it. The outer stream then resumes past that 0B, where tag 1 holds y.
  ASSERT_EQ(TagReadStruct(&st, [&](TagInputStream* body) {
              EXPECT_EQ(ToHex(TagBufferView(body->buffer)), "16 01 78 0A 0B");
              return TagReadString(body, &inner, 1, true);
            }),
            kTagOk);
  EXPECT_EQ(inner, "x");
  ASSERT_EQ(TagReadString(&st, &s, 1, true), kTagOk);
  EXPECT_EQ(s, "y");
}

// Each malformed input goes to five readers, each on its own fresh stream, and every one must
// return a non-OK code. The inputs cover lengths beyond the remaining bytes, negative counts, an
// unknown type, a cut head and nesting 100000 levels deep.
TEST(TagCodecTest, HostileInputFailsCleanly) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string deep_lists;  // struct { list [ list [ ... ] ] } far beyond the nesting cap
  // Each 09 00 01 opens a one-element list at tag 0, so every list contains the next and none ever
  // closes.
  for (int i = 0; i < 100000; ++i) deep_lists += Hex("09 00 01");
  std::string deep_structs;
  // 100000 struct openings with no end marker at all.
  for (int i = 0; i < 100000; ++i) deep_structs += Hex("0A");
  const Case cases[] = {
      {"string longer than the input", Hex("16 10 'abc'")},
      {"long string beyond 100 MiB", Hex("17 06 40 00 01 'abc'")},
      {"long string of 4 GiB", Hex("17 FF FF FF FF 'abc'")},
      {"byte list longer than the input", Hex("1D 00 02 7F FF FF FF 'abc'")},
      {"negative byte list length", Hex("1D 00 02 FF FF FF FF")},
      {"byte list with a string element head", Hex("1D 16 00 03 'abc'")},
      {"map count beyond the input", Hex("18 02 7F FF FF FF 06 01 'a'")},
      {"negative map count", Hex("18 00 FF")},
      {"list count beyond the input", Hex("19 02 7F FF FF FF")},
      {"unknown type 14 before the field", Hex("0E 16 01 'x'")},
      {"skip of a negative byte list", Hex("0D 00 00 FF 16 01 'x'")},
      {"skip of a body past the end", Hex("07 FF FF FF F0 16 01 'x'")},
      {"truncated two-byte head", Hex("F6")},
      {"deep lists", Hex("0A") + deep_lists},
      {"deep structs", deep_structs},
      {"struct never ended", Hex("0A 16 01 'x'")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = c.bytes;
    std::string s;
    TagInputStream a = Input(input);
    EXPECT_EQ(TagReadString(&a, &s, 1, true), kTagDecodeError);
    TagMap m = TagMapCreate("char");
    TagInputStream b = Input(input);
    EXPECT_NE(TagReadBytesMap(&b, &m, 1, true), kTagOk);
    TagBlobList l = TagBlobListCreate("string");
    TagInputStream d = Input(input);
    EXPECT_NE(TagReadEncodedList(&d, &l, 1, true), kTagOk);
    std::string bytes;
    TagInputStream f = Input(input);
    EXPECT_NE(TagReadSimpleList(&f, &bytes, 1, true), kTagOk);
    TagInputStream e = Input(input);
    EXPECT_NE(TagReadStruct(&e, [](TagInputStream*) { return kTagOk; }), kTagOk);
    // Even after the failed read, the string reader's position has not moved past the buffer.
    EXPECT_LE(a.position, TagBufferLength(a.buffer));
  }
  // The head 16 10 declares a 16-byte string but only 3 bytes follow, so the read fails at the
  // bounds check. Its message is cut like the others.
  TagInputStream overflow = Input(Hex("16 10 'abc'"));
  std::string s;
  EXPECT_EQ(TagReadString(&overflow, &s, 1, true), kTagDecodeError);
  EXPECT_STREQ(overflow.error, "buffer overflow when peekBuf, o");
}

// Null streams, null data and null result pointers give kTagBadArgument from writers and readers
// alike, and the refused writes leave the output stream empty.
TEST(TagCodecTest, WritersRefuseBadArguments) {
  TagOutputStream os;
  EXPECT_EQ(TagWriteString(&os, nullptr, 3, 0), kTagBadArgument);
  EXPECT_EQ(TagWriteSimpleList(&os, nullptr, 1, 0), kTagBadArgument);
  EXPECT_EQ(TagWriteRaw(nullptr, "x", 1), kTagBadArgument);
  std::int32_t v = 0;
  EXPECT_EQ(TagReadInt32(nullptr, &v, 0, true), kTagBadArgument);
  TagInputStream is;
  EXPECT_EQ(TagReadInt32(&is, nullptr, 0, true), kTagBadArgument);
  EXPECT_EQ(TagOutputLength(os), 0u);
}

}  // namespace
