// A host TCP listener on 127.0.0.1 for the Winsock tests, kept apart from
// them because the host's socket headers claim the Windows constant names.
#pragma once
#include <cstdint>
#include <string>

namespace winsock_test {

class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  // The next connection (waits at most `timeout_ms`), or -1.
  int Accept(int timeout_ms);
  // Everything the peer sends until it shuts its side.
  static std::string ReadToEnd(int fd);
  static void Close(int fd);

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback port on which nothing listens.
std::uint16_t ClosedPort();

}  // namespace winsock_test
