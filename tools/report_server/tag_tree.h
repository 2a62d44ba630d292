// The stand-in's own reading and writing of the tagged binary encoding,
// written apart from the SDK's codec so that each checks the other: a field
// run becomes a tree of fields, and replies are written field by field.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace report_server {

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Field {
  std::uint8_t tag = 0;
  std::uint8_t type = 0;          // the wire type, 0..13
  std::int64_t number = 0;        // integer types (the zero type gives 0)
  std::string bytes;              // strings, byte lists, float bodies
  std::vector<Field> children;    // map: key, value, key, value...; list: elements; struct: its fields
};

using Fields = std::vector<Field>;

// A bare field run to its end; throws DecodeError.
Fields DecodeFields(std::string_view bytes);

// Lookups that throw DecodeError when the field is missing or of another kind.
const Field& Require(const Fields& fields, std::uint8_t tag);
const Field* Find(const Fields& fields, std::uint8_t tag);
std::int64_t IntegerOf(const Field& f);
const std::string& TextOf(const Field& f);        // short or long string
const std::string& ByteListOf(const Field& f);
// A map whose keys and values are strings or byte lists, in wire order.
std::vector<std::pair<std::string, std::string>> PairsOf(const Field& f);

// Writing, always in the narrowest integer width.
class FieldWriter {
 public:
  void Integer(std::uint8_t tag, std::int64_t value);
  void Text(std::uint8_t tag, std::string_view value);
  void ByteList(std::uint8_t tag, std::string_view value);
  // Keys as strings at tag 0; values as strings (byte_values false) or byte lists at tag 1.
  void Map(std::uint8_t tag, const std::vector<std::pair<std::string, std::string>>& pairs, bool byte_values);
  // A struct at tag 0 around an already written field run.
  void Struct(std::string_view fields);
  const std::string& bytes() const { return out_; }

 private:
  void Head(std::uint8_t type, std::uint8_t tag);
  std::string out_;
};

}  // namespace report_server
