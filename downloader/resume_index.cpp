/*
 * Reads and writes the resume index: the magic text followed by JSON. Parsing checks the magic,
 * cuts the text at the first zero byte, parses it with nlohmann::json and reads each field through
 * helpers that throw Refused with a message; any failure becomes INVALID_INDEX_FORMAT with that
 * message in error. Dumping writes the same keys, which nlohmann::json's default object keeps in
 * ascending order. slices_cover_file checks a parsed record's slices against its file size.
 */
#include "downloader/resume_index.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace segdl {

namespace {

// Thrown by the field readers and caught only in parse_index, where what becomes the error text.
struct Refused {
  std::string what;
};

const nlohmann::json& Field(const nlohmann::json& object, const char* key) {
  // Also applied to each slice entry, so a slice that is not an object is refused too.
  if (!object.is_object()) throw Refused{"index is not a JSON object"};
  auto it = object.find(key);
  if (it == object.end()) throw Refused{std::string("key '") + key + "' not found"};
  return *it;
}

std::string Text(const nlohmann::json& object, const char* key) {
  const auto& v = Field(object, key);
  if (!v.is_string()) throw Refused{std::string("type must be string for '") + key + "'"};
  return v.get<std::string>();
}

std::int64_t Integer(const nlohmann::json& object, const char* key) {
  const auto& v = Field(object, key);
  // is_number_integer is also true for unsigned values, which go to the next check instead; floats
  // and values above the int64 maximum are refused.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  throw Refused{std::string("type must be 64-bit integer for '") + key + "'"};
}

}  // namespace

Result parse_index(std::string_view bytes, IndexRecord& out, std::string& error) {
  error.clear();
  if (bytes.size() < kIndexMagic.size() || bytes.substr(0, kIndexMagic.size()) != kIndexMagic) return INVALID_INDEX_FORMAT;
  std::string_view text = bytes.substr(kIndexMagic.size());
  // Bytes after the first zero, such as padding, are ignored.
  if (const std::size_t zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
  try {
    const nlohmann::json j = nlohmann::json::parse(text.begin(), text.end());
    IndexRecord r;
    r.update_time = Integer(j, "update_time");
    r.file_size = Integer(j, "file_size");
    r.content_md5 = Text(j, "content_md5");
    r.target_tmp_file_path = Text(j, "target_tmp_file_path");
    r.url = Text(j, "url");
    r.redirect_url = Text(j, "redirect_url");
    const auto& slices = Field(j, "slices");
    if (!slices.is_array()) throw Refused{"type must be array for 'slices'"};
    for (const auto& s : slices) {
      IndexSlice slice;
      const std::int64_t index = Integer(s, "index");
      // Only values that fit int32 are kept as the slice index.
      if (index < std::numeric_limits<std::int32_t>::min() || index > std::numeric_limits<std::int32_t>::max())
        throw Refused{"'index' out of range"};
      slice.index = static_cast<std::int32_t>(index);
      slice.begin = Integer(s, "begin");
      slice.end = Integer(s, "end");
      slice.capacity = Integer(s, "capacity");
      r.slices.push_back(slice);
    }
    // out is assigned only after every field was read, so a failed parse leaves it unchanged.
    out = std::move(r);
    return SUCCESSED;
  } catch (const Refused& e) {
    error = e.what;
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Keeps error non-empty for every JSON failure, since an empty error signals a wrong magic.
  if (error.empty()) error = "unreadable index";
  return INVALID_INDEX_FORMAT;
}

std::string dump_index(const IndexRecord& record) {
  nlohmann::json j;
  j["update_time"] = record.update_time;
  j["file_size"] = record.file_size;
  j["content_md5"] = record.content_md5;
  j["url"] = record.url;
  j["redirect_url"] = record.redirect_url;
  j["target_tmp_file_path"] = record.target_tmp_file_path;
  j["slices"] = nlohmann::json::array();
  for (const auto& s : record.slices)
    j["slices"].push_back({{"index", s.index}, {"begin", s.begin}, {"end", s.end}, {"capacity", s.capacity}});
  return std::string(kIndexMagic) + j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool slices_cover_file(const IndexRecord& record) {
  if (record.slices.empty()) return false;
  std::int64_t next = 0;
  for (std::size_t i = 0; i < record.slices.size(); ++i) {
    const IndexSlice& s = record.slices[i];
    // Each slice must start where the previous one ended; with file_size 1000, slices 0-499 and
    // 500-999 pass, while 0-499 then 600-999 fail.
    if (s.begin != next || s.capacity < 0) return false;
    if (s.end == -1) {
      // An open end: the one slice of a file fetched without ranges.
      if (record.slices.size() != 1 || s.begin != 0) return false;
      // With an unknown size (-1) any capacity passes.
      return record.file_size < 0 || s.capacity <= record.file_size;
    }
    if (s.end < s.begin || s.end > record.file_size - 1) return false;
    // A slice cannot hold more bytes than its range: 0-99 allows at most 100.
    if (s.capacity > s.end - s.begin + 1) return false;
    next = s.end + 1;
  }
  return next == record.file_size;
}

}  // namespace segdl
