// A fresh machine with the product's paths, a clean global configuration and
// the component service stand-in behind the service host names.
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "src/install.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/service_peers.h"

namespace install_test {

// Records every notification; an optional action runs on each.
class RecordingNotify : public IInstallNotify {
 public:
  void OnInstallNotify(const nlohmann::json& message) override;
  std::vector<nlohmann::json> Messages() const;
  std::vector<std::string> States() const;
  std::function<void(const nlohmann::json&)> on_message;

 private:
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> messages_;
};

class InstallTest : public testing_support::MachineTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Error and detail codes back to 0, as at start-up.
  static void ResetCodes();
  // Serves the answers and maps both service hosts to the service.
  testing_support::ComponentService& Serve(const nlohmann::json& script);
  // A registry value under HKLM as the registry dump shows it; null when missing.
  static std::optional<nlohmann::json> Value(const std::u16string& key, const std::string& name);
  static bool KeyExists(const std::u16string& key);
  std::vector<std::string> Calls() const;

  std::unique_ptr<testing_support::ComponentService> service_;
};

// A component of the service's list.
nlohmann::json Component(const nlohmann::json& type, const std::string& name, const nlohmann::json& size = 10);

}  // namespace install_test
