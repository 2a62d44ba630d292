// Copies of the real installer, each carrying one appended configuration (or a
// damaged one), run as real processes on fresh machines; what GlobalConfig
// took over shows in the first-install registry values and the log.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/utils/registry.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run_program.h"
#include "tools/make_installer_copy/installer_copy.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BinPath;
using testing_support::HostPath;
using testing_support::ReadHostFile;
using testing_support::RunProgram;

// The host folder where the installer writes its log. Run creates it before each run.
constexpr char16_t kTempKelvars[] = u"C:\\Users\\user\\AppData\\Local\\Temp\\Kelvars";

// Trailer edits on what ConfigBlock made.
std::string WithLength(std::string appended, std::uint32_t length) {
  // Overwrites the 4-byte length field, which starts 38 bytes before the end of the file, in host
  // byte order.
  std::memcpy(&appended[appended.size() - 38], &length, 4);
  return appended;
}
std::string WithMd5Text(std::string appended, const std::string& text) {
  // Replaces the 32 MD5 characters that end 2 bytes before the end of the file. The
  // Md5WithoutPadding row uses it to put the digest of the unpadded text where ConfigBlock's
  // digest of the padded block was.
  appended.replace(appended.size() - 34, 32, text);
  return appended;
}
std::string WithLowerCaseMd5(std::string appended) {
  // Lower-cases those same 32 characters; the LowerCaseMd5 row expects the installer to accept the
  // block anyway.
  for (std::size_t i = appended.size() - 34; i < appended.size() - 2; ++i)
    appended[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(appended[i])));
  return appended;
}

// Gives the exception text that nlohmann::json produces for the text, so the NotJson row's
// expected log line follows the library's own message; for valid JSON it returns the dump.
std::string ParseErrorOf(const std::string& text) {
  try {
    const auto parsed = nlohmann::json::parse(text);
    return parsed.dump();
  } catch (const nlohmann::json::exception& e) {
    return e.what();
  }
  return {};
}

// Holds every key the installer reads plus two objects; the Valid row expects this whole text back
// as InstallSource.
const std::string kFullConfig =
    R"({"channel_id":1234,"build_id":56,"app_type":2,"install_priority":1,"app_id":"com.example.game",)"
    R"("app_param":"from=demo","display_name":"Example Game","extra_info":{"apk_channel":"c9"},"report_info":{"k":"v"}})";

// One row of the run table. Its name also becomes the gtest instance name, so it may contain only
// letters, digits and underscores.
struct RunCase {
  const char* name;
  std::function<std::string()> appended;  // bytes after the installer's own
  std::vector<std::string> log;           // ReadInstallConfig's log lines, in order
  std::uint64_t channel_id;               // "ChannelId" written at the first install
  std::string install_source;             // "InstallSource" written at the first install
};

// Prints only the row name in failure messages, instead of the raw bytes gtest would print for the
// struct.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

std::vector<RunCase> RunCases() {
  using installer_copy::ConfigBlock;
  const std::string odd_json = R"({"channel_id":77,"app_id":"a"})";  // 30 bytes: two NULs of padding
  const std::string wrong_type = R"({"channel_id":55,"app_id":5})";
  const std::string wide_channel = R"({"channel_id":4294967295,"app_id":"com.example.game"})";  // channel -1
  // Rejected configurations leave ChannelId at 3000 and InstallSource empty. NotAnObject and
  // NoChannelId are read without error and write 0, so a read JSON without channel_id sets zero
  // rather than keeping 3000. WrongKeyType keeps 3000 but still records the source. The wide
  // channel 4294967295 becomes -1 and is written as 4294967295.
  return {
      {"Valid", [] { return ConfigBlock(kFullConfig); }, {"install source: " + kFullConfig}, 1234, kFullConfig},
      {"NoConfiguration", [] { return std::string(); }, {"compare magic failed."}, 3000, ""},
      {"LengthZero", [] { return WithLength(ConfigBlock(kFullConfig), 0); }, {"compare magic failed."}, 3000, ""},
      {"LengthBeyondFile", [] { return WithLength(ConfigBlock(kFullConfig), 0xFFFFFF00u); }, {"ReadFile failed."},
       3000, ""},
      {"Md5WithoutPadding", [=] { return WithMd5Text(ConfigBlock(odd_json), installer_copy::Md5HexUpper(odd_json)); },
       {"install json md5 mismatch"}, 3000, ""},
      {"Md5WithPadding", [=] { return ConfigBlock(odd_json); }, {"install source: " + odd_json}, 77, odd_json},
      {"LowerCaseMd5", [=] { return WithLowerCaseMd5(ConfigBlock(odd_json)); },
       {"install source: " + odd_json}, 77, odd_json},
      {"NotAnObject", [] { return ConfigBlock("[1,2]"); }, {"install source: [1,2]"}, 0, "[1,2]"},
      {"NotJson", [] { return ConfigBlock("channel_id=5"); },
       {"install source: channel_id=5", "parse install json failed: " + ParseErrorOf("channel_id=5")}, 3000,
       "channel_id=5"},
      {"WrongKeyType", [=] { return ConfigBlock(wrong_type); },
       {"install source: " + wrong_type,
        "parse install json failed: [json.exception.type_error.302] type must be string, but is number"},
       3000, wrong_type},
      {"ChannelBeyondInt32", [=] { return ConfigBlock(wide_channel); }, {"install source: " + wide_channel},
       4294967295u, wide_channel},
      {"NoChannelId", [] { return ConfigBlock(R"({"app_id":"com.example.game"})"); },
       {R"(install source: {"app_id":"com.example.game"})"}, 0, R"({"app_id":"com.example.game"})"},
      {"TextUpToFirstNul", [] { return ConfigBlock(std::string(R"({"channel_id":9})") + '\0' + "junk after"); },
       {R"(install source: {"channel_id":9})"}, 9, R"({"channel_id":9})"},
  };
}

// Each instance gets a fresh machine. The copy is built outside the machine root, so only what the
// installer itself writes lands on the machine.
class InstallerCopyRun : public testing_support::MachineTest, public testing::WithParamInterface<RunCase> {
 protected:
  // The installer with `appended` after it, in this test's folder (outside the machine).
  fs::path MakeCopy(const std::string& appended, const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path copy = folder / "VederozIrorurivo.exe";
    fs::copy_file(BinPath("VederozIrorurivo.exe"), copy, fs::copy_options::overwrite_existing);
    // Opening in binary append mode keeps the installer's bytes as they are and adds the
    // configuration at the very end, where the trailer has to be.
    std::ofstream(copy, std::ios::binary | std::ios::app) << appended;
    return copy;
  }

  // Runs headless; the log folder exists beforehand so that the first run keeps its log.
  void Run(const fs::path& exe) {
    fs::create_directories(HostPath(kTempKelvars));
    // /S runs the installer headless; a non-zero exit fails the test and shows the program's error
    // output.
    const auto result = RunProgram(exe, {"/S"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
  }

  // Keeps only the text after the "] ReadInstallConfig: " tag and drops the prefix in front of it,
  // so rows compare just the messages, in order.
  std::vector<std::string> ReadConfigLog() {
    std::vector<std::string> lines;
    std::istringstream log(ReadHostFile(HostPath(std::u16string(kTempKelvars) + u"\\kelvars_install.log")));
    const std::string tag = "] ReadInstallConfig: ";
    for (std::string line; std::getline(log, line);)
      if (auto at = line.find(tag); at != std::string::npos) lines.push_back(line.substr(at + tag.size()));
    return lines;
  }

  // Reads ChannelId as REG_QWORD. A missing key, a missing value or a value of another type gives
  // nullopt, which no row's number equals.
  std::optional<std::uint64_t> ChannelId() {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvane\\Kelvars", 0, win::KEY_READ, &key) !=
        win::ERROR_SUCCESS)
      return std::nullopt;
    std::uint64_t value = 0;
    win::DWORD type = 0, size = sizeof value;
    const bool ok = win::RegQueryValueExW(key, u"ChannelId", nullptr, &type, reinterpret_cast<win::BYTE*>(&value),
                                          &size) == win::ERROR_SUCCESS &&
                    type == win::REG_QWORD;
    win::RegCloseKey(key);
    return ok ? std::optional<std::uint64_t>(value) : std::nullopt;
  }

  std::string InstallSource() {
    // A missing value reads as "(missing)", which no row expects, so it is told apart from an
    // empty InstallSource.
    const std::u16string v = utils::ReadRegString(u"SOFTWARE\\Morvane\\Kelvars", u"InstallSource", u"(missing)");
    return std::string(v.begin(), v.end());  // the texts here are ASCII
  }
};

// Each row builds its copy, runs it on a fresh machine, then compares the log lines, ChannelId and
// InstallSource.
TEST_P(InstallerCopyRun, AppliesOrRejectsTheConfiguration) {
  const RunCase& c = GetParam();
  Run(MakeCopy(c.appended(), root_.parent_path() / "installer"));
  EXPECT_EQ(ReadConfigLog(), c.log);
  EXPECT_EQ(ChannelId(), c.channel_id);
  EXPECT_EQ(InstallSource(), c.install_source);
}

// The last argument names each instance after its row, for example
// Table/InstallerCopyRun.AppliesOrRejectsTheConfiguration/Valid.
INSTANTIATE_TEST_SUITE_P(Table, InstallerCopyRun, testing::ValuesIn(RunCases()),
                         [](const testing::TestParamInfo<RunCase>& param) { return std::string(param.param.name); });

TEST_F(InstallerCopyRun, FindsItsOwnFileBeyond260Characters) {
  fs::path deep = root_.parent_path();
  while (deep.string().size() < 320) deep /= "a-rather-long-folder-name";
  Run(MakeCopy(installer_copy::ConfigBlock(R"({"channel_id":4321})"), deep));
  EXPECT_EQ(ReadConfigLog(), std::vector<std::string>{R"(install source: {"channel_id":4321})"});
  EXPECT_EQ(ChannelId(), 4321u);
}

// The tool's copy sets the configuration fields at start-up: a start-up
// program made with the tool prints what GlobalConfig::Init left in them.
TEST_F(InstallerCopyRun, ToolCopySetsTheConfigurationFields) {
  const fs::path folder = root_.parent_path() / "fields";
  fs::create_directories(folder);
  const fs::path copy = folder / "config_fields";
  // make_installer_copy is run with the program, the output path and the JSON text, and the test
  // checks the copy it writes.
  const auto made = RunProgram(BinPath("make_installer_copy"), {BinPath("config_fields").string(), copy.string(), kFullConfig});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const auto run = RunProgram(copy, {});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The program prints one JSON line; parse throws on anything else, which fails the test.
  const auto fields = nlohmann::json::parse(run.out);
  EXPECT_EQ(fields["channel_id"], 1234);
  EXPECT_EQ(fields["build_id"], 56);
  EXPECT_EQ(fields["app_type"], 2);
  EXPECT_EQ(fields["install_priority"], 1);
  EXPECT_EQ(fields["app_id"], "com.example.game");
  EXPECT_EQ(fields["app_param"], "from=demo");
  EXPECT_EQ(fields["display_name"], "Example Game");
  EXPECT_EQ(fields["install_source"], kFullConfig);

  // The same program without a configuration keeps the defaults.
  const auto plain = RunProgram(BinPath("config_fields"), {});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  const auto defaults = nlohmann::json::parse(plain.out);
  EXPECT_EQ(defaults["channel_id"], 3000);
  EXPECT_EQ(defaults["app_id"], "");
  EXPECT_EQ(defaults["install_source"], "");
}

}  // namespace
