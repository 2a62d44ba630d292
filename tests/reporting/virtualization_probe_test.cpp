// The virtualisation and board probes: the wmic output readers, the machine's
// wmic as a real child process, the processor's answers and what is recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "common/product_paths.h"
#include "common/utils/process.h"
#include "common/utils/registry.h"
#include "platform/trace.h"
#include "platform/win/files.h"
#include "reporting/virtualization_probe.h"
#include "reporting/wmic_output.h"
#include "tests/support/machine_fixture.h"

namespace {

using nlohmann::json;
using testing_support::HostPath;
using testing_support::WriteHostFile;

using testing_support::kProductKey;

class VirtualizationProbe : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ProductPaths::Instance().Init(u"Kelvars");
  }
  void Describe(const char* section, json value) {
    EditMachine([&](json& d) { d[section] = value; });
  }
  std::optional<std::uint64_t> State(const char16_t* name) {
    return utils::ReadRegQword(win::HKEY_LOCAL_MACHINE, kProductKey, name);
  }
  int WmicRuns() {
    int n = 0;
    for (const auto& line : platform::RecordedCalls())
      if (line.find(" WMIC.exe ") != std::string::npos) ++n;
    return n;
  }
  // Runs a query; true when it lasted the capture limit (which the product
  // counts in whole milliseconds), so that the product may have ended wmic
  // and taken no answer: a loaded machine can hold a child up that long.
  // Either way a query never gives a wrong answer.
  static bool Outlasted(const std::function<void()>& query) {
    const auto start = std::chrono::steady_clock::now();
    query();
    return std::chrono::steady_clock::now() - start >= utils::kCaptureTimeLimit - std::chrono::milliseconds(10);
  }
};

TEST(WmicOutput, OnlyTheCapitalWordsCount) {
  const std::pair<const char*, int> cases[] = {
      {"HypervisorPresent  \r\r\nTRUE               \r\r\n\r\r\n", 1},
      {"HypervisorPresent  \r\r\nFALSE              \r\r\n\r\r\n", 0},
      {"TRUE FALSE", 0},  // FALSE is looked for first
      {"TRUE", 1},
      {"FALSE", 0},
      {"HypervisorPresent\r\r\ntrue\r\r\n", -1},
      {"No Instance(s) Available.\r\r\n", -1},
      {"", -1},
      {"TRU", -1},
  };
  for (const auto& [output, expected] : cases) EXPECT_EQ(ParseHypervisorPresent(output), expected) << output;
}

TEST(WmicOutput, BoardMakerLosesLineEndsBlanksAndTheTitle) {
  const std::pair<const char*, const char*> cases[] = {
      {"Manufacturer      \r\r\nAcme Boards Inc.  \r\r\n\r\r\n", "AcmeBoardsInc."},
      {"Manufacturer\r\r\nManufacturer Co\r\r\n", "Co"},
      {"ManuManufacturerfacturer", "Manufacturer"},  // one pass per removal
      {"No Instance(s) Available.\r\r\n", ""},       // wmic's messages are no maker
      {"Node - PC\r\r\nERROR:\r\r\nDescription = Invalid query\r\r\n", ""},
      {"", ""},
  };
  for (const auto& [output, expected] : cases) EXPECT_EQ(ParseBaseBoardVendor(output), expected) << output;
}

TEST_F(VirtualizationProbe, TheMachinesWmicAnswersAsAChildProcess) {
  struct Case {
    json wmic;
    int hypervisor;
    std::string board;
  } cases[] = {
      {{{"Win32_ComputerSystem", {{"HypervisorPresent", true}}}, {"Win32_BaseBoard", {{"Manufacturer", "Acme Boards Inc."}}}},
       1,
       "AcmeBoardsInc."},
      {{{"Win32_ComputerSystem", {{"HypervisorPresent", false}}}, {"Win32_BaseBoard", {{"Manufacturer", "ASUSTeK"}}}},
       0,
       "ASUSTeK"},
      // Lower case is no answer; nor is a class without instances or a query wmic refuses.
      {{{"Win32_ComputerSystem", {{"HypervisorPresent", "true"}}}, {"Win32_BaseBoard", nullptr}}, -1, ""},
      {{{"Win32_ComputerSystem", {{"Name", "PC"}}}}, -1, ""},
  };
  int ended = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wmic.dump());
    Describe("wmic", c.wmic);
    int hypervisor = 0;
    std::string board;
    const bool hypervisor_ended = Outlasted([&] { hypervisor = RunHypervisorQuery(); });
    EXPECT_TRUE(hypervisor == c.hypervisor || (hypervisor_ended && hypervisor == -1)) << hypervisor;
    const bool board_ended = Outlasted([&] { board = RunBaseBoardQuery(); });
    EXPECT_TRUE(board == c.board || (board_ended && board.empty())) << board;
    ended += hypervisor_ended + board_ended;
  }
  // A run ended at the limit may have been ended before it got as far as its record.
  EXPECT_LE(WmicRuns(), 8);
  EXPECT_GE(WmicRuns(), 8 - ended) << ended << " lasted the limit";
}

TEST_F(VirtualizationProbe, WithoutWmicThereIsNoAnswer) {
  std::filesystem::remove(HostPath(u"C:\\Windows\\System32\\wbem\\WMIC.exe"));
  EXPECT_EQ(RunHypervisorQuery(), -1);
  EXPECT_EQ(RunBaseBoardQuery(), "");
}

TEST_F(VirtualizationProbe, AProgramNamedWmicInTheCurrentFolderIsNeverRun) {
  Describe("wmic", {{"Win32_ComputerSystem", {{"HypervisorPresent", true}}}});
  const auto planted = HostPath(u"C:\\Users\\user\\Downloads\\wmic.exe");
  WriteHostFile(planted, "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\necho FALSE\n");
  ASSERT_TRUE(win::SetCurrentDirectoryW(u"C:\\Users\\user\\Downloads"));
  int hypervisor = 0;
  const bool ended = Outlasted([&] { hypervisor = RunHypervisorQuery(); });
  EXPECT_TRUE(hypervisor == 1 || (ended && hypervisor == -1)) << hypervisor;
  win::SetCurrentDirectoryW(u"C:\\");
  EXPECT_FALSE(std::filesystem::exists(planted.parent_path() / "ran"));
  EXPECT_EQ(WmicCommandLine("BaseBoard get Manufacturer"),
            "\"C:\\Windows\\System32\\wbem\\WMIC.exe\" BaseBoard get Manufacturer");
}

TEST_F(VirtualizationProbe, ProcessorSupportFollowsItsVendor) {
  struct Case {
    json processor;
    int support;
  } cases[] = {
      {{{"vendor_id", "GenuineIntel"}, {"vmx", true}}, 1},
      {{{"vendor_id", "GenuineIntel"}, {"vmx", false}, {"svm", true}}, 0},
      {{{"vendor_id", "AuthenticAMD"}, {"svm", true}}, 1},
      {{{"vendor_id", "AuthenticAMD"}, {"svm", false}, {"vmx", true}}, 0},
      {{{"vendor_id", "HygonGenuine"}, {"vmx", true}, {"svm", true}}, -1},
  };
  for (const auto& c : cases) {
    Describe("processor", c.processor);
    EXPECT_EQ(VtSupportOfProcessor(), c.support) << c.processor.dump();
  }
}

TEST_F(VirtualizationProbe, RecordedStateFollowsTheHypervisorThenTheProcessor) {
  struct Case {
    int hypervisor;
    int support;
    bool firmware;
    std::optional<std::uint64_t> hyperv_state;  // as recorded; 7 is the value of an earlier run
    std::optional<std::uint64_t> vt_state;
  } cases[] = {
      {1, 0, false, 1, 1},   // a hypervisor counts as usable virtualisation
      {0, 1, true, 0, 1},
      {0, 1, false, 0, 0},   // VMX present but switched off in the firmware
      {0, 0, true, 0, 0},
      {0, -1, true, 0, 7},   // another vendor: VtState stays as it was
      {-1, 1, true, 7, 1},   // no wmic answer: HyperVState stays
      {-1, -1, false, 7, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hypervisor << " " << c.support << " " << c.firmware);
    utils::WriteRegQword(win::HKEY_LOCAL_MACHINE, kProductKey, u"HyperVState", 7);
    utils::WriteRegQword(win::HKEY_LOCAL_MACHINE, kProductKey, u"VtState", 7);
    WriteVirtualizationState(c.hypervisor, c.support, c.firmware);
    EXPECT_EQ(State(u"HyperVState"), c.hyperv_state);
    EXPECT_EQ(State(u"VtState"), c.vt_state);
  }
}

}  // namespace
