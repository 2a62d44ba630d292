/*
 * Runs one non-blocking TCP connection, optionally under an OpenSSL client session, and turns
 * every blocking step into a poll bounded by a deadline taken once per call. Connect has to
 * succeed first. StartTls then puts TLS on the same descriptor, and from then on WriteAll and
 * ReadSome use SSL_write and SSL_read instead of send and recv. Close frees the SSL object before
 * closing the socket; the destructor and the start of Connect both call it. TLS contexts are
 * cached for the whole process and keyed by a hash of the trusted CA text.
 */
#include "platform/winhttp/stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/network.h"
#include "platform/winhttp/winhttp.h"

namespace platform::winhttp {
namespace {

// Uses a steady clock so that changes to the system time do not move deadlines.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Both 0 and 0xFFFFFFFF become -1, which WaitFor takes as "wait without limit". Any other value
// becomes an absolute time; for example, now 1000 plus 30000 gives 31000.
std::int64_t Deadline(win::DWORD timeout_ms) {
  if (timeout_ms == 0 || timeout_ms == 0xFFFFFFFFu) return -1;
  return NowMs() + timeout_ms;
}

// One TLS context per set of trusted CAs; rebuilt when the machine's CAs
// change. The caller gets its own reference.
SSL_CTX* AcquireClientContext() {
  // These statics are shared by every thread and are guarded by `mutex`. The CA text and its hash
  // are computed before the lock is taken.
  static std::mutex mutex;
  static SSL_CTX* ctx = nullptr;
  static std::size_t ctx_key = 0;
  const std::string& pem = TrustedCaPem();
  const std::size_t key = std::hash<std::string>{}(pem);
  std::lock_guard<std::mutex> lock(mutex);
  // The cache keeps its own reference, and the caller gets one more that it must release with
  // SSL_CTX_free.
  if (ctx != nullptr && key == ctx_key) {
    SSL_CTX_up_ref(ctx);
    return ctx;
  }
  SSL_CTX* fresh = SSL_CTX_new(TLS_client_method());
  if (fresh == nullptr) return nullptr;
  // TLS 1.2 is the minimum version. SSL_VERIFY_PEER with no callback makes the handshake fail when
  // the chain does not lead to one of the loaded CAs.
  SSL_CTX_set_min_proto_version(fresh, TLS1_2_VERSION);
  SSL_CTX_set_verify(fresh, SSL_VERIFY_PEER, nullptr);
  // A peer that closes without a TLS close ends the stream like a plain close;
  // the HTTP framing decides whether the body was complete.
  SSL_CTX_set_options(fresh, SSL_OP_IGNORE_UNEXPECTED_EOF);
  X509_STORE* store = SSL_CTX_get_cert_store(fresh);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  // Reads certificates until the buffer is exhausted. That final failed read leaves an entry on
  // the OpenSSL error queue, which the ERR_clear_error after the loop removes before later
  // SSL_get_error calls read the queue.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);  // duplicates are refused harmlessly
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();
  // Drops only the cache's reference to the old context.
  if (ctx != nullptr) SSL_CTX_free(ctx);  // open connections hold their own reference
  ctx = fresh;
  ctx_key = key;
  // One reference stays with the cache and one is returned.
  SSL_CTX_up_ref(ctx);
  return ctx;
}

// Chooses between certificate checks by IP address and checks by host name with SNI; a host counts
// as an IP literal when it parses as IPv4 or IPv6.
bool IsIpLiteral(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

Stream::~Stream() { Close(); }

void Stream::Close() {
  if (ssl_ != nullptr) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// Recomputes the time left on every pass, so retries after EINTR never extend the deadline. A
// deadline of -1 polls without limit.
bool Stream::WaitFor(bool write, std::int64_t deadline_ms) const {
  for (;;) {
    int wait = -1;
    if (deadline_ms >= 0) {
      const std::int64_t left = deadline_ms - NowMs();
      if (left <= 0) return false;
      wait = static_cast<int>(left);
    }
    pollfd p{fd_, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    const int r = ::poll(&p, 1, wait);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // let the next call report the error
  }
}

// Resolves the endpoint that ResolveEndpoint returns, then tries each address in order under one
// shared deadline. A refused address moves on to the next. A time-out ends the whole attempt with
// ERROR_WINHTTP_TIMEOUT and does not try further addresses. If every address fails, the result
// stays ERROR_WINHTTP_CANNOT_CONNECT.
win::DWORD Stream::Connect(const std::string& host, std::uint16_t port, win::DWORD timeout_ms) {
  Close();
  const Endpoint to = ResolveEndpoint(host, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(to.host.c_str(), std::to_string(to.port).c_str(), &hints, &list) != 0 || list == nullptr)
    return win::ERROR_WINHTTP_NAME_NOT_RESOLVED;
  const std::int64_t deadline = Deadline(timeout_ms);
  win::DWORD result = win::ERROR_WINHTTP_CANNOT_CONNECT;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    // The socket is non-blocking so that connect returns EINPROGRESS and the wait can keep to the
    // deadline.
    fd_ = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd_ < 0) continue;
    int rc = ::connect(fd_, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      if (!WaitFor(true, deadline)) {
        result = win::ERROR_WINHTTP_TIMEOUT;
        Close();
        break;
      }
      // SO_ERROR reports the outcome of the connect that was in progress; zero means it succeeded.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err == 0 ? 0 : -1;
    }
    if (rc == 0) {
      int one = 1;
      ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      result = 0;
      break;
    }
    Close();
  }
  ::freeaddrinfo(list);
  return result;
}

// The handshake loop waits for whichever direction OpenSSL asks for. The certificate is checked
// against `host`, the target rather than any proxy. A handshake failure clears the error queue and
// reports ERROR_WINHTTP_SECURE_FAILURE.
win::DWORD Stream::StartTls(const std::string& host, win::DWORD timeout_ms) {
  SSL_CTX* ctx = AcquireClientContext();
  if (ctx == nullptr) return win::ERROR_WINHTTP_SECURE_FAILURE;
  ssl_ = SSL_new(ctx);
  SSL_CTX_free(ctx);  // the connection holds its own reference
  if (ssl_ == nullptr) return win::ERROR_WINHTTP_SECURE_FAILURE;
  SSL_set_fd(ssl_, fd_);
  if (IsIpLiteral(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    SSL_set1_host(ssl_, host.c_str());
  }
  const std::int64_t deadline = Deadline(timeout_ms);
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_connect(ssl_);
    if (rc == 1) break;
    const int e = SSL_get_error(ssl_, rc);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (!WaitFor(e == SSL_ERROR_WANT_WRITE, deadline)) return win::ERROR_WINHTTP_TIMEOUT;
      continue;
    }
    ERR_clear_error();
    return win::ERROR_WINHTTP_SECURE_FAILURE;
  }
  // Success also requires that the verification result recorded for the peer chain is X509_V_OK.
  return SSL_get_verify_result(ssl_) == X509_V_OK ? 0 : win::ERROR_WINHTTP_SECURE_FAILURE;
}

// Loops until every byte is written. Each SSL_write is capped at 2^30 bytes so the length fits in
// an int. MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
// SIGPIPE. A send that returns 0 is reported as a connection error.
win::DWORD Stream::WriteAll(const void* data, std::size_t size, win::DWORD timeout_ms) {
  if (fd_ < 0) return win::ERROR_WINHTTP_CONNECTION_ERROR;
  const auto* p = static_cast<const char*>(data);
  const std::int64_t deadline = Deadline(timeout_ms);
  while (size > 0) {
    if (ssl_ != nullptr) {
      ERR_clear_error();
      const int n = SSL_write(ssl_, p, static_cast<int>(size > (1u << 30) ? (1u << 30) : size));
      if (n > 0) {
        p += n;
        size -= static_cast<std::size_t>(n);
        continue;
      }
      const int e = SSL_get_error(ssl_, n);
      // TLS can need to read in the middle of a write, so the wait direction follows the error
      // OpenSSL returns, not the operation being performed.
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (!WaitFor(e == SSL_ERROR_WANT_WRITE, deadline)) return win::ERROR_WINHTTP_TIMEOUT;
        continue;
      }
      ERR_clear_error();
      return win::ERROR_WINHTTP_CONNECTION_ERROR;
    }
    const ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (!WaitFor(true, deadline)) return win::ERROR_WINHTTP_TIMEOUT;
      continue;
    }
    return win::ERROR_WINHTTP_CONNECTION_ERROR;
  }
  return 0;
}

// Returns as soon as any bytes arrive. A result of 0 with `got` 0 marks the end of the stream:
// SSL_ERROR_ZERO_RETURN under TLS, or recv returning 0 on a plain socket. Reads are capped at 2^30
// bytes so the length fits in an int.
win::DWORD Stream::ReadSome(char* buffer, std::size_t capacity, std::size_t& got, win::DWORD timeout_ms) {
  got = 0;
  if (fd_ < 0) return win::ERROR_WINHTTP_CONNECTION_ERROR;
  const std::int64_t deadline = Deadline(timeout_ms);
  for (;;) {
    if (ssl_ != nullptr) {
      ERR_clear_error();
      const int n = SSL_read(ssl_, buffer, static_cast<int>(capacity > (1u << 30) ? (1u << 30) : capacity));
      if (n > 0) {
        got = static_cast<std::size_t>(n);
        return 0;
      }
      const int e = SSL_get_error(ssl_, n);
      if (e == SSL_ERROR_ZERO_RETURN) return 0;
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (!WaitFor(e == SSL_ERROR_WANT_WRITE, deadline)) return win::ERROR_WINHTTP_TIMEOUT;
        continue;
      }
      ERR_clear_error();
      return win::ERROR_WINHTTP_CONNECTION_ERROR;
    }
    const ssize_t n = ::recv(fd_, buffer, capacity, 0);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      if (!WaitFor(false, deadline)) return win::ERROR_WINHTTP_TIMEOUT;
      continue;
    }
    return win::ERROR_WINHTTP_CONNECTION_ERROR;
  }
}

}  // namespace platform::winhttp
