// Drive probes and the install and data folders start-up derives from them.
#include <gtest/gtest.h>

#include "common/product_paths.h"
#include "reporting/drive_probe.h"
#include "src/global_config.h"
#include "tests/support/machine_fixture.h"

namespace {

// Drive takes free space in GiB, and this factor (2^30 = 1073741824) turns it into the byte count
// the machine description holds; for example, 30 GiB is 32212254720 bytes.
constexpr std::uint64_t GiB = 1ull << 30;

// Builds one drive entry of type 3, the type these tests use for a fixed drive (type 4 in
// PicksAndTies counts as none). trim, seek and rotation are the answers to the three solid-state
// queries. bus defaults to 11, which is not the USB bus 7 that the largest-drive pick passes over.
nlohmann::json Drive(unsigned device, std::uint64_t free_gib, nlohmann::json trim, nlohmann::json seek,
                     nlohmann::json rotation, unsigned bus = 11) {
  return {{"type", 3},       {"device_number", device}, {"free_bytes", free_gib * GiB},
          {"trim", trim},    {"seek_penalty", seek},     {"rotation_rate", rotation},
          {"bus_type", bus}};
}
// A null answer stands for a query that failed, as opposed to one that answered false or 0.
const nlohmann::json kFail = nullptr;

class DriveChoiceTest : public testing_support::MachineTest {
 protected:
  // Replaces the machine's whole drives list, so each call starts from exactly the drives given.
  void Drives(nlohmann::json drives) {
    EditMachine([&](nlohmann::json& d) { d["drives"] = drives; });
  }
};

// Going by the cases, a disk counts as solid unless some query answers against it: trim false, a
// seek penalty, or a real rate such as 7200 rpm. Failed queries and a reported rate of 0 do not
// count against it.
TEST_F(DriveChoiceTest, SolidStateTestsPerDisk) {
  struct Case {
    const char* what;
    nlohmann::json trim, seek, rotation;
    bool solid;
  } cases[] = {
      {"all say solid", true, false, 1, true},
      {"trim fails, no seek penalty", kFail, false, kFail, true},
      {"trim disabled, rest fails", false, kFail, kFail, false},
      {"seek penalty", true, true, kFail, false},
      {"7200 rpm", true, false, 7200, false},
      {"rate not reported", true, false, 0, true},
      {"every query fails", kFail, kFail, kFail, true},
  };
  for (const auto& c : cases) {
    Drives({{"C", Drive(0, 30, c.trim, c.seek, c.rotation)}});
    // A new table is built for each case, after that case has replaced the drives.
    DriveTable table;
    const SsdPick pick = table.PickSsdDrive();
    EXPECT_EQ(pick.letter, c.solid ? u'C' : 0) << c.what;
    EXPECT_EQ(table.ssd_letters().size(), c.solid ? 1u : 0u) << c.what;
  }
}

TEST_F(DriveChoiceTest, PicksAndTies) {
  // C and D on one solid disk, E and F on a hard disk; F is USB.
  Drives({{"C", Drive(0, 30, true, false, 1)},
          {"D", Drive(0, 50, true, false, 1)},
          {"E", Drive(1, 80, false, true, 7200)},
          {"F", Drive(2, 90, false, true, 7200, 7)}});
  DriveTable table;
  const SsdPick pick = table.PickSsdDrive();
  EXPECT_EQ(pick.letter, u'D');
  EXPECT_EQ(pick.free_gib, 50u);
  EXPECT_EQ(table.ssd_letters(), (std::vector<char16_t>{u'C', u'D'}));
  EXPECT_EQ(PickLargestFixedDrive(), u"E");  // F is larger but on USB

  // Equal free space: the solid-state pick keeps the earlier disk, the largest-drive pick the later letter.
  Drives({{"C", Drive(0, 40, true, false, 1)}, {"D", Drive(1, 40, true, false, 1)}});
  DriveTable tie;
  EXPECT_EQ(tie.PickSsdDrive().letter, u'C');
  EXPECT_EQ(PickLargestFixedDrive(), u"D");

  // No fixed drive at all.
  Drives({{"C", {{"type", 4}}}});
  DriveTable none;
  EXPECT_EQ(none.PickSsdDrive().letter, 0);
  // With no fixed drive, the largest-drive pick falls back to A instead of an empty string, while
  // the solid-state pick reports letter 0.
  EXPECT_EQ(PickLargestFixedDrive(), u"A");
}

TEST_F(DriveChoiceTest, InitPutsInstallOnSolidStateAbove20GiBAndDataOnLargestDrive) {
  // With 20 GiB free, the solid drive is passed over and the install folder goes to E, the largest
  // fixed drive. With 21 it goes to C, so the limit is strictly more than 20 GiB.
  struct Case {
    std::uint64_t ssd_free;
    char16_t install_drive;
    const char16_t* install_dir;
  } cases[] = {
      {20, 0, u"E:\\Program Files\\Morvane\\Kelvars"},
      {21, u'C', u"C:\\Program Files\\Morvane\\Kelvars"},
  };
  // The product name is set once before the cases; the expected install and temp folders carry its
  // names.
  ProductPaths::Instance().Init(u"Kelvars");
  for (const auto& c : cases) {
    Drives({{"C", Drive(0, c.ssd_free, true, false, 1)}, {"E", Drive(1, 500, false, true, 5400)}});
    auto& config = GlobalConfig::Instance();
    // GlobalConfig is one instance shared by both cases, so the drive chosen in one case is
    // cleared before the next Init.
    config.install_drive = 0;
    config.Init();
    EXPECT_EQ(config.install_drive, c.install_drive);
    EXPECT_EQ(config.install_dir, c.install_dir);
    EXPECT_EQ(config.data_dir, u"E:\\KelvarsData");  // never the solid-state pick
    EXPECT_EQ(config.ssd_drives, std::vector<char16_t>{u'C'});
    EXPECT_EQ(config.temp_dir, u"C:\\Users\\user\\AppData\\Local\\Temp\\Kelvars");
    EXPECT_TRUE(std::filesystem::is_directory(testing_support::HostPath(config.temp_dir)));
  }
}

}  // namespace
