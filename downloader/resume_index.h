// The resume index file: the 29-byte magic text, then one compact JSON object
// with its keys in ascending order.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "downloader/result.h"

namespace segdl {

constexpr std::string_view kIndexMagic = "SEGDL:SEGMENTED-DOWNLOAD(2.0)";

struct IndexSlice {
  std::int32_t index = 0;
  std::int64_t begin = 0;
  std::int64_t end = -1;
  std::int64_t capacity = 0;
};

struct IndexRecord {
  std::string content_md5;
  std::int64_t file_size = -1;
  std::string redirect_url;
  std::vector<IndexSlice> slices;
  std::string target_tmp_file_path;
  std::int64_t update_time = 0;
  std::string url;
};

// The file's bytes: magic, JSON up to the first zero byte. SUCCESSED, or
// INVALID_INDEX_FORMAT; `error` is empty when the magic was wrong, else it
// tells what was wrong with the JSON.
Result parse_index(std::string_view bytes, IndexRecord& out, std::string& error);
// The whole file; text that is not UTF-8 is replaced, never refused.
std::string dump_index(const IndexRecord& record);
// The slices follow each other from byte 0 to the end of the file, and each
// holds no more bytes than its range.
bool slices_cover_file(const IndexRecord& record);

}  // namespace segdl
