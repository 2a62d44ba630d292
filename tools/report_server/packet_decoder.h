// Taking a request frame apart the way the report server does: frame, socket
// request package, RSA-wrapped session key, AES, gzip, request package, events.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace report_server {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct DecodedEvent {
  std::string event_code;
  std::int64_t time_ms = 0;
  Pairs params;  // as on the wire: values escaped, in wire order
  std::string Param(std::string_view key) const;  // empty when absent
};

struct DecodedPacket {
  Pairs header;             // in wire order
  std::string session_key;  // the unwrapped "kes_key"
  std::int64_t request_version = 0;
  std::string app_key;
  std::string sdk_version;
  std::string platform;
  std::vector<DecodedEvent> events;
  std::string Header(std::string_view key) const;
};

// Throws DecodeError or CryptoError with the reason.
DecodedPacket DecodeRequestFrame(std::string_view frame, std::string_view private_pem);

// The clear request package (a bare field run) to its fields; for tests.
DecodedPacket DecodeRequestPackage(std::string_view clear_text);

}  // namespace report_server
