// The local network peers of the tests: the component service stand-in
// (tools/component_service/component_service.py) and the CONNECT proxy, run
// as real processes on free ports, and the test CA for the service hosts.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/testpki/test_pki.h"

namespace testing_support {

// The host names the installer's service settings use by default.
constexpr const char* kServiceHost = "vmo-api.morvane.com";
constexpr const char* kServiceTestHost = "vmo-api-test.morvane.com";

// A certificate for the service hosts from a CA made once per test program.
const testpki::Files& ServicePki();

// A program that prints "port <n>" on its first line; terminated when dropped.
class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& argv);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int pid_ = -1;
  std::uint16_t port_ = 0;
};

class ComponentService {
 public:
  // HTTPS with `pki` (ServicePki() by default); plain HTTP when `plain`.
  ComponentService(const std::filesystem::path& dir, const nlohmann::json& script, bool plain = false,
                   const testpki::Files* pki = nullptr);
  void SetScript(const nlohmann::json& script);
  // Every request so far, oldest first.
  std::vector<nlohmann::json> Requests() const;
  std::uint16_t port() const { return process_->port(); }

 private:
  std::filesystem::path script_;
  std::filesystem::path log_;
  std::unique_ptr<PeerProcess> process_;
};

class ConnectProxy {
 public:
  // `map`: "host:port=address:port" entries.
  ConnectProxy(const std::filesystem::path& dir, const std::vector<std::string>& map);
  std::vector<std::string> RequestLines() const;
  std::uint16_t port() const { return process_->port(); }

 private:
  std::filesystem::path log_;
  std::unique_ptr<PeerProcess> process_;
};

// The answer of the service for a component list.
nlohmann::json ListAnswer(const std::vector<nlohmann::json>& components, const std::string& version = "2.3.4.5");

}  // namespace testing_support
