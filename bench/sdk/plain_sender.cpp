/*
 * Sends one frame over a fresh loopback TCP connection and collects the whole reply: sending
 * resumes after partial writes, shutting the writing side marks the frame's end, and reading stops
 * only when the peer closes.
 */
#include "bench/sdk/plain_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sdk_bench {

bool SendFrame(std::uint16_t port, const std::string& frame, std::string* reply) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  for (std::size_t sent = 0; ok && sent < frame.size();) {
    // MSG_NOSIGNAL turns a peer that has gone into a failed send rather than a SIGPIPE.
    const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    ok = n > 0;
    if (ok) sent += static_cast<std::size_t>(n);
  }
  if (ok) ::shutdown(fd, SHUT_WR);
  char buf[512];
  while (ok) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) break;
    ok = n > 0;
    if (ok) reply->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

}  // namespace sdk_bench
