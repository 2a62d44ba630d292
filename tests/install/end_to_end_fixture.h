// The real installer in a fresh machine against the local peers: the component
// service for the list and the range server for the archives (the sample
// components of the build, reached as dl.example.com).
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/downloader/range_server.h"
#include "tests/install/install_fixture.h"
#include "tests/support/run_program.h"

namespace install_test {

constexpr const char16_t* kTempKelvars = u"C:\\Users\\user\\AppData\\Local\\Temp\\Kelvars";
using testing_support::kProductKey;

class EndToEndTest : public InstallTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A fresh machine and component service for the next case of a table; the
  // range server stays, with the sample archives served again and its log cleared.
  void NextMachine(const std::string& tag);

  // The service's entries for the sample components, in install order
  // (runtime, applet, image), each pointing at the range server.
  nlohmann::json SampleComponents() const;
  // The service answers with this list.
  void ServeList(const nlohmann::json& components);
  // The URL of an archive on the range server, with its faults.
  std::string ArchiveUrl(const std::string& file, const std::string& faults = "") const;
  // A 7z archive of Setup.exe and this component.json, served as `file`; returns its MD5.
  std::string ServeOwnArchive(const std::string& file, const nlohmann::json& component_json);
  // Serves bytes as `file`; returns their MD5.
  std::string ServeBytes(const std::string& file, const std::string& bytes);

  // The installer (or a copy carrying `config` when not empty), run to its end.
  testing_support::ProgramResult RunInstaller(const std::vector<std::string>& args = {"/S"},
                                              const std::string& config = "");
  std::unique_ptr<testing_support::BackgroundProgram> StartInstaller(const std::vector<std::string>& args = {"/S"});

  std::string InstallLog() const;
  // The error event's line: "error_code E detail_codes D0 D1 D2 D3 current_component \"NAME\"", or empty;
  // the first one among the events stored from the `first_event`-th on (runs on one machine add theirs).
  std::string ErrorReport(std::size_t first_event = 0) const;
  std::vector<nlohmann::json> StoreStarts(std::size_t at_least, bool wait = true) const;
  std::filesystem::path TempFile(const std::string& name) const;

  std::unique_ptr<dltest::RangeServer> files_;

 private:
  void PrepareMachine();
  void ServeSamples();
  nlohmann::json network_;  // the peers in the machine's name table
};

std::string Md5Of(const std::string& bytes);

}  // namespace install_test
