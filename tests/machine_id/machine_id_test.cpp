// The machine identifier: its profile rules and the once-flag shared by the
// processes of one executable.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/trace.h"
#include "tests/machine_id/machine_id_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/ui_driver.h"

namespace {

using namespace machine_id_test;
using testing_support::ReadHostFile;
using testing_support::WriteHostFile;

// Builds the profile text: a [Profile] section whose config1 to config4 hold the identifier and
// the MAC, disk and CPU hashes, each line ended by CRLF. With with_version false the config5=1
// line is left out, as the older-profile case needs.
std::string ProfileText(const std::string& id, const std::string& mac, const std::string& disk, const std::string& cpu,
                        bool with_version = true) {
  return "[Profile]\r\nconfig1=" + id + "\r\nconfig2=" + mac + "\r\nconfig3=" + disk + "\r\nconfig4=" + cpu + "\r\n" +
         (with_version ? "config5=1\r\n" : "");
}

// Upper-cases ASCII letters. The cast to unsigned char keeps std::toupper defined for bytes above
// 127. It is used to show that a MAC hash in upper case still matches.
std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(MachineIdTest, ProfileDecidesBetweenTheStoredAndAComputedIdentifier) {
  const std::string stored = "0123456789abcdef0123456789abcdef";
  // These are the three hashes a matching profile holds, plus the identifier computed from
  // scratch: the MD5 of the MAC text followed by the disk text, with no CPU brand in it.
  const std::string mac = Md5Hex(kMacText), disk = Md5Hex(DiskText()), cpu = Md5Hex(kBrand);
  const std::string computed = Md5Hex(kMacText + DiskText());
  const std::string fixed_mac = Md5Hex("1a2b3c4d5e6f");
  struct Case {
    const char* what;
    std::string profile;  // empty: no profile yet
    // Edits the machine's identity description before the run; null leaves the default machine.
    std::function<void(nlohmann::json&)> machine;
    std::string id;
    std::string rewritten;  // the profile afterwards; empty: left as it was
  };
  // The stored identifier survives a MAC hash differing only in case, an over-long value cut to
  // its first 32 characters, and a changed disk hash. A short value, a non-hex digit, a changed
  // CPU hash or a missing profile make it compute again and rewrite the profile with current
  // hashes.
  const std::vector<Case> cases = {
      {"matching profile, MAC hash in upper case", ProfileText(stored, Upper(mac), disk, cpu), nullptr, stored, ""},
      {"identifier of 31 characters", ProfileText(stored.substr(1), mac, disk, cpu), nullptr, computed,
       ProfileText(computed, mac, disk, cpu)},
      {"identifier cut to 32 by the 33-byte buffer", ProfileText(stored + "ffffffff", mac, disk, cpu), nullptr, stored,
       ""},
      {"a new disk keeps the identifier", ProfileText(stored, mac, Md5Hex("other disk"), cpu), nullptr, stored, ""},
      {"a new CPU computes it again", ProfileText(stored, mac, disk, Md5Hex("old cpu")), nullptr, computed,
       ProfileText(computed, mac, disk, cpu)},
      {"not hexadecimal", ProfileText("0123456789abcdef0123456789abcdeg", mac, disk, cpu), nullptr, computed,
       ProfileText(computed, mac, disk, cpu)},
      {"no profile yet", "", nullptr, computed, ProfileText(computed, mac, disk, cpu)},
      {"older profile, no disk data: the brand joins the text", ProfileText(stored, mac, "", Md5Hex("x"), false),
       [](nlohmann::json& id) { id.erase("disks"); }, Md5Hex(std::string(kMacText) + kBrand),
       ProfileText(Md5Hex(std::string(kMacText) + kBrand), mac, "", cpu)},
      {"no adapter: the fixed address", "", [](nlohmann::json& id) { id["adapters"] = nlohmann::json::array(); },
       Md5Hex("1a2b3c4d5e6f" + DiskText()), ProfileText(Md5Hex("1a2b3c4d5e6f" + DiskText()), fixed_mac, disk, cpu)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Without the reset, the profile rewritten by the previous case would still be on disk and
    // would decide this one.
    SetUp();  // a fresh machine per case
    if (k.machine) EditIdentity(k.machine);
    // An empty profile writes no file, which is how the no-profile case starts.
    if (!k.profile.empty()) WriteHostFile(ProfilePath(), k.profile);
    EXPECT_EQ(Generate(), k.id);
    // An empty rewritten means the file must read back exactly as it was written.
    EXPECT_EQ(ReadHostFile(ProfilePath()), k.rewritten.empty() ? k.profile : k.rewritten);
  }
}

TEST_F(MachineIdTest, ProfileThatCannotBeMadeLeavesTheComputedIdentifier) {
  // A file where the kestor folder belongs: the profile cannot be opened or created.
  WriteHostFile(testing_support::HostPath(u"C:\\Users\\user\\AppData\\Roaming\\Morvane\\kestor"), "in the way");
  // Failing to make the profile does not fail the identifier: the computed value still comes back.
  EXPECT_EQ(Generate(), Md5Hex(kMacText + DiskText()));
  // OpenProfileFile reports a different status here than for the missing application-data folder
  // below.
  EXPECT_EQ(XRMacID::OpenProfileFile().status, 1631u);
  // No application-data folder at all.
  EditMachine([](nlohmann::json& d) { d["special_folders"].erase("26"); });
  EXPECT_EQ(Generate(), Md5Hex(kMacText + DiskText()));
  EXPECT_EQ(XRMacID::OpenProfileFile().status, 3u);
}

TEST(OnceFlagTest, OneComputationServesEveryWaiter) {
  XRMacID::SharedIdBlock block{};
  std::atomic<int> runs{0};
  std::atomic<bool> inside{false}, release{false};
  // Counts its runs, marks itself inside, then spins until released before writing bytes 1 to 16.
  // This lets the test control how long the flag stays in its computing state.
  auto generate = [&](XRMacID::SharedIdBlock& b) {
    ++runs;
    inside = true;
    while (!release) std::this_thread::yield();
    for (int i = 0; i < 16; ++i) b.id[i] = static_cast<std::uint8_t>(i + 1);
  };
  std::uint8_t first[16] = {}, second[16] = {};
  // The waiter's limit is far beyond what a loaded machine can hold up the computation.
  constexpr std::uint64_t kWaitLimitMs = 120000;
  std::thread computing([&] { XRMacID::ObtainIdentifier(block, generate, first, kWaitLimitMs); });
  while (!inside) std::this_thread::yield();
  std::thread waiting([&] { XRMacID::ObtainIdentifier(block, generate, second, kWaitLimitMs); });
  release = true;
  computing.join();
  waiting.join();
  // The callback ran once, both callers got the same bytes, and the last byte is 16 (index 15 plus
  // one).
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(std::memcmp(first, second, 16), 0);
  EXPECT_EQ(second[15], 16);
  EXPECT_EQ(std::atomic_ref<std::uint32_t>(block.once_flag).load(), XRMacID::kComputed);
}

TEST(OnceFlagTest, AHolderThatNeverFinishesIsWaitedForOnlySoLong) {
  XRMacID::SharedIdBlock block{};
  block.once_flag = XRMacID::kComputing;  // as a crashed process leaves it
  int runs = 0;
  std::uint8_t id[16];
  // The flag is left computing and the limit is 20 ms, so the wait runs out and this caller
  // computes itself. As a result runs becomes 1, id[0] gets 1, and the flag ends computed.
  XRMacID::ObtainIdentifier(
      block, [&](XRMacID::SharedIdBlock& b) { b.id[0] = static_cast<std::uint8_t>(++runs); }, id, 20);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(id[0], 1);
  EXPECT_EQ(block.once_flag, XRMacID::kComputed);
}

TEST_F(MachineIdTest, TwoProcessesAtOnceComputeItOnce) {
  using testing_support::BackgroundProgram;
  // Counts the lines of the calls log that contain the text. The probes' RecordCall lines are seen
  // here, and the checks below rely on that.
  const auto recorded = [](const std::string& text) {
    int n = 0;
    for (const auto& line : platform::RecordedCalls())
      if (line.find(text) != std::string::npos) ++n;
    return n;
  };
  BackgroundProgram first(testing_support::BinPath("machine_id_probe"), {"--until-another"});
  // The second starts while the first computes, and the first goes on until
  // the second has found it computing: the second waits at the flag.
  ASSERT_TRUE(testing_support::Eventually([&] { return recorded("probe generating") == 1; }));
  // Starts only after the first probe has logged probe generating, so the flag is already
  // computing when this probe looks.
  BackgroundProgram second(testing_support::BinPath("machine_id_probe"), {});
  const auto a = first.Wait();
  const auto b = second.Wait();
  ASSERT_EQ(a.exit_code, 0);
  ASSERT_EQ(b.exit_code, 0);
  // Only the second probe found the flag computing; the first looked before it began.
  EXPECT_EQ(recorded("probe finds the identifier being computed"), 1);
  EXPECT_EQ(a.out, Md5Hex(kMacText + DiskText()) + "\n");
  EXPECT_EQ(a.out, b.out);
  // Generate ran once between the two probes: the second took the first's result from the block.
  EXPECT_EQ(recorded("probe generated"), 1);

  // Alone again, a process computes anew and finds the same identifier in the profile.
  const auto c = testing_support::RunProgram(testing_support::BinPath("machine_id_probe"), {});
  EXPECT_EQ(c.out, a.out);
  // The count of 2 shows that this lone probe computed again; its equal output shows the result
  // matches the first.
  EXPECT_EQ(recorded("probe generated"), 2);
}

TEST_F(MachineIdTest, IdentifierTextIsThirtyTwoLowerCaseDigits) {
  const std::string id = GetMachineId();
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(GetMachineId(), id);  // cached for the process
}

}  // namespace
