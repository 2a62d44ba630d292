#include "tests/support/machine_fixture.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/internal/paths.h"
#include "platform/machine.h"
#include "tests/support/reported_events.h"

namespace fs = std::filesystem;

namespace testing_support {

fs::path FreshFolder(const std::string& tag) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "no-test";
  for (auto& c : name)
    if (c == '/') c = '_';
  if (!tag.empty()) name += "." + tag;
  fs::path dir = fs::path(KELVARS_TEST_TMP) / name;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  return dir;
}

fs::path HostPath(const std::u16string& windows_path) {
  platform::MappedPath mp;
  platform::MapPath(windows_path, mp);
  return mp.host;
}

std::string ReadHostFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteHostFile(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

ShortHostFolder::ShortHostFolder(const std::string& name) {
  std::string folder = "/tmp/kelvars-" + name + "-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    ADD_FAILURE() << "no folder " << folder << ": " << std::strerror(errno);
    return;
  }
  path_ = folder;
}

ShortHostFolder::~ShortHostFolder() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

void MachineTest::SetUp() {
  root_ = FreshFolder() / "machine";
  platform::Machine::Use(root_);
  // URLs the programs open are recorded in the calls log, never shown in a real browser.
  // The report server's name goes to a closed loopback port: no event leaves
  // the machine, and each stays in the client's store for the test to read.
  // Windows stay off the screen unless a test gives them a display.
  EditMachine([](nlohmann::json& d) {
    d["shell"]["browser"] = "record";
    d["network"]["hosts"][ReportServerEndpointName()] = "127.0.0.1:1";
    d["ui"]["display"] = false;
  });
}

void MachineTest::EditMachine(const std::function<void(nlohmann::json&)>& edit) {
  platform::EditDescription(root_, edit);
}

}  // namespace testing_support
