/*
 * Maps Winsock calls onto host TCP sockets. One process-wide table, guarded by a single mutex,
 * counts WSAStartup calls and maps each SOCKET (the host fd itself) to a small state: blocking
 * mode, how far its connect got, a stored connect error and whether sending was shut. Socket calls
 * look their socket up under the lock, usually copy its state, and make slow host calls with the
 * lock released. Host errno values become WSA codes through WsaFromErrno and are reported through
 * the last error. gethostbyname hands out addresses in kNameNet for names in the machine's name
 * table, and connect maps them back through Destination.
 */
#include "platform/win/winsock.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/internal/host_socket.h"
#include "platform/machine.h"
#include "platform/network.h"
#include "platform/win/error.h"

namespace win {
namespace {

namespace hs = platform::host_socket;

// kFailed marks a non-blocking connect whose error sits in connect_error; select then reports that
// socket only in the exception set and stops polling it.
enum class Link { kNone, kConnecting, kConnected, kFailed };

struct SocketState {
  int fd = -1;
  bool non_blocking = false;
  Link link = Link::kNone;
  int connect_error = 0;  // WSA code of a failed connect, for SO_ERROR
  // Set by shutdown with SD_SEND or SD_BOTH; Transfer then refuses sends with WSAESHUTDOWN.
  bool send_shut = false;
};

// Addresses that stand for names of the machine's name table.
constexpr ULONG kNameNet = (127u << 24) | (77u << 16);

// startups is the number of successful WSAStartup calls minus WSACleanup calls. The two name maps
// are inverses of each other, and gethostbyname fills both together.
struct Table {
  std::mutex mutex;
  int startups = 0;
  std::map<SOCKET, SocketState> sockets;
  std::map<std::string, ULONG> address_of_name;  // host order
  std::map<ULONG, std::string> name_of_address;
};

Table& Sockets() {
  static auto* t = new Table;  // never destroyed: pool threads may still close sockets at exit
  return *t;
}

// Stores the WSA code as the last error, which WSAGetLastError reads back, and returns
// SOCKET_ERROR so a caller can write return Fail(code). Callers that return a SOCKET or a hostent*
// ignore the returned value.
int Fail(int code) {
  SetLastError(static_cast<DWORD>(code));
  return SOCKET_ERROR;
}

// non_blocking decides how EAGAIN and EINPROGRESS are reported. On a non-blocking socket they are
// WSAEWOULDBLOCK; on a blocking one they become WSAETIMEDOUT, which is how a send or receive
// time-out is reported. Any errno not listed becomes WSAENETDOWN.
int WsaFromErrno(int e, bool non_blocking) {
  switch (e) {
    case EAGAIN:
    case EINPROGRESS: return non_blocking ? WSAEWOULDBLOCK : WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ENOTCONN: return WSAENOTCONN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ENETUNREACH: return WSAENETUNREACH;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case EISCONN: return WSAEISCONN;
    case EALREADY: return WSAEALREADY;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EINVAL: return WSAEINVAL;
    case EFAULT: return WSAEFAULT;
    case EINTR: return WSAEINTR;
    default: return WSAENETDOWN;
  }
}

// The call's socket, or a WSA error. The table's lock is held by the caller.
int Lookup(Table& t, SOCKET s, SocketState** state) {
  // The start-up count is checked first, so a socket still in the table after WSACleanup brought
  // the count to zero gets WSANOTINITIALISED. The pointer handed out points into the map and is
  // usable only while the lock is held.
  if (t.startups == 0) return WSANOTINITIALISED;
  const auto it = t.sockets.find(s);
  if (it == t.sockets.end()) return WSAENOTSOCK;
  *state = &it->second;
  return 0;
}

// A copy of the socket's state taken under the table's lock; 0 or a WSA error.
int StateOf(SOCKET s, SocketState* copy) {
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mutex);
  SocketState* st = nullptr;
  if (const int e = Lookup(t, s, &st); e != 0) return e;
  *copy = *st;
  return 0;
}

// A missing "winsock" object, or a startup_error that is missing or not an integer, gives 0,
// meaning start-up succeeds.
int StartupError() {
  const auto& d = platform::Machine::Current().Description();
  const auto it = d.find("winsock");
  if (it == d.end() || !it->is_object()) return 0;
  const auto v = it->find("startup_error");
  return v != it->end() && v->is_number_integer() ? v->get<int>() : 0;
}

// Matching is case-sensitive and needs the name followed by a colon: "api" matches the entry
// "api:443" but not "api2:443".
bool NameTableHas(const std::string& name) {
  const std::string prefix = name + ":";
  for (const auto& entry : platform::ConnectToEntries())
    if (entry.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

std::string DottedText(ULONG host_order) {
  return std::to_string(host_order >> 24) + "." + std::to_string((host_order >> 16) & 0xFF) + "." +
         std::to_string((host_order >> 8) & 0xFF) + "." + std::to_string(host_order & 0xFF);
}

// Where a connection to the address and port really goes (network order);
// false when the destination has no address.
bool Destination(ULONG address_be, std::uint16_t port_be, ULONG* to_address_be, std::uint16_t* to_port_be) {
  // An address that gethostbyname assigned maps back to its name, and any other address goes in as
  // dotted text; both go through ResolveEndpoint with the port in host order.
  const ULONG host_order = ntohl(address_be);
  std::string name;
  {
    Table& t = Sockets();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.name_of_address.find(host_order);
    name = it != t.name_of_address.end() ? it->second : DottedText(host_order);
  }
  const platform::Endpoint to = platform::ResolveEndpoint(name, ntohs(port_be));
  std::uint32_t resolved = 0;
  // A result that is not dotted text is resolved on the host, and its first address is used.
  if (!hs::ParseV4(to.host, &resolved)) {
    const auto all = hs::ResolveV4(to.host);
    if (all.empty()) return false;
    resolved = all.front();
  }
  *to_address_be = resolved;
  *to_port_be = htons(to.port);
  return true;
}

// Owns everything the returned hostent points at. list holds pointers into addresses plus a null
// terminator, and no_aliases is an empty, null-terminated alias list.
struct HostEntry {
  std::string name;
  std::vector<std::array<char, 4>> addresses;
  std::vector<char*> list;
  char* no_aliases[1] = {nullptr};
  hostent entry{};
};

}  // namespace

int WSAStartup(WORD version_requested, WSADATA* data) {
  if (data == nullptr) return WSAEFAULT;
  // The low byte is the major version: 0x0202 asks for 2.2, 0x0101 is kept as 1.1, and 0x0302
  // (2.3) is capped at 2.2.
  const BYTE major = static_cast<BYTE>(version_requested & 0xFF);
  const BYTE minor = static_cast<BYTE>(version_requested >> 8);
  std::memset(data, 0, sizeof *data);
  data->wHighVersion = MAKEWORD(2, 2);
  // Unlike the other calls, errors here are returned rather than set as the last error, and data
  // is filled in even when start-up then fails.
  if (major < 1) return WSAVERNOTSUPPORTED;
  data->wVersion = (major > 2 || (major == 2 && minor > 2)) ? MAKEWORD(2, 2) : version_requested;
  std::strcpy(data->szDescription, "WinSock 2.0");
  std::strcpy(data->szSystemStatus, "Running");
  if (const int e = StartupError(); e != 0) return e;
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Only a successful start-up is counted, so a failed one needs no WSACleanup.
  ++t.startups;
  return 0;
}

int WSACleanup() {
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Sockets stay in the table after clean-up; lookups simply fail with WSANOTINITIALISED until the
  // next start-up.
  if (t.startups == 0) return Fail(WSANOTINITIALISED);
  --t.startups;
  return 0;
}

int WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }

SOCKET socket(int af, int type, int protocol) {
  Table& t = Sockets();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    // The lock is released before the host socket is opened, which may take time.
    if (t.startups == 0) return static_cast<SOCKET>(Fail(WSANOTINITIALISED));
  }
  if (af != AF_INET) return static_cast<SOCKET>(Fail(WSAEAFNOSUPPORT));
  if (type != SOCK_STREAM) return static_cast<SOCKET>(Fail(WSAESOCKTNOSUPPORT));
  if (protocol != 0 && protocol != IPPROTO_TCP) return static_cast<SOCKET>(Fail(WSAEPROTONOSUPPORT));
  int error = 0;
  const int fd = hs::OpenTcp(&error);
  if (fd < 0) {
    // Fail yields SOCKET_ERROR, and -1 cast to SOCKET equals INVALID_SOCKET, so the early returns
    // above also give INVALID_SOCKET.
    Fail(WsaFromErrno(error, false));
    return INVALID_SOCKET;
  }
  const SOCKET s = static_cast<SOCKET>(fd);
  std::lock_guard<std::mutex> lock(t.mutex);
  // Assignment rather than insertion, so a host fd that is reused after closesocket starts with
  // fresh state.
  t.sockets[s] = SocketState{fd};
  return s;
}

int setsockopt(SOCKET s, int level, int name, const char* value, int length) {
  SocketState st;
  if (const int e = StateOf(s, &st); e != 0) return Fail(e);
  const int fd = st.fd;
  if (level != SOL_SOCKET) return Fail(WSAEINVAL);
  // The value is read as a 4-byte DWORD. This check comes before the option-name check, so an
  // unknown option with a short buffer gives WSAEFAULT.
  if (value == nullptr || length < 4) return Fail(WSAEFAULT);
  std::uint32_t v = 0;
  std::memcpy(&v, value, sizeof v);
  int e = 0;
  switch (name) {
    case SO_SNDBUF:
    case SO_RCVBUF: e = hs::SetBufferSize(fd, name == SO_SNDBUF, static_cast<int>(v)); break;
    case SO_SNDTIMEO:
    case SO_RCVTIMEO: e = hs::SetTimeout(fd, name == SO_SNDTIMEO, v); break;
    default: return Fail(WSAENOPROTOOPT);
  }
  return e == 0 ? 0 : Fail(WsaFromErrno(e, false));
}

int getsockopt(SOCKET s, int level, int name, char* value, int* length) {
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mutex);
  SocketState* st = nullptr;
  if (const int e = Lookup(t, s, &st); e != 0) return Fail(e);
  if (level != SOL_SOCKET || name != SO_ERROR) return Fail(WSAENOPROTOOPT);
  if (value == nullptr || length == nullptr || *length < 4) return Fail(WSAEFAULT);
  int error = st->connect_error;
  // A stored connect error takes precedence; otherwise any error pending on the host socket is
  // read and mapped with the socket's blocking mode.
  if (error == 0 && st->link != Link::kFailed) {
    const int host = hs::TakePendingError(st->fd);
    error = host == 0 ? 0 : WsaFromErrno(host, st->non_blocking);
  }
  std::memcpy(value, &error, sizeof error);
  *length = sizeof error;
  return 0;
}

int ioctlsocket(SOCKET s, long command, ULONG* argument) {
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mutex);
  SocketState* st = nullptr;
  if (const int e = Lookup(t, s, &st); e != 0) return Fail(e);
  if (command != FIONBIO) return Fail(WSAEINVAL);
  if (argument == nullptr) return Fail(WSAEFAULT);
  const bool on = *argument != 0;
  if (const int e = hs::SetNonBlocking(st->fd, on); e != 0) return Fail(WsaFromErrno(e, false));
  // Changed only after the host call succeeds, so the flag always matches the host fd.
  st->non_blocking = on;
  return 0;
}

int connect(SOCKET s, const sockaddr* name, int length) {
  Table& t = Sockets();
  SocketState now;
  if (const int e = StateOf(s, &now); e != 0) return Fail(e);
  // These state checks come before the address is checked, so a second connect on a connecting
  // socket gives WSAEALREADY even with a bad address.
  if (now.link == Link::kConnecting) return Fail(WSAEALREADY);
  if (now.link == Link::kConnected) return Fail(WSAEISCONN);
  const int fd = now.fd;
  const bool non_blocking = now.non_blocking;
  if (name == nullptr || length < static_cast<int>(sizeof(sockaddr_in))) return Fail(WSAEFAULT);
  sockaddr_in to{};
  std::memcpy(&to, name, sizeof to);
  if (to.sin_family != AF_INET) return Fail(WSAEAFNOSUPPORT);
  if (to.sin_addr.s_addr == 0 || to.sin_port == 0) return Fail(WSAEADDRNOTAVAIL);

  ULONG address = 0;
  std::uint16_t port = 0;
  int error = 0;
  if (!Destination(to.sin_addr.s_addr, to.sin_port, &address, &port)) {
    error = WSAEHOSTUNREACH;
  } else if (const int e = hs::ConnectV4(fd, address, port); e != 0 && e != EINPROGRESS) {
    error = WsaFromErrno(e, false);
  } else {
    std::lock_guard<std::mutex> lock(t.mutex);
    SocketState* st = nullptr;
    // The socket is looked up again because it may have been closed while the lock was released;
    // the result is returned either way.
    if (Lookup(t, s, &st) == 0) st->link = e == 0 ? Link::kConnected : Link::kConnecting;
    return e == 0 ? 0 : Fail(WSAEWOULDBLOCK);
  }
  // A non-blocking connect reports its failure later, through select.
  std::lock_guard<std::mutex> lock(t.mutex);
  SocketState* st = nullptr;
  if (Lookup(t, s, &st) == 0 && non_blocking) {
    st->link = Link::kFailed;
    st->connect_error = error;
    return Fail(WSAEWOULDBLOCK);
  }
  // A blocking connect that fails leaves the link unchanged, so connect can be retried.
  return Fail(error);
}

// Gathers each socket once, with flags for the sets it appears in, and checks them all before
// waiting. Each round rebuilds the poll list under the lock, because the sockets' state can change
// between rounds.
int select(int, fd_set* read_set, fd_set* write_set, fd_set* except_set, const timeval* timeout) {
  struct Asked {
    SOCKET s;
    bool read, write, except;
  };
  std::vector<Asked> asked;
  auto add = [&](fd_set* set, int which) {
    if (set == nullptr) return;
    // At most kFdSetSize entries are read, even if fd_count is larger.
    for (UINT i = 0; i < set->fd_count && i < kFdSetSize; ++i) {
      const SOCKET s = set->fd_array[i];
      Asked* a = nullptr;
      for (auto& x : asked)
        if (x.s == s) a = &x;
      if (a == nullptr) a = &asked.emplace_back(Asked{s, false, false, false});
      (which == 0 ? a->read : which == 1 ? a->write : a->except) = true;
    }
  };
  add(read_set, 0);
  add(write_set, 1);
  add(except_set, 2);
  Table& t = Sockets();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.startups == 0) return Fail(WSANOTINITIALISED);
    // All sets null or empty gives WSAEINVAL.
    if (asked.empty()) return Fail(WSAEINVAL);
    for (const auto& a : asked)
      if (t.sockets.count(a.s) == 0) return Fail(WSAENOTSOCK);
  }
  using clock = std::chrono::steady_clock;
  const bool forever = timeout == nullptr;
  // With no time-out the deadline is never read.
  const auto deadline =
      clock::now() + (forever ? clock::duration::zero()
                              : std::chrono::seconds(timeout->tv_sec) + std::chrono::microseconds(timeout->tv_usec));

  std::vector<SOCKET> readable, writable, failed;
  while (true) {
    std::vector<hs::PollEntry> entries;
    std::vector<std::size_t> entry_of;  // index into `asked`
    {
      std::lock_guard<std::mutex> lock(t.mutex);
      for (std::size_t i = 0; i < asked.size(); ++i) {
        const auto it = t.sockets.find(asked[i].s);
        if (it == t.sockets.end()) return Fail(WSAENOTSOCK);
        const SocketState& st = it->second;
        if (st.link == Link::kFailed) {
          if (asked[i].except) failed.push_back(asked[i].s);
          continue;
        }
        hs::PollEntry e;
        e.fd = st.fd;
        e.want_read = asked[i].read;
        // A socket that never connected is not writable; a connecting one is
        // watched for the end of its connect.
        e.want_write = st.link == Link::kConnecting || (st.link == Link::kConnected && asked[i].write);
        // A socket asked about only for exceptions, and not connecting, is not polled; it can only
        // show up through the kFailed path.
        if (!e.want_read && !e.want_write) continue;
        entries.push_back(e);
        entry_of.push_back(i);
      }
    }
    // -1 waits forever. 0 reports an already failed connect at once. Otherwise the time left is
    // rounded up: a timeval of {0, 1500} waits 2 ms.
    int wait_ms = -1;
    if (!failed.empty()) {
      wait_ms = 0;
    } else if (!forever) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
      wait_ms = left > 0 ? static_cast<int>(left) : 0;
    }
    // Nothing to poll: with a time-out, the rest of it is slept away and 0 is returned.
    if (entries.empty()) {
      if (!failed.empty()) break;
      if (forever) return Fail(WSAEINVAL);  // nothing could ever become ready
      if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      break;
    }
    const int ready = hs::Poll(entries, wait_ms);
    // EINTR is not an error; the round ends with no results and the loop tries again until the
    // deadline.
    if (ready < 0 && -ready != EINTR) return Fail(WsaFromErrno(-ready, false));
    for (std::size_t k = 0; ready > 0 && k < entries.size(); ++k) {
      const hs::PollEntry& e = entries[k];
      const Asked& a = asked[entry_of[k]];
      // A writable or failed result on a connecting socket ends its connect. If no error is
      // pending it becomes connected; otherwise it is marked failed and reported only in the
      // exception set, never as writable or readable.
      if (e.want_write && (e.writable || e.failed)) {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.sockets.find(a.s);
        if (it != t.sockets.end() && it->second.link == Link::kConnecting) {
          const int host = hs::TakePendingError(e.fd);
          if (host == 0) {
            it->second.link = Link::kConnected;
          } else {
            it->second.link = Link::kFailed;
            it->second.connect_error = WsaFromErrno(host, false);
            if (a.except) failed.push_back(a.s);
            continue;
          }
        }
        // Sockets polled only to finish their connect are not reported as writable unless the
        // caller asked.
        if (a.write && e.writable) writable.push_back(a.s);
      }
      if (a.read && e.readable) readable.push_back(a.s);
    }
    if (!readable.empty() || !writable.empty() || !failed.empty()) break;
    if (!forever && clock::now() >= deadline) break;
  }
  // Each given set is replaced by its ready sockets alone. A socket ready in two sets counts twice
  // in the result.
  auto keep = [](fd_set* set, const std::vector<SOCKET>& ready) {
    if (set == nullptr) return;
    fd_set out{};
    for (const SOCKET s : ready) WsaFdSet(s, &out);
    *set = out;
  };
  keep(read_set, readable);
  keep(write_set, writable);
  keep(except_set, failed);
  return static_cast<int>(readable.size() + writable.size() + failed.size());
}

namespace {

// send and recv: a connected socket and a usable buffer, then the host call.
int Transfer(SOCKET s, const char* buffer, int length, bool sending, char* into) {
  SocketState st;
  if (const int e = StateOf(s, &st); e != 0) return Fail(e);
  // A non-blocking connect stays kConnecting until select sees it finish, so sending or receiving
  // before that gives WSAENOTCONN.
  if (st.link != Link::kConnected) return Fail(WSAENOTCONN);
  if (sending && st.send_shut) return Fail(WSAESHUTDOWN);
  if (length < 0) return Fail(WSAEINVAL);
  // A null buffer is accepted when the length is 0.
  if ((sending ? buffer == nullptr : into == nullptr) && length > 0) return Fail(WSAEFAULT);
  const long n = sending ? hs::Send(st.fd, buffer, static_cast<std::size_t>(length))
                         : hs::Receive(st.fd, into, static_cast<std::size_t>(length));
  // The host returns a negative errno on failure; on a blocking socket a time-out maps to
  // WSAETIMEDOUT.
  return n >= 0 ? static_cast<int>(n) : Fail(WsaFromErrno(static_cast<int>(-n), st.non_blocking));
}

}  // namespace

int send(SOCKET s, const char* buffer, int length, int) { return Transfer(s, buffer, length, true, nullptr); }

int recv(SOCKET s, char* buffer, int length, int) { return Transfer(s, nullptr, length, false, buffer); }

int shutdown(SOCKET s, int how) {
  Table& t = Sockets();
  std::lock_guard<std::mutex> lock(t.mutex);
  SocketState* st = nullptr;
  if (const int e = Lookup(t, s, &st); e != 0) return Fail(e);
  if (how < SD_RECEIVE || how > SD_BOTH) return Fail(WSAEINVAL);
  if (st->link != Link::kConnected) return Fail(WSAENOTCONN);
  if (const int e = hs::Shutdown(st->fd, how); e != 0) return Fail(WsaFromErrno(e, st->non_blocking));
  // Only the send side is recorded; Transfer checks it before sending.
  if (how != SD_RECEIVE) st->send_shut = true;
  return 0;
}

int closesocket(SOCKET s) {
  Table& t = Sockets();
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    SocketState* st = nullptr;
    if (const int e = Lookup(t, s, &st); e != 0) return Fail(e);
    fd = st->fd;
    // The entry is erased under the lock before the host close, so any later lookup of s,
    // including a select waiting on it, gets WSAENOTSOCK.
    t.sockets.erase(s);
  }
  hs::Close(fd);
  return 0;
}

hostent* gethostbyname(const char* name) {
  Table& t = Sockets();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.startups == 0) {
      Fail(WSANOTINITIALISED);
      return nullptr;
    }
  }
  if (name == nullptr) {
    Fail(WSAEFAULT);
    return nullptr;
  }
  const std::string text = name;
  std::vector<std::uint32_t> addresses;  // network order
  std::uint32_t dotted = 0;
  // The address parsed from dotted text is already in network order.
  if (hs::ParseV4(text, &dotted)) {
    addresses.push_back(dotted);
  } else if (!text.empty() && NameTableHas(text)) {
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.address_of_name.find(text);
    if (it == t.address_of_name.end()) {
      const ULONG a = kNameNet + 1 + static_cast<ULONG>(t.address_of_name.size());
      it = t.address_of_name.emplace(text, a).first;
      t.name_of_address[a] = text;
    }
    addresses.push_back(htonl(it->second));
  } else if (!text.empty()) {
    addresses = hs::ResolveV4(text);
  }
  // An empty name matches none of the branches above and ends here with WSAHOST_NOT_FOUND.
  if (addresses.empty()) {
    Fail(WSAHOST_NOT_FOUND);
    return nullptr;
  }
  thread_local HostEntry h;
  h.name = text;
  h.addresses.clear();
  for (const std::uint32_t a : addresses) {
    std::array<char, 4> bytes;
    std::memcpy(bytes.data(), &a, 4);
    h.addresses.push_back(bytes);
  }
  h.list.clear();
  // list is built only after addresses is complete, because growing addresses would move the bytes
  // it points at.
  for (auto& a : h.addresses) h.list.push_back(a.data());
  h.list.push_back(nullptr);
  h.entry.h_name = h.name.data();
  h.entry.h_aliases = h.no_aliases;
  h.entry.h_addrtype = AF_INET;
  h.entry.h_length = 4;
  h.entry.h_addr_list = h.list.data();
  return &h.entry;
}

}  // namespace win
