/*
 * Opens a TCP listener on a loopback port that the kernel picks, and hands each accepted
 * connection to the caller as a raw descriptor. ReadToEnd collects a peer's bytes until it shuts
 * its side. The object owns the listening socket and closes it when destroyed; descriptors
 * returned by Accept belong to the caller, who passes them to Close. ClosedPort binds a port the
 * same way and closes it at once.
 */
#include "tests/platform/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace winsock_test {
namespace {

// Binding to port 0 lets the kernel choose a free port, and getsockname then writes the chosen
// port into *port.
int Bound(std::uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("cannot bind a loopback port");
  *port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

LoopbackListener::LoopbackListener() {
  fd_ = Bound(&port_);
  if (::listen(fd_, 8) != 0) throw std::runtime_error("cannot listen");
}

LoopbackListener::~LoopbackListener() { ::close(fd_); }

int LoopbackListener::Accept(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  // A timeout (0) or a poll error (-1) returns -1 without calling accept4, so Accept never blocks
  // past timeout_ms.
  if (::poll(&p, 1, timeout_ms) != 1) return -1;
  return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

std::string LoopbackListener::ReadToEnd(int fd) {
  std::string out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero means the peer shut its side; an error also ends the loop, and whatever arrived before
    // it is returned.
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

void LoopbackListener::Close(int fd) { ::close(fd); }

std::uint16_t ClosedPort() {
  std::uint16_t port = 0;
  ::close(Bound(&port));
  return port;
}

}  // namespace winsock_test
