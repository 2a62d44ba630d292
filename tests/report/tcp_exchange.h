// One exchange with a TCP peer on loopback, as the SDK's uploader makes it:
// connect, send the frame, shut the sending side, read the reply until the
// peer closes.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace report_test {

// Nothing when the connection or the transfer fails or times out (a bound
// for a server that hangs, far beyond a loaded machine's slowest reply).
std::optional<std::string> TcpExchange(std::uint16_t port, const std::string& frame,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace report_test
