// The benchmark's baseline sender: one blocking loopback TCP connection per
// frame, sending side shut, reply read to its end (host sockets, kept apart
// from the Windows names of the SDK's headers).
#pragma once
#include <cstdint>
#include <string>

namespace sdk_bench {
// The reply, or nothing on any failure.
bool SendFrame(std::uint16_t port, const std::string& frame, std::string* reply);
}  // namespace sdk_bench
