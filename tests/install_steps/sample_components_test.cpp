// The sample components as the installer unpacks and sets them up: each
// archive extracted through the 7-Zip kit, its Setup.exe run by full path
// with the shortcut options, and the runtime then found installed.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "common/product_paths.h"
#include "common/utils/process.h"
#include "common/utils/registry.h"
#include "common/utils/text.h"
#include "platform/bit7z/bit7z.h"
#include "platform/internal/paths.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run_program.h"
#include "tools/store_standins/record.h"

namespace {

using testing_support::HostPath;
namespace fs = std::filesystem;

class SampleComponentsTest : public testing_support::MachineTest {};

TEST_F(SampleComponentsTest, SetupProgramsInstallTheRuntime) {
  std::ifstream in(fs::path(KELVARS_SAMPLE_COMPONENTS) / "components.json");
  const auto manifest = nlohmann::json::parse(in);
  ASSERT_EQ(manifest["components"].size(), 3u);
  EXPECT_EQ(manifest["version"], "3.6.0.12");

  ProductPaths& paths = ProductPaths::Instance();
  paths.Init(u"Kelvars");
  // InstallPath is written before any Setup.exe runs; the store directory and launcher checked
  // later lie under it.
  ASSERT_TRUE(utils::WriteRegString(win::HKEY_LOCAL_MACHINE, paths.ProductKey(), u"InstallPath", u"C:\\Kelvars Home"));
  // One 7-Zip library, loaded from the host file by its Windows path, serves every extractor in
  // the loop.
  bit7z::Bit7zLibrary library(platform::WindowsPathOf(fs::path(KELVARS_7ZA_FILE)));
  std::vector<std::string> names;
  for (const auto& c : manifest["components"]) {
    const fs::path archive = fs::path(KELVARS_SAMPLE_COMPONENTS) / c["file"].get<std::string>();
    EXPECT_EQ(fs::file_size(archive), c["size"].get<std::uint64_t>());
    // The md5 is only checked for form, 32 uppercase hex digits, and is not compared with the
    // archive.
    EXPECT_TRUE(std::regex_match(c["md5"].get<std::string>(), std::regex("[0-9A-F]{32}")));
    EXPECT_EQ(c["type"], 1);
    const std::string name = c["name"];
    names.push_back(name);
    const std::u16string folder = u"C:\\Kelvars Data\\Component\\" + utils::Utf8ToUtf16(name);
    bit7z::BitExtractor(library, bit7z::BitFormat::kSevenZip).Extract(platform::WindowsPathOf(archive), folder);
    // The option has an empty value; the records below show Setup.exe received it as
    // "--no-create-desktop-link" followed by an empty argument.
    const std::u16string args = utils::BuildCommandLine({{"no-create-desktop-link", ""}});
    // Waits for the program and expects result 0; the component name tags any failure.
    EXPECT_EQ(utils::ShellExecuteOpen(folder + u"\\Setup.exe", args, true, u""), 0u) << name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"kelvars_runtime", "kelvars_applet", "kelvars_image"}));

  const auto setups = standins::ReadRecords("Setup.exe");
  ASSERT_EQ(setups.size(), 3u);
  for (std::size_t i = 0; i < setups.size(); ++i) {
    EXPECT_EQ(setups[i]["component"], names[i]);
    EXPECT_EQ(setups[i]["args"], nlohmann::json::array({"--no-create-desktop-link", ""}));
  }
  EXPECT_EQ(paths.GetComponentVersion(ProductComponent::kRuntime), u"3.6.0.12");
  EXPECT_EQ(paths.GetComponentVersion(ProductComponent::kImage), u"3.6.0.12");
  EXPECT_EQ(paths.GetComponentVersion(ProductComponent::kApplet), u"3.6.0.12");
  EXPECT_EQ(paths.GetStoreDir(), u"C:\\Kelvars Home\\Application\\3.6.0.12");
  EXPECT_TRUE(paths.IsInstalled());
  const std::u16string launcher = u"C:\\Kelvars Home\\Application\\KelvarsLauncher.exe";
  EXPECT_TRUE(fs::exists(HostPath(launcher)));
  // No desktop link, as the option asked, but the start-menu link is made and its content is the
  // launcher path.
  EXPECT_FALSE(fs::exists(HostPath(u"C:\\Users\\user\\Desktop\\墨岚云匣.lnk")));
  EXPECT_EQ(testing_support::ReadHostFile(HostPath(
                u"C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\墨岚云匣\\墨岚云匣.lnk")),
            utils::Utf16ToUtf8(launcher));

  // The programs the runtime put in place start from there.
  EXPECT_EQ(utils::ShellExecuteOpen(paths.GetStoreDir() + u"\\VorovurUrive.exe", u"--from \"12\" ", true, u""), 0u);
  // The URL is passed quoted; the launcher's record shows it arrived without the quotes.
  EXPECT_EQ(utils::ShellExecuteOpen(launcher, u"\"kelvars://app/x\"", true, u""), 0u);
  // Only the number of store runs is checked, not their arguments.
  ASSERT_EQ(standins::ReadRecords("VorovurUrive.exe").size(), 1u);
  EXPECT_EQ(standins::ReadRecords("KelvarsLauncher.exe").at(0)["args"], nlohmann::json::array({"kelvars://app/x"}));
}

}  // namespace
