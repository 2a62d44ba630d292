// The reply frame the report server sends: a socket response package whose
// encrypted body is a response envelope with a "detail" entry carrying the
// result code.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace report_server {

// The clear response envelope (4-byte length, field run) for a result code.
std::string BuildResponseEnvelope(std::int32_t result);
// The whole reply frame, the envelope encrypted under the session key.
std::string BuildReplyFrame(std::int32_t result, std::string_view session_key);

}  // namespace report_server
