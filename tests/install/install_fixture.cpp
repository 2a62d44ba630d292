/*
 * Test fixture for the installation tests. SetUp gives each test a fresh machine, the product
 * paths and a reset global configuration. Serve starts a local component service and sends both
 * service host names to it through the machine's network settings. RecordingNotify gathers install
 * notifications under a mutex, so other threads can deliver them while the test reads copies.
 * Value and KeyExists look up HKLM keys by walking the registry dump with case-insensitive names,
 * and Component builds one entry of the service's component list.
 */
#include "tests/install/install_fixture.h"

#include "common/product_paths.h"
#include "platform/internal/utf.h"
#include "platform/registry_admin.h"
#include "platform/trace.h"
#include "src/global_config.h"

namespace install_test {

// The message is appended under the lock and on_message runs after the lock is released, so the
// callback can call Messages or States without deadlocking on the non-recursive mutex.
void RecordingNotify::OnInstallNotify(const nlohmann::json& message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(message);
  }
  if (on_message) on_message(message);
}

// Returns a copy taken under the lock, so a caller can iterate it while more notifications arrive.
std::vector<nlohmann::json> RecordingNotify::Messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

// A message without a "state" key gives an empty string, so the result stays one-to-one with
// Messages.
std::vector<std::string> RecordingNotify::States() const {
  std::vector<std::string> out;
  for (const auto& m : Messages()) out.push_back(m.value("state", ""));
  return out;
}

void InstallTest::SetUp() {
  MachineTest::SetUp();
  ProductPaths::Instance().Init(u"Kelvars");
  ResetCodes();
  // GlobalConfig is a process-wide singleton that keeps its values between tests, so every field a
  // test may change is set explicitly here.
  GlobalConfig& c = GlobalConfig::Instance();
  c.quit_requested = 0;
  c.auto_start = true;
  c.show_install_tips = false;
  c.channel_id = 3000;
  c.install_dir = u"C:\\Program Files\\Morvane\\Kelvars";
  c.data_dir = u"C:\\KelvarsData";
  c.comp_version.Set("");
  ProductPaths::Instance().SetChannelId(3000);  // what start-up leaves under the product key
}

// Destroying the service ends it after each test; if the test never called Serve, service_ is null
// and reset does nothing.
void InstallTest::TearDown() { service_.reset(); }

void InstallTest::ResetCodes() {
  GlobalConfig& c = GlobalConfig::Instance();
  c.error_code = 0;
  for (auto& d : c.detail_code) d = 0;
}

// A new service replaces any earlier one, so each call starts over with the new script; its files
// go in a "service" folder beside the machine root.
testing_support::ComponentService& InstallTest::Serve(const nlohmann::json& script) {
  service_ = std::make_unique<testing_support::ComponentService>(root_.parent_path() / "service", script);
  const std::string ca = testing_support::ServicePki().ca_cert.string();
  const std::string to = "127.0.0.1:" + std::to_string(service_->port());
  // Both host names on port 443 are redirected to the local port, and the CA file is set from the
  // test PKI.
  EditMachine([&](nlohmann::json& d) {
    d["network"]["ca_file"] = ca;
    d["network"]["hosts"][std::string(testing_support::kServiceHost) + ":443"] = to;
    d["network"]["hosts"][std::string(testing_support::kServiceTestHost) + ":443"] = to;
  });
  return *service_;
}

namespace {
// Walks the backslash-separated path one part at a time through the nested "keys" objects and
// compares names case-insensitively. For "A\\B": i=0, j=1, part "A"; then i=2, j=npos becomes 3,
// part "B"; then i=4 exceeds 3 and the loop ends. The condition i <= size is what lets the last
// part be read.
const nlohmann::json* Find(const nlohmann::json& root, const std::u16string& key) {
  const nlohmann::json* at = &root;
  std::string path = platform::Utf16To8(key);
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('\\', i);
    if (j == std::string::npos) j = path.size();
    const std::string part = path.substr(i, j - i);
    const nlohmann::json* next = nullptr;
    // If several names differ only by case, the last one that matches wins.
    for (const auto& [name, sub] : (*at)["keys"].items())
      if (strcasecmp(name.c_str(), part.c_str()) == 0) next = &sub;
    if (next == nullptr) return nullptr;
    at = next;
    i = j + 1;
  }
  return at;
}
}  // namespace

// Takes a fresh dump on every call, so writes made since the last call show up. Key names are
// compared case-insensitively, but value names must match exactly; a missing key or a missing
// value gives nullopt.
std::optional<nlohmann::json> InstallTest::Value(const std::u16string& key, const std::string& name) {
  const nlohmann::json dump = platform::registry::Dump();
  const nlohmann::json* k = Find(dump["HKEY_LOCAL_MACHINE"], key);
  if (k == nullptr || !(*k)["values"].contains(name)) return std::nullopt;
  return (*k)["values"][name];
}

bool InstallTest::KeyExists(const std::u16string& key) {
  const nlohmann::json dump = platform::registry::Dump();
  return Find(dump["HKEY_LOCAL_MACHINE"], key) != nullptr;
}

std::vector<std::string> InstallTest::Calls() const { return platform::RecordedCalls(); }

nlohmann::json Component(const nlohmann::json& type, const std::string& name, const nlohmann::json& size) {
  return {{"type", type}, {"name", name}, {"url", "https://files.kelvars.test/" + name + ".7z"}, {"size", size},
          {"md5", "0123456789ABCDEF0123456789ABCDEF"}, {"version", "1.0.0." + std::to_string(name.size())}};
}

}  // namespace install_test
