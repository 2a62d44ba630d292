// The device-identifier library loaded for real, and its client in real
// processes started from a folder of the machine with or without the library.
#include <gtest/gtest.h>

#include <regex>

#include "platform/win/modules.h"
#include "reporting/report_params.h"
#include "reporting/tovix_client.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::HostPath;

using InitFn = std::int32_t (*)(const char*);
using GetIdFn = std::int32_t (*)(char*, std::int32_t);

const std::regex kIdForm("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");

// A file of the build placed in the machine: a hard link where it can be, else a copy.
void Place(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::remove(to);
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to);
}

class TovixTest : public testing_support::MachineTest {
 protected:
  void Describe(const json& tovix) {
    EditMachine([&](json& d) { d["tovix"] = tovix; });
  }
  // Runs a client program from C:\Apps and returns what it printed.
  json RunClient(const std::string& program = "tovix_probe", const std::vector<std::string>& args = {}) {
    const fs::path exe = HostPath(u"C:\\Apps\\" + std::u16string(program.begin(), program.end()));
    Place(testing_support::BinPath(program), exe);
    const auto r = testing_support::RunProgram(exe, args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return json::parse(r.out, nullptr, false);
  }
  fs::path Beside() { return HostPath(u"C:\\Apps\\tovix.dll"); }
};

TEST_F(TovixTest, LibraryGivesOneIdentifierPerMachine) {
  Place(KELVARS_TOVIX_FILE, HostPath(u"C:\\Libs\\tovix.dll"));
  win::HMODULE lib = win::LoadLibraryW(u"C:\\Libs\\tovix.dll");
  ASSERT_NE(lib, nullptr);
  auto init = win::ProcAs<InitFn>(win::GetProcAddress(lib, "a"));
  auto get_id = win::ProcAs<GetIdFn>(win::GetProcAddress(lib, "b"));
  ASSERT_TRUE(init && get_id);
  char id[37] = {};
  EXPECT_NE(init("lower-case key!!"), 0);
  EXPECT_NE(init("SHORT"), 0);
  EXPECT_EQ(init(param::kAnalyticsAppKey), 0);
  EXPECT_NE(get_id(id, 36), 0);  // no room for the NUL
  ASSERT_EQ(get_id(id, 37), 0);
  const std::string first = id;
  EXPECT_TRUE(std::regex_match(first, kIdForm)) << first;
  ASSERT_EQ(get_id(id, 37), 0);
  EXPECT_EQ(id, first);

  EditMachine([](json& d) { d["computer_name"] = "OTHER-PC"; });
  ASSERT_EQ(get_id(id, 37), 0);
  EXPECT_NE(id, first);
  Describe({{"id_result", 9}});
  EXPECT_EQ(get_id(id, 37), 9);
  Describe({{"init_result", 1}});
  EXPECT_EQ(init(param::kAnalyticsAppKey), 1);
}

TEST_F(TovixTest, LibraryPathBesideTheExecutable) {
  std::u16string path = u"unchanged";
  EXPECT_EQ(TovixLibraryPath(u"", path), 1);
  EXPECT_EQ(TovixLibraryPath(u"VederozIrorurivo.exe", path), 2);
  EXPECT_EQ(TovixLibraryPath(u"C:\\Users\\user\\Downloads\\VederozIrorurivo.exe", path), 0);
  EXPECT_EQ(path, u"C:\\Users\\user\\Downloads\\tovix.dll");
  EXPECT_EQ(TovixLibraryPath(u"C:\\" + std::u16string(300, u'a') + u"\\x.exe", path), 0);
  EXPECT_EQ(path, u"");  // too long to name a file
}

TEST_F(TovixTest, ClientLoadsOnlyTheLibraryTheProgramCarries) {
  // None beside the program.
  EXPECT_EQ(RunClient(), (json{{"first", 3}, {"second", 3}, {"id", ""}}));

  Place(KELVARS_TOVIX_FILE, Beside());
  const json ok = RunClient();
  EXPECT_EQ(ok["first"], 0);
  EXPECT_EQ(ok["second"], 0);
  EXPECT_TRUE(std::regex_match(ok["id"].get<std::string>(), kIdForm)) << ok.dump();
  EXPECT_EQ(RunClient()["id"], ok["id"]);  // the same machine, the same identifier

  // After a success, a second Init neither looks for nor loads the library again.
  EXPECT_EQ(RunClient("tovix_probe", {"--remove-between"}), ok);
  EXPECT_FALSE(fs::exists(Beside()));

  Place(KELVARS_TOVIX_FILE, Beside());
  Describe({{"init_result", 1}});
  EXPECT_EQ(RunClient(), (json{{"first", 6}, {"second", 6}, {"id", ""}}));
  Describe({{"id_result", 5}});
  EXPECT_EQ(RunClient(), (json{{"first", 0}, {"second", 0}, {"id", ""}}));
}

TEST_F(TovixTest, ClientRefusesOtherFilesBesideTheProgram) {
  // Another library built for the layer, and bytes that are no library at all.
  Place(KELVARS_7ZA_FILE, Beside());
  EXPECT_EQ(RunClient()["first"], 4);
  fs::remove(Beside());
  testing_support::WriteHostFile(Beside(), "MZ not a library");
  EXPECT_EQ(RunClient()["first"], 4);
  // A program that carries a library without the export "a".
  Place(KELVARS_7ZA_FILE, Beside());
  EXPECT_EQ(RunClient("tovix_probe_foreign"), (json{{"first", 5}, {"second", 5}, {"id", ""}}));
}

}  // namespace
