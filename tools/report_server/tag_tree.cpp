/*
 * Reads and writes the tagged binary encoding. Reader walks a byte run recursively, turning each
 * head byte (type in the low four bits, tag in the high four, or in a following byte) into a
 * Field, with containers holding their items as children. Containers are checked against a depth
 * limit, and their counts against the bytes left. The lookup helpers check the wire type before
 * returning a value. FieldWriter appends heads and bodies to one string, choosing the narrowest
 * integer width.
 */
#include "tools/report_server/tag_tree.h"

namespace report_server {
namespace {

// Bounds recursion, so deeply nested input raises DecodeError instead of overflowing the stack.
constexpr int kMaxDepth = 32;

class Reader {
 public:
  explicit Reader(std::string_view bytes) : data_(bytes) {}

  bool AtEnd() const { return pos_ == data_.size(); }

  // One field; `struct_end` is set instead when a struct end is met.
  Field Next(int depth, bool* struct_end) {
    if (depth > kMaxDepth) throw DecodeError("nesting too deep");
    Field f;
    const std::uint8_t first = Byte();
    f.type = first & 0x0F;
    // A high nibble of 15 means the real tag follows in the next byte.
    f.tag = first >= 0xF0 ? Byte() : static_cast<std::uint8_t>(first >> 4);
    *struct_end = f.type == 11;
    switch (f.type) {
      // Bodies are big-endian, and the signed cast extends the sign, so a one-byte body of 0xFF
      // reads as -1.
      case 0: f.number = static_cast<std::int8_t>(Unsigned(1)); break;
      case 1: f.number = static_cast<std::int16_t>(Unsigned(2)); break;
      case 2: f.number = static_cast<std::int32_t>(Unsigned(4)); break;
      case 3: f.number = static_cast<std::int64_t>(Unsigned(8)); break;
      case 4: f.bytes = Take(4); break;
      case 5: f.bytes = Take(8); break;
      case 6: f.bytes = Take(Unsigned(1)); break;
      case 7: f.bytes = Take(Unsigned(4)); break;
      case 8:
      case 9: {
        const std::int64_t count = Count(depth);
        // A map's count is the number of entries, each a key and a value, so a count of 3 reads 6
        // children.
        const std::int64_t items = f.type == 8 ? 2 * count : count;
        for (std::int64_t i = 0; i < items; ++i) f.children.push_back(Whole(depth + 1));
        break;
      }
      case 10:
        // A struct reads fields until its end marker; the marker itself is not kept as a child.
        while (true) {
          bool end = false;
          Field child = Next(depth + 1, &end);
          if (end) break;
          f.children.push_back(std::move(child));
        }
        break;
      case 11:
      case 12:
        break;
      case 13: {
        // A byte list carries one fixed zero head byte before its count, matching what ByteList
        // writes.
        if (Byte() != 0x00) throw DecodeError("byte list without its element head");
        const std::int64_t n = Count(depth);
        f.bytes = Take(static_cast<std::uint64_t>(n));
        break;
      }
      default:
        throw DecodeError("unknown field type " + std::to_string(f.type));
    }
    return f;
  }

 private:
  // Reads one container item; a struct end there is an error, because only a struct may be closed.
  Field Whole(int depth) {
    bool end = false;
    Field f = Next(depth, &end);
    if (end) throw DecodeError("struct end inside a container");
    return f;
  }

  std::int64_t Count(int depth) {
    bool end = false;
    const Field c = Next(depth + 1, &end);
    // The count is itself a field and must be an integer at tag 0; type 12 is the zero type and
    // counts as 0.
    if (c.tag != 0 || (c.type > 3 && c.type != 12)) throw DecodeError("container count is no integer at tag 0");
    if (c.number < 0) throw DecodeError("negative container count");
    // Every item takes at least one byte.
    if (static_cast<std::uint64_t>(c.number) > data_.size() - pos_) throw DecodeError("count beyond the input");
    return c.number;
  }

  std::uint8_t Byte() {
    if (pos_ >= data_.size()) throw DecodeError("truncated field");
    return static_cast<std::uint8_t>(data_[pos_++]);
  }

  std::uint64_t Unsigned(int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | Byte();
    return v;
  }

  std::string Take(std::uint64_t n) {
    // Compared against the bytes left, which also keeps a huge four-byte length from overflowing
    // pos_.
    if (n > data_.size() - pos_) throw DecodeError("field body runs past the end");
    std::string s(data_.substr(pos_, n));
    pos_ += n;
    return s;
  }

  std::string_view data_;
  std::size_t pos_ = 0;
};

}  // namespace

Fields DecodeFields(std::string_view bytes) {
  Reader r(bytes);
  Fields out;
  while (!r.AtEnd()) {
    bool end = false;
    Field f = r.Next(0, &end);
    // At the top level there is no struct to close.
    if (end) throw DecodeError("struct end outside a struct");
    out.push_back(std::move(f));
  }
  return out;
}

const Field* Find(const Fields& fields, std::uint8_t tag) {
  for (const auto& f : fields)
    if (f.tag == tag) return &f;
  return nullptr;
}

const Field& Require(const Fields& fields, std::uint8_t tag) {
  const Field* f = Find(fields, tag);
  if (f == nullptr) throw DecodeError("missing field at tag " + std::to_string(tag));
  return *f;
}

std::int64_t IntegerOf(const Field& f) {
  if (f.type > 3 && f.type != 12) throw DecodeError("tag " + std::to_string(f.tag) + " is no integer");
  return f.number;
}

const std::string& TextOf(const Field& f) {
  if (f.type != 6 && f.type != 7) throw DecodeError("tag " + std::to_string(f.tag) + " is no string");
  return f.bytes;
}

const std::string& ByteListOf(const Field& f) {
  if (f.type != 13) throw DecodeError("tag " + std::to_string(f.tag) + " is no byte list");
  return f.bytes;
}

std::vector<std::pair<std::string, std::string>> PairsOf(const Field& f) {
  if (f.type != 8) throw DecodeError("tag " + std::to_string(f.tag) + " is no map");
  std::vector<std::pair<std::string, std::string>> out;
  // Children come in key, value order; an odd child at the end would be skipped.
  for (std::size_t i = 0; i + 1 < f.children.size(); i += 2) {
    const Field& k = f.children[i];
    const Field& v = f.children[i + 1];
    if (k.tag != 0 || v.tag != 1) throw DecodeError("map entry not at tags 0 and 1");
    // Each side may be a string or a byte list, and both come out as plain strings.
    out.emplace_back(k.type == 13 ? ByteListOf(k) : TextOf(k), v.type == 13 ? ByteListOf(v) : TextOf(v));
  }
  return out;
}

void FieldWriter::Head(std::uint8_t type, std::uint8_t tag) {
  // Example: type 6 at tag 3 is the single byte 0x36, while tag 20 takes 0xF6 followed by 20.
  if (tag < 15) {
    out_ += static_cast<char>((tag << 4) | type);
  } else {
    out_ += static_cast<char>(0xF0 | type);
    out_ += static_cast<char>(tag);
  }
}

void FieldWriter::Integer(std::uint8_t tag, std::int64_t value) {
  int width = 8;
  std::uint8_t type = 3;
  // Zero is written as a bare head of type 12, with no body.
  if (value == 0) {
    Head(12, tag);
    return;
  }
  // Picks the narrowest width: 200 does not fit in one byte, so it goes out as type 1 with the two
  // bytes 0x00 0xC8.
  if (value >= -128 && value <= 127) {
    width = 1, type = 0;
  } else if (value >= -32768 && value <= 32767) {
    width = 2, type = 1;
  } else if (value >= INT32_MIN && value <= INT32_MAX) {
    width = 4, type = 2;
  }
  Head(type, tag);
  for (int i = width - 1; i >= 0; --i) out_ += static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i));
}

void FieldWriter::Text(std::uint8_t tag, std::string_view value) {
  // Strings shorter than 256 bytes get a one-byte length (type 6); longer ones get four big-endian
  // length bytes (type 7).
  if (value.size() < 256) {
    Head(6, tag);
    out_ += static_cast<char>(value.size());
  } else {
    Head(7, tag);
    for (int i = 3; i >= 0; --i) out_ += static_cast<char>(value.size() >> (8 * i));
  }
  out_.append(value);
}

void FieldWriter::ByteList(std::uint8_t tag, std::string_view value) {
  Head(13, tag);
  // This is the zero element-head byte that the Reader requires before the count.
  out_ += '\0';
  Integer(0, static_cast<std::int64_t>(value.size()));
  out_.append(value);
}

void FieldWriter::Map(std::uint8_t tag, const std::vector<std::pair<std::string, std::string>>& pairs,
                      bool byte_values) {
  Head(8, tag);
  Integer(0, static_cast<std::int64_t>(pairs.size()));
  for (const auto& [k, v] : pairs) {
    Text(0, k);
    if (byte_values) {
      ByteList(1, v);
    } else {
      Text(1, v);
    }
  }
}

// Surrounds fields already encoded by another FieldWriter with a struct head at tag 0 and an end
// marker.
void FieldWriter::Struct(std::string_view fields) {
  Head(10, 0);
  out_.append(fields);
  Head(11, 0);
}

}  // namespace report_server
