// One TCP connection of the WinHTTP layer, optionally wrapped in TLS, with a
// deadline on every wait. Results are WinHTTP error numbers (0 on success).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/win/types.h"

typedef struct ssl_st SSL;

namespace platform::winhttp {

// Milliseconds; 0 means no limit.
struct Timeouts {
  win::DWORD connect = 60000;
  win::DWORD send = 30000;
  win::DWORD receive = 30000;
};

class Stream {
 public:
  Stream() = default;
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Connects to host:port as the machine's name table sends it.
  win::DWORD Connect(const std::string& host, std::uint16_t port, win::DWORD timeout_ms);
  // TLS on the open connection, verifying the peer for `host`.
  win::DWORD StartTls(const std::string& host, win::DWORD timeout_ms);
  win::DWORD WriteAll(const void* data, std::size_t size, win::DWORD timeout_ms);
  // Some bytes, or `got` 0 when the peer closed the connection in order.
  win::DWORD ReadSome(char* buffer, std::size_t capacity, std::size_t& got, win::DWORD timeout_ms);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  // Waits until the socket is readable (or writable); false on time-out.
  bool WaitFor(bool write, std::int64_t deadline_ms) const;

  int fd_ = -1;
  SSL* ssl_ = nullptr;
};

}  // namespace platform::winhttp
