// The TCP uploader: one connection per packet to the report server, the
// packet sent whole, the sending side shut, and the reply read until the
// server closes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "kestor_sdk/src/report/kestor_request.h"
#include "platform/win/winsock.h"

// The connection of one upload; closed when it goes out of use.
class TcpSocket {
 public:
  TcpSocket(std::int32_t connect_timeout_us, std::int32_t receive_timeout_ms)
      : connect_timeout_us_(connect_timeout_us), receive_timeout_ms_(receive_timeout_ms) {}
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Non-blocking connect, then a wait of at most the connect time-out.
  bool Connect(const win::sockaddr_in& address);
  win::SOCKET handle() const { return handle_; }
  bool connected() const { return connected_; }

 private:
  win::SOCKET handle_ = win::INVALID_SOCKET;
  bool connected_ = false;
  std::int32_t connect_timeout_us_;
  std::int32_t receive_timeout_ms_;
};

class TcpUploader : public KestorUploader {
 public:
  // A reply is read up to this size; a longer one is cut there, and as it
  // then does not decode it counts as an undecodable reply.
  static constexpr std::size_t kMaxReplyBytes = std::size_t{1} << 20;

  // The whole reply must arrive within the receive time-out after the packet
  // went out, so a server that trickles bytes cannot hold a pool thread.
  bool Upload(const std::string& host, std::int32_t port, const std::string& packet, std::string* reply) override;
};
