/*
 * Wraps the host's IPv4 TCP socket calls so each gives back 0 or the host errno, with byte counts
 * and the poll result negated on failure. Connect, send and receive try again when a signal
 * interrupts them, so those three never report EINTR.
 */
#include "platform/internal/host_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform::host_socket {

int OpenTcp(int* error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) *error = errno;
  return fd;
}

int Close(int fd) { return ::close(fd) == 0 ? 0 : errno; }

int SetBufferSize(int fd, bool send_side, int bytes) {
  return ::setsockopt(fd, SOL_SOCKET, send_side ? SO_SNDBUF : SO_RCVBUF, &bytes, sizeof bytes) == 0 ? 0 : errno;
}

int SetTimeout(int fd, bool send_side, std::uint32_t milliseconds) {
  timeval tv{};
  // A time-out of 2500 ms becomes 2 s and 500000 us; 0 means the host never times out.
  tv.tv_sec = static_cast<time_t>(milliseconds / 1000);
  tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, send_side ? SO_SNDTIMEO : SO_RCVTIMEO, &tv, sizeof tv) == 0 ? 0 : errno;
}

int SetNonBlocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  // The flags are read first so that only O_NONBLOCK changes and the other status flags stay as
  // they were.
  return ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0 ? 0 : errno;
}

int ConnectV4(int fd, std::uint32_t address_be, std::uint16_t port_be) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = port_be;
  to.sin_addr.s_addr = address_be;
  // A connect cut short by a signal is tried again; any other failure, EINPROGRESS included, is
  // returned as is.
  while (true) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int TakePendingError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

int Poll(std::vector<PollEntry>& entries, int timeout_ms) {
  // The pollfd entries are built in the same order, so fds[i] answers entries[i].
  std::vector<pollfd> fds;
  fds.reserve(entries.size());
  for (const auto& e : entries) {
    short events = 0;
    if (e.want_read) events |= POLLIN;
    if (e.want_write) events |= POLLOUT;
    fds.push_back({e.fd, events, 0});
  }
  const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
  if (ready < 0) return -errno;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const short r = fds[i].revents;
    // A hang-up or error also counts as readable, so the reader calls Receive and learns of the
    // end or the error from it.
    entries[i].readable = (r & (POLLIN | POLLHUP | POLLERR)) != 0;
    entries[i].writable = (r & POLLOUT) != 0;
    entries[i].failed = (r & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  }
  return ready;
}

long Send(int fd, const char* data, std::size_t length) {
  while (true) {
    // MSG_NOSIGNAL turns a write to a closed peer into -EPIPE.
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -errno;
  }
}

long Receive(int fd, char* data, std::size_t length) {
  while (true) {
    const ssize_t n = ::recv(fd, data, length, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -errno;
  }
}

int Shutdown(int fd, int how) {
  // Any value other than 0 or 1 shuts both directions.
  const int host_how = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
  return ::shutdown(fd, host_how) == 0 ? 0 : errno;
}

bool ParseV4(const std::string& text, std::uint32_t* address_be) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *address_be = a.s_addr;
  return true;
}

std::vector<std::uint32_t> ResolveV4(const std::string& name) {
  std::vector<std::uint32_t> out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // A failed lookup gives the same empty list as a name with no IPv4 address; the resolver's error
  // is dropped.
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return out;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next)
    if (ai->ai_family == AF_INET) out.push_back(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(list);
  return out;
}

}  // namespace platform::host_socket
