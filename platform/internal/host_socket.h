// The host's IPv4 TCP socket calls under names that the host headers do not
// claim, so that win/winsock.cpp (whose Windows constants share their names
// with the host's socket macros) never includes those headers. Failures give
// the host errno, negated where a count is returned.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::host_socket {

// A blocking TCP socket, or -1 with `error` set.
int OpenTcp(int* error);
int Close(int fd);
// 0 or errno.
int SetBufferSize(int fd, bool send_side, int bytes);
int SetTimeout(int fd, bool send_side, std::uint32_t milliseconds);
int SetNonBlocking(int fd, bool on);
// 0 when connected, else errno (EINPROGRESS for a pending non-blocking connect).
int ConnectV4(int fd, std::uint32_t address_be, std::uint16_t port_be);
// The socket's pending error (SO_ERROR), read and cleared.
int TakePendingError(int fd);

struct PollEntry {
  int fd = -1;
  bool want_read = false;
  bool want_write = false;
  bool readable = false;  // data, end of stream or an error to read
  bool writable = false;
  bool failed = false;    // error or hang-up
};
// Number of entries with a result, 0 at the time-out, -errno on failure.
// A negative time-out waits without end.
int Poll(std::vector<PollEntry>& entries, int timeout_ms);

// Bytes moved, or -errno. Sending never raises SIGPIPE.
long Send(int fd, const char* data, std::size_t length);
long Receive(int fd, char* data, std::size_t length);
// how: 0 receive, 1 send, 2 both. 0 or errno.
int Shutdown(int fd, int how);

// Dotted IPv4 text to an address in network order.
bool ParseV4(const std::string& text, std::uint32_t* address_be);
// The host's IPv4 addresses for a name (network order), empty when it has none.
std::vector<std::uint32_t> ResolveV4(const std::string& name);

}  // namespace platform::host_socket
