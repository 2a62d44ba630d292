/*
 * Opens a blocking IPv4 socket to the loopback port, sends the whole frame, shuts down the write
 * side and collects the reply until the peer closes or the deadline passes. The result is an empty
 * string when the peer closes without sending anything, and nullopt when the exchange fails.
 */
#include "tests/report/tcp_exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace report_test {

std::optional<std::string> TcpExchange(std::uint16_t port, const std::string& frame,
                                       std::chrono::milliseconds timeout) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::optional<std::string> reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::size_t sent = 0;
    while (sent < frame.size()) {
      // MSG_NOSIGNAL makes a peer that has already closed give an error return instead of SIGPIPE.
      const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    // Reading starts only after the full frame is sent. Shutting the write side marks the end of
    // the frame, so the peer can read until EOF.
    if (sent == frame.size() && ::shutdown(fd, SHUT_WR) == 0) {
      std::string in;
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // Each poll waits only for the time left. A timeout or error leaves `reply` empty and
        // discards any partial data.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        // EOF is the only path that sets `reply`, so whatever was received, even nothing, counts
        // as a complete reply.
        if (n == 0) {
          reply = std::move(in);
          break;
        }
        in.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(fd);
  return reply;
}

}  // namespace report_test
