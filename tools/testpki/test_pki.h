// A throw-away certificate authority for the local test servers: a CA and one
// server certificate for the given host names (and 127.0.0.1), made fresh at
// test time. Never used outside tests and the demo.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace testpki {

struct Files {
  std::filesystem::path ca_cert;      // ca.pem: what clients trust
  std::filesystem::path server_cert;  // server.pem
  std::filesystem::path server_key;   // server.key
};

// Writes ca.pem, server.pem and server.key into `dir`; throws on failure.
Files Make(const std::filesystem::path& dir, const std::vector<std::string>& host_names);

}  // namespace testpki
