// Winsock over host sockets: start-up counting, names through the machine's
// name table, Windows' answers for failed and pending connects, receive
// time-outs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/win/winsock.h"
#include "tests/platform/loopback_listener.h"
#include "tests/support/machine_fixture.h"

namespace {

using winsock_test::LoopbackListener;

// For what loopback does at once (a connection made or refused, one to accept):
// the bound of a wait that ends as soon as it comes.
constexpr std::chrono::seconds kLoopbackPatience{60};

class WinsockTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    win::WSADATA data{};
    // MAKEWORD(2, 1) is 2 | 1 << 8 = 0x0102, a request for version 2.1; the answer must echo 2.1
    // in wVersion and offer 2.2 (0x0202) as the highest.
    ASSERT_EQ(win::WSAStartup(win::MAKEWORD(2, 1), &data), 0);
    EXPECT_EQ(data.wVersion, 0x0102);
    EXPECT_EQ(data.wHighVersion, 0x0202);
  }
  // Start-ups are counted, so each successful WSAStartup needs one WSACleanup; tests that clean up
  // early start up again for this one.
  void TearDown() override { EXPECT_EQ(win::WSACleanup(), 0); }

  // Takes the first IPv4 address gethostbyname returns, already in network order; an unknown host
  // leaves the address zero, which is 0.0.0.0.
  static win::sockaddr_in Address(const char* host, std::uint16_t port) {
    win::sockaddr_in a{};
    a.sin_family = win::AF_INET;
    a.sin_port = win::htons(port);
    if (const win::hostent* h = win::gethostbyname(host)) std::memcpy(&a.sin_addr.s_addr, h->h_addr_list[0], 4);
    return a;
  }
  static int Connect(win::SOCKET s, const win::sockaddr_in& a) {
    return win::connect(s, reinterpret_cast<const win::sockaddr*>(&a), sizeof a);
  }
  // select on one socket's write and exception sets: {writable, failed}.
  static std::pair<bool, bool> WaitConnect(win::SOCKET s, std::chrono::microseconds wait) {
    win::fd_set w{}, e{};
    win::WsaFdSet(s, &w);
    win::WsaFdSet(s, &e);
    const win::timeval t{static_cast<win::LONG>(wait.count() / 1000000), static_cast<win::LONG>(wait.count() % 1000000)};
    win::select(0, nullptr, &w, &e, &t);
    return {win::WsaFdIsSet(s, &w), win::WsaFdIsSet(s, &e)};
  }
  // Sockets block by default; FIONBIO with 1 lets connect return WSAEWOULDBLOCK instead of
  // waiting.
  static win::SOCKET NonBlockingSocket() {
    const win::SOCKET s = win::socket(win::AF_INET, win::SOCK_STREAM, win::IPPROTO_TCP);
    win::ULONG on = 1;
    EXPECT_EQ(win::ioctlsocket(s, win::FIONBIO, &on), 0);
    return s;
  }
};

TEST_F(WinsockTest, CallsNeedStartupAndTheDescriptionCanRefuseIt) {
  // With the count back at zero, socket, gethostbyname and a further WSACleanup all fail with
  // WSANOTINITIALISED.
  EXPECT_EQ(win::WSACleanup(), 0);  // undo SetUp's start-up
  EXPECT_EQ(win::socket(win::AF_INET, win::SOCK_STREAM, win::IPPROTO_TCP), win::INVALID_SOCKET);
  EXPECT_EQ(win::WSAGetLastError(), win::WSANOTINITIALISED);
  EXPECT_EQ(win::gethostbyname("localhost"), nullptr);
  EXPECT_EQ(win::WSAGetLastError(), win::WSANOTINITIALISED);
  EXPECT_EQ(win::WSACleanup(), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSANOTINITIALISED);

  // The description's startup_error makes WSAStartup return that code, and the failed start-up
  // does not count, so socket still fails.
  EditMachine([](nlohmann::json& d) { d["winsock"]["startup_error"] = win::WSASYSNOTREADY; });
  win::WSADATA data{};
  EXPECT_EQ(win::WSAStartup(win::MAKEWORD(2, 1), &data), win::WSASYSNOTREADY);
  EXPECT_EQ(win::socket(win::AF_INET, win::SOCK_STREAM, win::IPPROTO_TCP), win::INVALID_SOCKET);
  // Removing the entry lets start-up succeed again, restoring the count TearDown's cleanup needs.
  EditMachine([](nlohmann::json& d) { d.erase("winsock"); });
  ASSERT_EQ(win::WSAStartup(win::MAKEWORD(2, 1), &data), 0);  // for TearDown
}

TEST_F(WinsockTest, NamesInTheTableReachTheirEndpoint) {
  LoopbackListener listener;
  // Table keys are name:port and values are host endpoints, so a connect to the name on port 8081
  // lands on the listener's own port, not on 8081.
  EditMachine([&](nlohmann::json& d) {
    d["network"]["hosts"]["report.example.test:8081"] = "127.0.0.1:" + std::to_string(listener.port());
  });
  const win::hostent* h = win::gethostbyname("report.example.test");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->h_addrtype, win::AF_INET);
  EXPECT_EQ(h->h_length, 4);
  EXPECT_EQ(static_cast<unsigned char>(h->h_addr_list[0][0]), 127);
  // Exactly one address: the list ends right after it.
  EXPECT_EQ(h->h_addr_list[1], nullptr);

  const win::SOCKET s = win::socket(win::AF_INET, win::SOCK_STREAM, 0);
  ASSERT_EQ(Connect(s, Address("report.example.test", 8081)), 0);
  // Accept takes milliseconds, here 60000.
  const int peer = listener.Accept(static_cast<int>(std::chrono::milliseconds(kLoopbackPatience).count()));
  ASSERT_GE(peer, 0);
  EXPECT_EQ(win::send(s, "hello", 5, 0), 5);
  // Shutting the send side gives the peer end of stream, so ReadToEnd returns after the five
  // bytes, and any later send fails with WSAESHUTDOWN.
  EXPECT_EQ(win::shutdown(s, win::SD_SEND), 0);
  EXPECT_EQ(LoopbackListener::ReadToEnd(peer), "hello");
  EXPECT_EQ(win::send(s, "x", 1, 0), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAESHUTDOWN);
  LoopbackListener::Close(peer);
  EXPECT_EQ(win::closesocket(s), 0);
  // Closing an already-closed socket fails with WSAENOTSOCK.
  EXPECT_EQ(win::closesocket(s), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAENOTSOCK);

  EXPECT_EQ(win::gethostbyname("no-such-host.invalid"), nullptr);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAHOST_NOT_FOUND);
  // Dotted numbers resolve directly, without the name table.
  const win::hostent* dotted = win::gethostbyname("127.0.0.1");
  ASSERT_NE(dotted, nullptr);
  EXPECT_EQ(std::memcmp(dotted->h_addr_list[0], "\x7F\x00\x00\x01", 4), 0);
}

TEST_F(WinsockTest, ConnectOutcomesAsSelectReportsThem) {
  LoopbackListener listener;
  {  // pending, then made: writable
    const win::SOCKET s = NonBlockingSocket();
    const int r = Connect(s, Address("127.0.0.1", listener.port()));
    // Loopback may complete at once, so either an immediate success or WSAEWOULDBLOCK is accepted.
    EXPECT_TRUE(r == 0 || win::WSAGetLastError() == win::WSAEWOULDBLOCK);
    EXPECT_EQ(WaitConnect(s, kLoopbackPatience), std::make_pair(true, false));
    win::closesocket(s);
  }
  {  // refused: only in the exception set, its error in SO_ERROR
    const win::SOCKET s = NonBlockingSocket();
    // Even a refused loopback connect first reports WSAEWOULDBLOCK; the refusal shows only through
    // select and SO_ERROR.
    EXPECT_EQ(Connect(s, Address("127.0.0.1", winsock_test::ClosedPort())), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEWOULDBLOCK);
    EXPECT_EQ(WaitConnect(s, kLoopbackPatience), std::make_pair(false, true));
    // The length is in and out: the size of the buffer going in, the size written coming out.
    int error = 0, length = sizeof error;
    ASSERT_EQ(win::getsockopt(s, win::SOL_SOCKET, win::SO_ERROR, reinterpret_cast<char*>(&error), &length), 0);
    EXPECT_EQ(error, win::WSAECONNREFUSED);
    EXPECT_EQ(win::send(s, "x", 1, 0), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAENOTCONN);
    win::closesocket(s);
  }
  {  // 0.0.0.0: refused at once, and select waits its whole time-out for nothing
    const win::SOCKET s = NonBlockingSocket();
    win::sockaddr_in any{};
    any.sin_family = win::AF_INET;
    any.sin_port = win::htons(8081);
    // The zeroed address is rejected at once with WSAEADDRNOTAVAIL, so the socket never starts
    // connecting and select finds neither set.
    EXPECT_EQ(Connect(s, any), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEADDRNOTAVAIL);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitConnect(s, std::chrono::milliseconds(100)), std::make_pair(false, false));
    // 90 ms instead of 100 ms leaves slack for timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
    win::closesocket(s);
  }
}

TEST_F(WinsockTest, ReceiveTimeOutAndEndOfStream) {
  LoopbackListener listener;
  const win::SOCKET s = win::socket(win::AF_INET, win::SOCK_STREAM, win::IPPROTO_TCP);
  // A blocking socket, so connect returns only once the connection is made.
  ASSERT_EQ(Connect(s, Address("127.0.0.1", listener.port())), 0);
  const int peer = listener.Accept(static_cast<int>(std::chrono::milliseconds(kLoopbackPatience).count()));
  ASSERT_GE(peer, 0);
  // Winsock takes SO_RCVTIMEO as a DWORD count of milliseconds, here 100 ms.
  const win::DWORD timeout = 100;
  ASSERT_EQ(win::setsockopt(s, win::SOL_SOCKET, win::SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                            sizeof timeout),
            0);
  // An option number the layer does not know is refused with WSAENOPROTOOPT.
  EXPECT_EQ(win::setsockopt(s, win::SOL_SOCKET, 0x7777, reinterpret_cast<const char*>(&timeout), sizeof timeout),
            win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAENOPROTOOPT);
  char buf[16];
  const auto start = std::chrono::steady_clock::now();
  // The peer sends nothing, so recv waits out the 100 ms and fails with WSAETIMEDOUT.
  EXPECT_EQ(win::recv(s, buf, sizeof buf, 0), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAETIMEDOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  LoopbackListener::Close(peer);
  // After the peer closes, recv returns 0 for end of stream instead of timing out.
  EXPECT_EQ(win::recv(s, buf, sizeof buf, 0), 0);
  win::closesocket(s);
}

}  // namespace
