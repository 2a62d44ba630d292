/*
 * ReportServer runs a loopback TCP listener on a kernel-chosen port, and one acceptor thread turns
 * each accepted connection into a thread running Serve with the reply it was scripted to get.
 * Serve reads one frame until the client shuts its sending side, decodes it, appends its events to
 * the shared ledger, then acts out the reply kind and records an Exchange. Every blocking wait
 * also polls the read end of the stop pipe, so one byte written by Stop wakes the acceptor and
 * every connection at once. All shared state sits under mutex_, and changed_ is notified after
 * each ledger or exchange change so the Wait methods can return.
 */
#include "tools/report_server/report_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tools/report_server/reply_builder.h"

namespace report_server {

namespace {

// Loops because send may take only part of the buffer. MSG_NOSIGNAL makes a write to a closed peer
// fail with an error instead of raising SIGPIPE, so the caller just sees false; a zero-byte send
// also counts as failure.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

const char* KindName(ReplyKind kind) {
  switch (kind) {
    case ReplyKind::kEmpty: return "empty";
    case ReplyKind::kResult: return "result";
    case ReplyKind::kRefuse: return "refuse";
    case ReplyKind::kStall: return "stall";
    case ReplyKind::kGarbage: return "garbage";
    case ReplyKind::kSlow: return "slow";
    case ReplyKind::kTrickle: return "trickle";
  }
  return "?";
}

}  // namespace

void PrintTo(const LedgerEvent& event, std::ostream* os) {
  *os << "{log_id " << event.log_id << ", " << event.event.event_code << ", report_count "
      << event.event.Param("report_count") << "}";
}

// Prints the result code only for the two kinds whose reply frame carries one.
void PrintTo(const Exchange& exchange, std::ostream* os) {
  *os << "{" << exchange.frame.size() << " bytes in, " << exchange.events << " events, reply "
      << KindName(exchange.reply.kind);
  if (exchange.reply.kind == ReplyKind::kResult || exchange.reply.kind == ReplyKind::kSlow)
    *os << " " << exchange.reply.result;
  *os << (exchange.reply_sent ? " sent" : " not sent");
  if (exchange.client_gave_up) *os << ", client gave up";
  if (!exchange.error.empty()) *os << ", error: " << exchange.error;
  *os << "}";
}

// default_reply_ can read options_ here because options_ is declared first and is therefore
// already moved in.
ReportServer::ReportServer(Options options) : options_(std::move(options)), default_reply_(options_.default_reply) {
  // The pipe is made before the socket so that the failure path below can close both ends
  // unconditionally.
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel for a free port, and getsockname then reads back the one it picked.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is copied out before close, which could overwrite it.
    const std::string why = std::strerror(errno);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
    throw std::runtime_error("report server cannot listen: " + why);
  }
  port_ = ntohs(addr.sin_port);
  // The acceptor starts last, so a throw above never leaves a thread running.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ReportServer::~ReportServer() { Stop(); }

void ReportServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second Stop (for instance the destructor after an explicit call) returns here and never
    // closes the descriptors twice.
    if (stopped_) return;
    stopped_ = true;
  }
  const char byte = 1;
  // The byte is never read back, so the pipe stays readable and every later poll on it returns at
  // once.
  [[maybe_unused]] const ssize_t n = ::write(stop_pipe_[1], &byte, 1);  // stays readable for every poller
  // The acceptor is joined before connections_ is swapped out, so no new connection thread can be
  // added after the swap.
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections.swap(connections_);
  }
  // Joined without the lock because each Serve takes mutex_ to record its exchange.
  for (auto& t : connections) t.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
  changed_.notify_all();
}

void ReportServer::SetDefaultReply(Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_reply_ = reply;
}

void ReportServer::QueueReplies(const std::vector<Reply>& replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_.insert(queued_.end(), replies.begin(), replies.end());
}

std::vector<LedgerEvent> ReportServer::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::optional<LedgerEvent> ReportServer::EventByLogId(std::string_view log_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& e : events_)
    if (e.log_id == log_id) return e;
  return std::nullopt;
}

std::vector<Exchange> ReportServer::Exchanges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exchanges_;
}

// Returns true as soon as the ledger holds at least `count` events, false if the timeout passes
// first.
bool ReportServer::WaitForEvents(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

bool ReportServer::WaitForExchanges(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return exchanges_.size() >= count; });
}

void ReportServer::AcceptLoop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop check comes before accept, so stopping wins even when a connection is waiting.
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The lock is held while the reply is chosen and the thread is pushed, so queued replies go to
    // connections in accept order.
    std::lock_guard<std::mutex> lock(mutex_);
    Reply reply = default_reply_;
    if (!queued_.empty()) {
      reply = queued_.front();
      queued_.pop_front();
    }
    connections_.emplace_back([this, fd, reply] { Serve(fd, reply); });
  }
}

// The deadline covers the whole frame and is rechecked on each pass; with a 10000 ms timeout and
// 4000 ms spent, the next poll waits at most 6000 ms.
bool ReportServer::ReadFrame(int fd, std::string* frame, std::string* error) const {
  const auto deadline = std::chrono::steady_clock::now() + options_.read_timeout;
  char buf[16384];
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      *error = "no end of frame within " + std::to_string(options_.read_timeout.count()) + " ms";
      return false;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // A poll error is handled as if the server were stopping.
    if (ready < 0 || fds[1].revents != 0) {
      *error = "server stopped while reading";
      return false;
    }
    // Nothing arrived before the poll timed out; the loop goes back to the deadline check, which
    // ends the read.
    if (ready == 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("receive failed: ") + std::strerror(errno);
      return false;
    }
    // A zero-byte recv is the client's orderly shutdown and marks the end of the frame, which may
    // be empty.
    if (n == 0) return true;
    frame->append(buf, static_cast<std::size_t>(n));
    // Checked after each append, so a frame is rejected as soon as it grows past the limit.
    if (frame->size() > options_.max_frame_bytes) {
      *error = "frame larger than " + std::to_string(options_.max_frame_bytes) + " bytes";
      return false;
    }
  }
}

bool ReportServer::WaitOrStop(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd stop{stop_pipe_[0], POLLIN, 0};
    const int ready = ::poll(&stop, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // Any poll result other than a timeout, including an error, counts as stop.
    return ready != 0;
  }
}

void ReportServer::Serve(int fd, Reply reply) {
  Exchange exchange;
  exchange.reply = reply;
  std::string session_key;
  std::vector<LedgerEvent> events;
  // SO_LINGER with a zero linger time makes close send a reset, before any byte is read.
  if (reply.kind == ReplyKind::kRefuse) {
    const linger reset{1, 0};  // close sends a reset instead of an orderly end
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    exchange.error = "refused";
    {
      std::lock_guard<std::mutex> lock(mutex_);
      exchanges_.push_back(std::move(exchange));
    }
    changed_.notify_all();
    return;
  }
  // If reading or decoding fails, the bytes and the error stay in the exchange and no events are
  // recorded.
  if (ReadFrame(fd, &exchange.frame, &exchange.error)) {
    try {
      DecodedPacket packet = DecodeRequestFrame(exchange.frame, options_.private_key_pem);
      session_key = packet.session_key;
      for (auto& e : packet.events) {
        // The elements of a braced list are evaluated left to right, so log_id is read from `e`
        // before `e` is moved.
        LedgerEvent entry{e.Param("log_id"), std::move(e), packet.app_key, packet.sdk_version, packet.platform,
                          packet.header};
        events.push_back(std::move(entry));
      }
    } catch (const std::exception& e) {
      exchange.error = e.what();
    }
  }
  exchange.events = events.size();
  // The ledger holds the events before any reply leaves, so a client that has
  // its reply finds them there.
  for (const auto& e : events)
    if (options_.on_event) options_.on_event(e);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.insert(events_.end(), events.begin(), events.end());
  }
  changed_.notify_all();

  switch (reply.kind) {
    case ReplyKind::kEmpty:
      break;
    case ReplyKind::kResult:
      // A reply frame is encrypted with the request's session key, so when decoding failed nothing
      // is sent.
      if (!session_key.empty()) exchange.reply_sent = SendAll(fd, BuildReplyFrame(reply.result, session_key));
      break;
    case ReplyKind::kRefuse:
      break;
    case ReplyKind::kStall:
      // Holds the connection open for read_timeout or until stop, then falls through to close.
      WaitOrStop(options_.read_timeout);
      break;
    case ReplyKind::kGarbage:
      exchange.reply_sent = SendAll(fd, reply.bytes);
      break;
    case ReplyKind::kSlow:
      // The reply goes out only if the delay ran out before a stop.
      if (!WaitOrStop(reply.delay) && !session_key.empty()) {
        exchange.reply_sent = SendAll(fd, BuildReplyFrame(reply.result, session_key));
      }
      break;
    case ReplyKind::kTrickle: {
      // With no scripted bytes, a single fixed byte is repeated.
      const std::string bytes = reply.bytes.empty() ? std::string(1, '\x5A') : reply.bytes;
      // A client that closed resets the connection, and a later byte fails to go.
      for (std::size_t i = 0;; i = (i + 1) % bytes.size()) {
        if (!SendAll(fd, std::string_view(bytes).substr(i, 1))) {
          exchange.client_gave_up = true;
          break;
        }
        exchange.reply_sent = true;
        // Stop is the only way out other than a failed send.
        if (WaitOrStop(reply.delay)) break;
      }
      break;
    }
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    exchanges_.push_back(std::move(exchange));
  }
  changed_.notify_all();
}

}  // namespace report_server
