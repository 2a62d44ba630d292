// A machine whose name table sends the service hosts to a local service.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "common/http/install_http.h"
#include "common/http/winhttp_client.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/service_peers.h"

namespace http_test {

// Time-outs for the clients of cases that are not about one: past any delay
// of a starved machine (a slow handshake, a late answer), yet a client's three
// attempts still end within a test's five minutes.
constexpr std::uint32_t kPatientMs = 90000;
void Patient(WinHttpClient& client);
HttpTimeouts PatientTimeouts();
CurlLimits PatientLimits();

class HttpTest : public testing_support::MachineTest {
 protected:
  // Starts the service with the answers and maps kServiceHost:443 to it (and
  // trusts the test CA).
  testing_support::ComponentService& Serve(const nlohmann::json& script);
  // Maps host:port to a local port in the machine's name table.
  void Map(const std::string& host_port, std::uint16_t local_port);
  void TrustTestCa();
  // https://<service host><path>
  static std::string Url(const std::string& path = "/v3/pcvmo_client_update");
  static std::u16string Url16(const std::string& path = "/v3/pcvmo_client_update");
  // A local port where nothing listens.
  static std::uint16_t ClosedPort();

  std::unique_ptr<testing_support::ComponentService> service_;
};

}  // namespace http_test
