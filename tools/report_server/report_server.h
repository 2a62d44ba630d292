// The report-server stand-in: a real TCP peer on 127.0.0.1 (ephemeral port)
// that takes one frame per connection after the client has shut its sending
// side, decodes it completely (RSA, OpenSSL's AES, gzip, every event), keeps a
// ledger of the events, and answers as scripted. Connections run on threads
// of their own; every accessor is safe from any thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/report_server/packet_decoder.h"
#include "tools/report_server/reply_script.h"

namespace report_server {

struct LedgerEvent {
  std::string log_id;  // the event's "log_id" parameter, empty when it has none
  DecodedEvent event;
  std::string app_key;
  std::string sdk_version;
  std::string platform;
  Pairs header;
};

// One connection as the server saw it.
struct Exchange {
  std::string frame;         // every byte received
  std::string error;         // why the frame did not decode; empty when it did
  std::size_t events = 0;    // events decoded from it
  Reply reply;               // what the script said
  bool reply_sent = false;   // a reply (frame or scripted bytes) went out
  bool client_gave_up = false;  // a trickled byte found the connection closed by the client
};

// One line each, for test failures that list what the server saw.
void PrintTo(const LedgerEvent& event, std::ostream* os);
void PrintTo(const Exchange& exchange, std::ostream* os);

class ReportServer {
 public:
  struct Options {
    std::string private_key_pem;
    Reply default_reply = Reply::Empty();
    std::chrono::milliseconds read_timeout{10000};  // a client that never shuts its side
    std::size_t max_frame_bytes = 1u << 20;
    std::function<void(const LedgerEvent&)> on_event;  // called on the connection's thread
  };

  // Listens at once; throws std::runtime_error when it cannot.
  explicit ReportServer(Options options);
  ~ReportServer();
  ReportServer(const ReportServer&) = delete;
  ReportServer& operator=(const ReportServer&) = delete;

  std::uint16_t Port() const { return port_; }

  // The reply for connections with no queued reply.
  void SetDefaultReply(Reply reply);
  // Replies for the next connections, one each, in accept order.
  void QueueReplies(const std::vector<Reply>& replies);

  std::vector<LedgerEvent> Events() const;
  std::optional<LedgerEvent> EventByLogId(std::string_view log_id) const;
  std::vector<Exchange> Exchanges() const;
  bool WaitForEvents(std::size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForExchanges(std::size_t count, std::chrono::milliseconds timeout) const;

  // Stops accepting, ends open connections and joins every thread.
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd, Reply reply);
  // Reads until the client shuts its side; false with `error` set otherwise.
  bool ReadFrame(int fd, std::string* frame, std::string* error) const;
  // Waits `limit`; true when the server stops first.
  bool WaitOrStop(std::chrono::milliseconds limit) const;
  void Record(Exchange exchange, std::vector<LedgerEvent> events);

  Options options_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopped_ = false;
  Reply default_reply_;
  std::deque<Reply> queued_;
  std::vector<LedgerEvent> events_;
  std::vector<Exchange> exchanges_;
  std::vector<std::thread> connections_;
};

}  // namespace report_server
