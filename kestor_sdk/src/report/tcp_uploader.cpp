/*
 * Sends one packet over a fresh TCP connection and collects the reply. TcpSocket::Connect opens
 * the socket with 64 KiB buffers, starts a non-blocking connect and waits with select for it to
 * become writable. Upload resolves the host, sends the whole packet and shuts down sending. It
 * then reads until the server closes, the reply cap is passed or the overall receive deadline
 * expires.
 */
#include "kestor_sdk/src/report/tcp_uploader.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

TcpSocket::~TcpSocket() {
  if (handle_ != win::INVALID_SOCKET) win::closesocket(handle_);
}

bool TcpSocket::Connect(const win::sockaddr_in& address) {
  handle_ = win::socket(win::AF_INET, win::SOCK_STREAM, win::IPPROTO_TCP);
  if (handle_ == win::INVALID_SOCKET) return false;
  const int buffer = 65536;
  const win::DWORD receive_timeout = static_cast<win::DWORD>(receive_timeout_ms_);
  win::setsockopt(handle_, win::SOL_SOCKET, win::SO_RCVBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
  win::setsockopt(handle_, win::SOL_SOCKET, win::SO_SNDBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
  win::setsockopt(handle_, win::SOL_SOCKET, win::SO_RCVTIMEO, reinterpret_cast<const char*>(&receive_timeout),
                  sizeof receive_timeout);
  win::ULONG non_blocking = 1;
  if (win::ioctlsocket(handle_, win::FIONBIO, &non_blocking) != 0) return false;
  // A pending connect is no verdict: the wait below decides.
  win::connect(handle_, reinterpret_cast<const win::sockaddr*>(&address), sizeof address);
  // Blocking mode is restored before the wait, and select still reports when the pending connect
  // finishes.
  non_blocking = 0;
  if (win::ioctlsocket(handle_, win::FIONBIO, &non_blocking) != 0) return false;
  win::fd_set writable{}, failed{};
  win::WsaFdSet(handle_, &writable);
  win::WsaFdSet(handle_, &failed);
  const win::timeval wait{0, connect_timeout_us_};
  win::select(0, nullptr, &writable, &failed, &wait);
  // A socket in the failed set is not writable, so connected_ is true only when the connect
  // completed within the wait; a timeout leaves both sets empty.
  connected_ = win::WsaFdIsSet(handle_, &writable);
  if (!connected_) {
    win::closesocket(handle_);
    handle_ = win::INVALID_SOCKET;
  }
  return connected_;
}

bool TcpUploader::Upload(const std::string& host, std::int32_t port, const std::string& packet, std::string* reply) {
  TcpSocket socket(timeouts_.connect_us, timeouts_.receive_ms);
  win::sockaddr_in address{};
  address.sin_family = win::AF_INET;
  address.sin_port = win::htons(static_cast<std::uint16_t>(port));
  // Only the first address of the lookup is used; when the lookup fails, the address stays zeroed.
  if (const win::hostent* entry = win::gethostbyname(host.c_str());
      entry != nullptr && entry->h_addr_list != nullptr && entry->h_addr_list[0] != nullptr) {
    std::memcpy(&address.sin_addr.s_addr, entry->h_addr_list[0], sizeof address.sin_addr.s_addr);
  }
  if (!socket.Connect(address)) return false;
  if (packet.empty()) return false;

  std::size_t sent = 0;
  while (sent < packet.size()) {
    // send takes an int length, so each call is capped at INT_MAX and partial sends keep looping.
    const int chunk = static_cast<int>(std::min<std::size_t>(packet.size() - sent, INT_MAX));
    const int n = win::send(socket.handle(), packet.data() + sent, chunk, 0);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  // Shutting the sending side tells the server that the packet is complete.
  win::shutdown(socket.handle(), win::SD_SEND);

  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeouts_.receive_ms);
  char buffer[512];
  while (true) {
    // Example: a receive time-out of 5000 ms with 1200 ms already spent sets SO_RCVTIMEO to 3800
    // ms, so all reads together stay within the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) {
      std::printf("recv failed with error: %d\n", win::WSAETIMEDOUT);
      return false;
    }
    const win::DWORD wait = static_cast<win::DWORD>(std::min<long long>(left, timeouts_.receive_ms));
    win::setsockopt(socket.handle(), win::SOL_SOCKET, win::SO_RCVTIMEO, reinterpret_cast<const char*>(&wait),
                    sizeof wait);
    const int n = win::recv(socket.handle(), buffer, sizeof buffer, 0);
    // Zero means the server closed the connection, so the reply is complete.
    if (n == 0) return true;
    if (n < 0) {
      std::printf("recv failed with error: %d\n", win::WSAGetLastError());
      return false;
    }
    reply->append(buffer, static_cast<std::size_t>(n));
    if (reply->size() > kMaxReplyBytes) return true;
  }
}
