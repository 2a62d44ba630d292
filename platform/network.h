// The emulated machine's network settings. Programs speak to the real host
// names of their services; the machine's name table sends a host and port to a
// loopback address and port instead (like a hosts file with ports), so tests
// run local servers on ephemeral ports. TLS is verified against the system CA
// store plus, when the machine names one, an extra CA file (the test CA).
//
// machine.json:
//   "network": {"hosts": {"svc.example.com:443": "127.0.0.1:40123"},
//               "ca_file": "/host/path/test-ca.pem"}
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

typedef void CURL;

namespace platform {

struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
};

// Where a connection to host:port really goes; the same endpoint when unmapped.
Endpoint ResolveEndpoint(const std::string& host, std::uint16_t port);
// Every mapping as libcurl's CONNECT_TO entries ("host:port:addr:port").
std::vector<std::string> ConnectToEntries();
// System CA bundle followed by the machine's extra CA file, as one PEM text.
const std::string& TrustedCaPem();
// The machine's extra CA file (host path), or empty.
std::string ExtraCaFile();

// Makes a libcurl easy handle follow the machine: name table, trusted CAs,
// certificate and host-name checks on, no proxy taken from the environment.
// The handle keeps a reference to list memory owned by the layer. The first
// call makes a write to a closed connection fail instead of raising SIGPIPE.
void ConfigureCurl(CURL* handle);

}  // namespace platform
