// Small helpers of the SDK: times as the SDK counts them, GUID texts, and the
// trace line of a request.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

class KestorRequest;

namespace utils {

// The system time in milliseconds since 1970-01-01 UTC.
std::int64_t NowMillis();
// The system time in whole seconds since 1970-01-01 UTC, as an unsigned 32-bit number.
std::uint32_t NowSeconds();
// A fresh GUID as 36 upper-case hexadecimal characters with hyphens and no
// braces; empty when no GUID could be made.
std::string NewLogId();

// One line at level 1: the tag, ", event_code=", ", log_id=", ", event_time="
// and ", report_count=" with the request's values.
void LogRequest(const std::string& tag, const std::shared_ptr<KestorRequest>& request);

}  // namespace utils
