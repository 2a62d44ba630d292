// Response header lines as libcurl delivers them, one at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace segdl {

// "HTTP/1.1 206 Partial Content" -> 206; 0 when the line is not a status line.
long status_code_of(const char* data, std::size_t length);
// Splits "Name: value" at the first ": ", lower-cases the name and strips the
// value's trailing CR, LF and blanks. False for a line without ": ".
bool split_header(const char* data, std::size_t length, std::string& lower_name, std::string& value);
// Decimal digits only (at most 18), else -1: the size is unknown.
std::int64_t parse_content_length(const std::string& value);
// "bytes 100-199/1000" -> 100; -1 when the value is not of that form.
std::int64_t content_range_start(const std::string& value);

}  // namespace segdl
