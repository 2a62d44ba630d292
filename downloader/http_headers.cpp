/*
 * Reads single response header lines as libcurl hands them over; Slice uses the status code and
 * the Content-Range start to decide whether a body belongs to the range it asked for.
 */
#include "downloader/http_headers.h"

#include <cstring>

#include "downloader/digests.h"

namespace segdl {

namespace {
std::int64_t Digits(const std::string& text) {
  // At most 18 digits, so v never overflows: the largest, 999999999999999999, is below the int64
  // maximum.
  if (text.empty() || text.size() > 18) return -1;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}
}  // namespace

long status_code_of(const char* data, std::size_t length) {
  const std::string line(data, length);
  if (line.rfind("HTTP/", 0) != 0) return 0;
  const std::size_t space = line.find(' ');
  // The three characters after the first space are the code: "HTTP/2 200" gives 200, "HTTP/1.1 20"
  // gives 0.
  if (space == std::string::npos || space + 4 > line.size()) return 0;
  long code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

bool split_header(const char* data, std::size_t length, std::string& lower_name, std::string& value) {
  const std::string line(data, length);
  const std::size_t cut = line.find(": ");
  if (cut == std::string::npos) return false;
  lower_name = to_lower_ascii(line.substr(0, cut));
  value = line.substr(cut + 2);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
    value.pop_back();
  return true;
}

std::int64_t parse_content_length(const std::string& value) { return Digits(value); }

std::int64_t content_range_start(const std::string& value) {
  const std::string lower = to_lower_ascii(value);
  if (lower.rfind("bytes ", 0) != 0) return -1;
  const std::size_t dash = lower.find('-', 6);
  if (dash == std::string::npos) return -1;
  return Digits(lower.substr(6, dash - 6));
}

}  // namespace segdl
