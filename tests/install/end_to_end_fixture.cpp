#include "tests/install/end_to_end_fixture.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/md5.h"
#include "common/product_paths.h"
#include "platform/machine.h"
#include "tests/support/reported_events.h"
#include "tools/make_installer_copy/installer_copy.h"
#include "tools/store_standins/record.h"

namespace fs = std::filesystem;
using testing_support::HostPath;
using testing_support::ReadHostFile;
using testing_support::WriteHostFile;

namespace install_test {

// Returns 32 upper-case hex digits, the form the sample list's md5 values take, so results compare
// directly with them.
std::string Md5Of(const std::string& bytes) {
  MD5 md5;
  md5.Update(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  std::uint8_t digest[16];
  md5.Final(digest);
  return ToHexUpper(digest, sizeof digest);
}

void EndToEndTest::SetUp() {
  MachineTest::SetUp();  // nothing of the product on this machine yet
  // The folder above the machine holds every peer file: the archives, the bundle, the service's
  // folder, stage folders and installer copies.
  const fs::path peers = root_.parent_path();
  files_ = std::make_unique<dltest::RangeServer>(peers / "files");
  // One file trusts the service's CA and the range server's.
  const fs::path bundle = peers / "trusted.pem";
  // The newline keeps the last line of the first PEM file from running into the first line of the
  // second.
  WriteHostFile(bundle, ReadHostFile(testing_support::ServicePki().ca_cert) + "\n" + ReadHostFile(files_->ca_file()));
  // Read before PrepareMachine, which adds the service host entries and writes the whole object
  // back into machine.json.
  network_ = nlohmann::json::parse(ReadHostFile(root_ / "machine.json"))["network"];  // the range server's entries
  network_["ca_file"] = bundle.string();
  PrepareMachine();
  ServeSamples();
}

void EndToEndTest::TearDown() {
  // The base fixture's teardown runs first, and the range server is destroyed after it.
  InstallTest::TearDown();
  files_.reset();
}

void EndToEndTest::NextMachine(const std::string& tag) {
  root_ = testing_support::FreshFolder(tag) / "machine";
  platform::Machine::Use(root_);
  EditMachine([](nlohmann::json& d) {
    d["shell"]["browser"] = "record";
    d["ui"]["display"] = false;
  });
  PrepareMachine();
  ServeSamples();
  // Clearing the log limits the range server's request list to this machine's runs, which
  // RequestsFor and the request counts depend on.
  files_->ClearLog();
}

void EndToEndTest::PrepareMachine() {
  // A service of its own for each machine: its scripted answers count from the first again.
  service_ = std::make_unique<testing_support::ComponentService>(root_.parent_path() / "service",
                                                                 nlohmann::json{{"answers", nlohmann::json::array()}});
  const std::string service = "127.0.0.1:" + std::to_string(service_->port());
  // Both host names reach the same local port, so either one gets the scripted answers.
  network_["hosts"][std::string(testing_support::kServiceHost) + ":443"] = service;
  network_["hosts"][std::string(testing_support::kServiceTestHost) + ":443"] = service;
  EditMachine([&](nlohmann::json& d) { d["network"] = network_; });
  ProductPaths::Instance().Init(u"Kelvars");
  // The log's folder, as an earlier run leaves it (the first run keeps no log).
  fs::create_directories(HostPath(kTempKelvars));
}

void EndToEndTest::ServeSamples() {
  const auto sample = nlohmann::json::parse(ReadHostFile(fs::path(KELVARS_SAMPLE_COMPONENTS) / "components.json"));
  for (const auto& c : sample["components"]) {
    const std::string file = c["file"];
    // Each file named in components.json is served under that name, so ArchiveUrl(c["file"]) in
    // SampleComponents points at it.
    files_->Put(file, ReadHostFile(fs::path(KELVARS_SAMPLE_COMPONENTS) / file));
  }
}

nlohmann::json EndToEndTest::SampleComponents() const {
  const auto sample = nlohmann::json::parse(ReadHostFile(fs::path(KELVARS_SAMPLE_COMPONENTS) / "components.json"));
  nlohmann::json out = nlohmann::json::array();
  for (const auto& c : sample["components"])
    out.push_back({{"type", c["type"]}, {"name", c["name"]}, {"url", ArchiveUrl(c["file"])}, {"size", c["size"]},
                   {"md5", c["md5"]}, {"version", c["version"]}});
  return out;
}

void EndToEndTest::ServeList(const nlohmann::json& components) {
  service_->SetScript({{"answers", {testing_support::ListAnswer(components, "3.6.0.12")}}});
}

std::string EndToEndTest::ArchiveUrl(const std::string& file, const std::string& faults) const {
  return files_->Url(file, faults);
}

std::string EndToEndTest::ServeOwnArchive(const std::string& file, const nlohmann::json& component_json) {
  const fs::path stage = root_.parent_path() / ("stage-" + file);
  // A stage folder left by an earlier call with the same file is cleared, so only Setup.exe and
  // the new component.json get packed.
  fs::remove_all(stage);
  fs::create_directories(stage);
  fs::copy_file(testing_support::BinPath("Setup.exe"), stage / "Setup.exe");
  WriteHostFile(stage / "component.json", component_json.dump());
  const fs::path archive = root_.parent_path() / file;
  // The old archive is removed because 7z's "a" command would add to an existing archive instead
  // of replacing it.
  fs::remove(archive);
  const std::string command = std::string(KELVARS_7ZZ) + " a -t7z -mx=1 -bso0 -bsp0 '" + archive.string() + "' '" +
                              stage.string() + "/.' >/dev/null";
  // A failed pack is recorded, but the run goes on and serves whatever bytes the archive path
  // holds.
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
  return ServeBytes(file, ReadHostFile(archive));
}

std::string EndToEndTest::ServeBytes(const std::string& file, const std::string& bytes) {
  files_->Put(file, bytes);
  return Md5Of(bytes);
}

testing_support::ProgramResult EndToEndTest::RunInstaller(const std::vector<std::string>& args,
                                                          const std::string& config) {
  fs::path exe = testing_support::BinPath("VederozIrorurivo.exe");
  // With a config, a copy of the installer carrying it is made and run in place of the built
  // binary.
  if (!config.empty()) {
    const fs::path copy = root_.parent_path() / "copy" / "VederozIrorurivo.exe";
    fs::create_directories(copy.parent_path());
    installer_copy::Make(exe.string(), copy.string(), config);
    exe = copy;
  }
  return testing_support::RunProgram(exe, args);
}

std::unique_ptr<testing_support::BackgroundProgram> EndToEndTest::StartInstaller(const std::vector<std::string>& args) {
  return std::make_unique<testing_support::BackgroundProgram>(testing_support::BinPath("VederozIrorurivo.exe"), args);
}

std::string EndToEndTest::InstallLog() const {
  return ReadHostFile(HostPath(std::u16string(kTempKelvars) + u"\\kelvars_install.log"));
}

std::string EndToEndTest::ErrorReport(std::size_t first_event) const {
  const auto events = testing_support::ReportedEvents();
  // Events before first_event belong to earlier runs on the same machine, so only later ones are
  // searched, and the first dt_error event wins.
  for (std::size_t i = first_event; i < events.size(); ++i) {
    const auto& event = events[i];
    if (event.code != "dt_error") continue;
    auto f = event.fields;
    return "error_code " + f["error_code"] + " detail_codes " + f["detail_code_0"] + " " + f["detail_code_1"] + " " +
           f["detail_code_2"] + " " + f["detail_code_3"] + " current_component \"" + f["current_component"] + "\"";
  }
  return "";
}

std::vector<nlohmann::json> EndToEndTest::StoreStarts(std::size_t at_least, bool wait) const {
  // The store is started without waiting for it: its record may come after the installer ended.
  const auto deadline = std::chrono::steady_clock::now() + testing_support::kProgramPatience;
  auto records = standins::ReadRecords("VorovurUrive.exe");
  while (wait && records.size() < at_least && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    records = standins::ReadRecords("VorovurUrive.exe");
  }
  return records;
}

fs::path EndToEndTest::TempFile(const std::string& name) const {
  return HostPath(std::u16string(kTempKelvars)) / name;
}

}  // namespace install_test
