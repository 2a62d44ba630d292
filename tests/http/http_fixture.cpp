/*
 * Helpers shared by the HTTP tests. Three functions give a WinHttpClient, HttpTimeouts or
 * CurlLimits the patient time-outs, and HttpTest points the machine's name table at local
 * listeners. Serve starts a ComponentService, trusts the test CA and maps the service host's port
 * 443 to it, each step editing the machine's network settings through EditMachine. Map overwrites
 * any earlier entry for the same key, so a test can later repoint a host, for example at
 * ClosedPort.
 */
#include "tests/http/http_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/internal/utf.h"

namespace http_test {

void Patient(WinHttpClient& client) {
  client.connect_timeout = kPatientMs;
  client.send_timeout = kPatientMs;
  client.receive_timeout = kPatientMs;
}

HttpTimeouts PatientTimeouts() {
  HttpTimeouts t;
  t.connect_timeout = kPatientMs;
  t.send_timeout = kPatientMs;
  t.receive_timeout = kPatientMs;
  return t;
}

CurlLimits PatientLimits() {
  CurlLimits l;
  l.connect_timeout_ms = kPatientMs;
  // libcurl's low-speed window is in seconds, so 90000 ms becomes 90.
  l.low_speed_seconds = kPatientMs / 1000;
  return l;
}

testing_support::ComponentService& HttpTest::Serve(const nlohmann::json& script) {
  // A new Serve replaces and destroys any earlier service.
  service_ = std::make_unique<testing_support::ComponentService>(root_.parent_path() / "service", script);
  TrustTestCa();
  Map(std::string(testing_support::kServiceHost) + ":443", service_->port());
  return *service_;
}

void HttpTest::Map(const std::string& host_port, std::uint16_t local_port) {
  EditMachine([&](nlohmann::json& d) { d["network"]["hosts"][host_port] = "127.0.0.1:" + std::to_string(local_port); });
}

void HttpTest::TrustTestCa() {
  const std::string ca = testing_support::ServicePki().ca_cert.string();
  EditMachine([&](nlohmann::json& d) { d["network"]["ca_file"] = ca; });
}

std::string HttpTest::Url(const std::string& path) {
  return std::string("https://") + testing_support::kServiceHost + path;
}

std::u16string HttpTest::Url16(const std::string& path) { return platform::Utf8To16(Url(path)); }

// The zeroed port asks the system for a free one, which getsockname then reads back before the
// socket is closed.
std::uint16_t HttpTest::ClosedPort() {
  // Bind a port and let it go: nothing listens there afterwards.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace http_test
