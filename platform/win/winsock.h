// Winsock as the analytics uploader uses it: start-up and clean-up, IPv4 TCP
// sockets (socket options, non-blocking mode, connect, select, send,
// shutdown, recv, closesocket) and gethostbyname. Calls answer with Windows
// semantics and WSA error codes: a call before WSAStartup fails with
// WSANOTINITIALISED, a pending non-blocking connect with WSAEWOULDBLOCK, a
// failed one shows in select's exception set (never as writable), a receive
// time-out with WSAETIMEDOUT, and connecting to 0.0.0.0 with WSAEADDRNOTAVAIL.
//
// Names go through the machine's name table (platform/network.h): for a host
// that the table maps on any port, gethostbyname gives an address of its own
// in 127.77.0.0/16 that stands for the name, and connect sends it to the
// table's endpoint for the port asked. Other names resolve on the host.
//
// machine.json: "winsock": {"startup_error": 10091} makes WSAStartup fail
// with that code.
//
// The host's headers already own the names FD_SETSIZE, FD_ZERO, FD_SET and
// FD_ISSET (as macros), so their Windows forms here are kFdSetSize, WsaFdZero,
// WsaFdSet and WsaFdIsSet.
#pragma once
#include <cstdint>

#include "platform/win/types.h"

namespace win {

using SOCKET = std::uintptr_t;
constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
constexpr int SOCKET_ERROR = -1;

constexpr WORD MAKEWORD(BYTE low, BYTE high) { return static_cast<WORD>(low | (high << 8)); }

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[257];
  char szSystemStatus[129];
};

// Address families, socket types, protocols, option levels and names.
constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;
constexpr int IPPROTO_TCP = 6;
constexpr int SOL_SOCKET = 0xFFFF;
constexpr int SO_SNDBUF = 0x1001;
constexpr int SO_RCVBUF = 0x1002;
constexpr int SO_SNDTIMEO = 0x1005;  // DWORD milliseconds
constexpr int SO_RCVTIMEO = 0x1006;  // DWORD milliseconds
constexpr int SO_ERROR = 0x1007;
constexpr long FIONBIO = static_cast<long>(0x8004667Eu);
constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;

// WSA error codes.
constexpr int WSAEINTR = 10004;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_DATA = 11004;

struct in_addr {
  ULONG s_addr;  // network byte order
};
struct sockaddr {
  std::uint16_t sa_family;
  char sa_data[14];
};
struct sockaddr_in {
  std::int16_t sin_family;
  std::uint16_t sin_port;  // network byte order
  in_addr sin_addr;
  char sin_zero[8];
};
struct hostent {
  char* h_name;
  char** h_aliases;
  std::int16_t h_addrtype;
  std::int16_t h_length;
  char** h_addr_list;  // NULL-terminated; each entry h_length bytes, network order
};
struct timeval {
  LONG tv_sec;
  LONG tv_usec;
};

constexpr UINT kFdSetSize = 64;
struct fd_set {
  UINT fd_count;
  SOCKET fd_array[kFdSetSize];
};
inline void WsaFdZero(fd_set* set) { set->fd_count = 0; }
inline void WsaFdSet(SOCKET s, fd_set* set) {
  for (UINT i = 0; i < set->fd_count; ++i)
    if (set->fd_array[i] == s) return;
  if (set->fd_count < kFdSetSize) set->fd_array[set->fd_count++] = s;
}
inline bool WsaFdIsSet(SOCKET s, const fd_set* set) {
  for (UINT i = 0; i < set->fd_count; ++i)
    if (set->fd_array[i] == s) return true;
  return false;
}

constexpr std::uint16_t htons(std::uint16_t v) { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); }
constexpr std::uint16_t ntohs(std::uint16_t v) { return htons(v); }
constexpr ULONG htonl(ULONG v) {
  return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}
constexpr ULONG ntohl(ULONG v) { return htonl(v); }

// Returns 0 or the error code (it does not set the last error).
int WSAStartup(WORD version_requested, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

SOCKET socket(int af, int type, int protocol);
int setsockopt(SOCKET s, int level, int name, const char* value, int length);
int getsockopt(SOCKET s, int level, int name, char* value, int* length);
int ioctlsocket(SOCKET s, long command, ULONG* argument);
int connect(SOCKET s, const sockaddr* name, int length);
// `nfds` is ignored, as on Windows. The sets keep only the sockets that are
// ready; returns their number, 0 at the time-out, SOCKET_ERROR on failure.
int select(int nfds, fd_set* read_set, fd_set* write_set, fd_set* except_set, const timeval* timeout);
int send(SOCKET s, const char* buffer, int length, int flags);
int recv(SOCKET s, char* buffer, int length, int flags);
int shutdown(SOCKET s, int how);
int closesocket(SOCKET s);
// The entry lives in storage of the calling thread until its next call.
hostent* gethostbyname(const char* name);

}  // namespace win
