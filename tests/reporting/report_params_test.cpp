// The analytics client's record, the common parameters on a described
// machine, and the volatile providers over the registry.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "common/product_paths.h"
#include "common/utils/registry.h"
#include "reporting/report_params.h"
#include "tests/support/machine_fixture.h"

namespace {

using nlohmann::json;

using testing_support::kProductKey;

class ReportParamsTest : public testing_support::MachineTest {
 protected:
  // The product paths are initialised under the name Kelvars before each case; the database folder
  // expected in ClientRecord ends in that name.
  void SetUp() override {
    MachineTest::SetUp();
    ProductPaths::Instance().Init(u"Kelvars");
  }
  // Writes a value with an explicit registry type and raw bytes, so a case can store a REG_DWORD
  // where the other cases store a QWORD.
  static void SetRaw(const char16_t* name, win::DWORD type, std::vector<win::BYTE> bytes) {
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0,
                                   win::KEY_READ | win::KEY_WRITE, nullptr, &key, nullptr),
              win::ERROR_SUCCESS);
    win::RegSetValueExW(key, name, 0, type, bytes.data(), static_cast<win::DWORD>(bytes.size()));
    win::RegCloseKey(key);
  }
  static void SetQword(const char16_t* name, std::uint64_t v) {
    utils::WriteRegQword(win::HKEY_LOCAL_MACHINE, kProductKey, name, v);
  }
};

// Debug is on only for a QWORD of exactly 1; a 2, a REG_DWORD of 1 and 0x100000001, whose low 32
// bits are 1, all leave it off, so the whole 64-bit value counts.
TEST_F(ReportParamsTest, ClientRecord) {
  struct Case {
    std::function<void()> arrange;
    bool debug;
  } cases[] = {
      {[] {}, false},
      {[] { SetQword(u"DEV_enable_kestor_debug", 1); }, true},
      {[] { SetQword(u"DEV_enable_kestor_debug", 2); }, false},
      {[] { SetQword(u"DEV_enable_kestor_debug", 0x100000001ull); }, false},
      {[] { SetRaw(u"DEV_enable_kestor_debug", win::REG_DWORD, {1, 0, 0, 0}); }, false},
  };
  for (const auto& c : cases) {
    // SetUp runs again for each case so the value stored by the previous case does not carry over.
    SetUp();
    c.arrange();
    KestorConfig config;
    param::MakeKestorConfig(config);
    EXPECT_EQ(config.debug, c.debug);
    EXPECT_TRUE(std::regex_match(config.app_key, std::regex("[A-Z0-9]{16}"))) << config.app_key;
    EXPECT_EQ(config.db_dir, "C:\\Users\\user\\AppData\\Roaming\\Morvane\\Kelvars\\db");
    // MakeKestorConfig also creates the database folder on the described machine, not just names
    // it.
    EXPECT_TRUE(std::filesystem::is_directory(testing_support::HostPath(u"C:\\Users\\user\\AppData\\Roaming\\Morvane\\Kelvars\\db")));
    EXPECT_EQ(config.upload_type, 1);
    EXPECT_TRUE(config.enable_storage);
    EXPECT_EQ(config.stop_timeout_ms, 1000);
  }
}

// Each expected value traces back to the description: architecture 9 reports x64, 144 dpi over 96
// gives 1.50, 16777216 KiB is 16 GiB, and the OpenGL vendor and version text are cut to NVIDIA and
// 4.6.0.
TEST_F(ReportParamsTest, CommonParametersOfADescribedMachine) {
  EditMachine([](json& d) {
    d["cpu"] = {{"architecture", 9}, {"brand", "Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz"}};
    d["processor"] = {{"active_processors", 12}};
    d["os"] = {{"major", 10}, {"minor", 0}, {"build", 19045}};
    d["memory"] = {{"installed_kib", 16777216}};
    d["locale"] = {{"language", "zh"}, {"country", "CN"}};
    d["display"] = {{"width", 2560}, {"height", 1440}, {"dpi_x", 144}, {"dpi_y", 96}};
    d["opengl"] = {{"vendor", "NVIDIA Corporation"}, {"renderer", "NVIDIA GeForce RTX 3060"}, {"version", "4.6.0 NVIDIA 531.18"}};
  });
  // The install source is reported verbatim, JSON text included.
  utils::WriteRegString(win::HKEY_LOCAL_MACHINE, kProductKey, u"InstallSource", u"{\"channel_id\":7}");
  ReportParams p;
  param::InitCommonParams(p);
  // Nineteen is the seventeen fixed values below plus guid and session_id, which are random and
  // checked by form only.
  EXPECT_EQ(p.size(), 19u);
  // cpu_core_number comes from the test process's own hardware_concurrency, while
  // logic_cpu_core_number takes active_processors, 12.
  const ReportParams fixed = {
      {"architecture", "x64"},
      {"biz_id", "Kelvars"},
      {"cpu_core_number", std::to_string(std::thread::hardware_concurrency())},
      {"logic_cpu_core_number", "12"},
      {"dpi", "1.50"},
      {"locale", "zh-CN"},
      {"system_type", "windows"},
      {"system_version", "10.0.19045"},
      {"physical_memory", "16"},
      {"resolution", "2560x1440"},
      {"install_source", "{\"channel_id\":7}"},
      {"t36", ""},  // no library beside this program
      {"cpu_vendor", "Intel"},
      {"cpu_model", "Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz"},
      {"graphics_type", "NVIDIA GeForce RTX 3060"},
      {"graphics_vendor", "NVIDIA"},
      {"opengl_version", "4.6.0"},
  };
  for (const auto& [key, value] : fixed) EXPECT_EQ(p[key], value) << key;
  // guid is 32 lower-case hex digits without dashes; session_id is upper-case hex in 8-4-4-4-12
  // groups.
  EXPECT_TRUE(std::regex_match(p["guid"], std::regex("[0-9a-f]{32}"))) << p["guid"];
  EXPECT_TRUE(std::regex_match(p["session_id"], std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")));
}

// Each missing or empty field falls back instead of failing: an empty brand gives vendor Unknown,
// a null locale gives DEFAULT_VALUE for both halves, and a null display gives 0x0 and 0.00.
TEST_F(ReportParamsTest, CommonParametersFallBack) {
  EditMachine([](json& d) {
    d["cpu"] = {{"brand", ""}};
    d["processor"] = {{"active_processors", 0}};  // the system information's count then
    // With installed_kib null, total_bytes becomes the source of physical_memory.
    d["memory"] = {{"installed_kib", nullptr}, {"total_bytes", 17000000000ull}};
    d["locale"] = nullptr;
    d["display"] = nullptr;
    d["opengl"] = {{"vendor", "Mesa"}, {"renderer", "llvmpipe"}, {"version", "4.5"}};
    // Without this export the system version is unknown, so system_version comes back empty.
    d["system"]["missing_exports"] = {"ntdll.dll!RtlGetNtVersionNumbers"};
  });
  ReportParams p;
  param::InitCommonParams(p);
  EXPECT_EQ(p["cpu_vendor"], "Unknown");
  EXPECT_EQ(p["cpu_model"], "");
  // std::max covers a hardware_concurrency of 0, which the standard allows when the count is
  // unknown.
  EXPECT_EQ(p["logic_cpu_core_number"], std::to_string(std::max(1u, std::thread::hardware_concurrency())));
  EXPECT_EQ(p["physical_memory"], "16");  // 15.83 GiB rounded up
  EXPECT_EQ(p["locale"], "DEFAULT_VALUE-DEFAULT_VALUE");
  EXPECT_EQ(p["resolution"], "0x0");
  EXPECT_EQ(p["dpi"], "0.00");
  EXPECT_EQ(p["system_version"], "");
  EXPECT_EQ(p["install_source"], "");
  EXPECT_EQ(p["graphics_vendor"], "Mesa");  // an unknown class reports the driver's own text
}

TEST_F(ReportParamsTest, VolatileProvidersReadTheRegistryOnEveryCall) {
  VolatileParams v;
  // Providers are stored rather than values, so the writes further down change later answers
  // without calling InitVolatileParams again.
  param::InitVolatileParams(v);
  std::vector<std::string> keys;
  for (const auto& [k, provider] : v) keys.push_back(k);
  // The keys come back in sorted order, which is why the expected list is alphabetical.
  EXPECT_EQ(keys, (std::vector<std::string>{"applet_version", "client_type", "hyperv_enable", "image_version", "imei",
                                            "kbox_version", "kelvars_version", "login_openid", "login_type",
                                            "main_version", "media_channel", "region", "vt_enable"}));
  EXPECT_EQ(v["region"](), "CN");
  EXPECT_EQ(v["imei"](), "");
  // Before any Version value is written, each version provider answers 1.0.0.0.
  for (const char* k : {"main_version", "kbox_version", "applet_version", "kelvars_version", "image_version"})
    EXPECT_EQ(v[k](), "1.0.0.0") << k;
  // main_version reads the product key; the other four each read a Version value under their own
  // key.
  utils::WriteRegString(win::HKEY_LOCAL_MACHINE, kProductKey, u"Version", u"5.1.0.3");
  utils::WriteRegString(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\RodazedIza", u"Version", u"2.0.0.1");
  utils::WriteRegString(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvane\\Kelvars\\Applet", u"Version", u"3.0.0.1");
  utils::WriteRegString(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvane\\Kelvars\\Kelvars", u"Version", u"4.0.0.1");
  utils::WriteRegString(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvane\\Kelvars\\Image", u"Version", u"6.0.0.1");
  EXPECT_EQ(v["main_version"](), "5.1.0.3");
  EXPECT_EQ(v["kbox_version"](), "2.0.0.1");
  EXPECT_EQ(v["applet_version"](), "3.0.0.1");
  EXPECT_EQ(v["kelvars_version"](), "4.0.0.1");
  EXPECT_EQ(v["image_version"](), "6.0.0.1");

  // The three values are read as QWORDs with the low 32 bits taken as signed: 0xFFFFFFFF is -1,
  // which client_type treats as absent but the states report, 0xFFFFFFFE is -2, the reverse, and a
  // REG_DWORD counts as absent.
  struct Case {
    std::function<void(const char16_t*)> store;
    const char* client_type;
    const char* state;  // hyperv_enable and vt_enable
  } cases[] = {
      {[](const char16_t*) {}, "", ""},
      {[](const char16_t* n) { SetQword(n, 1); }, "1", "1"},
      {[](const char16_t* n) { SetQword(n, 0xFFFFFFFFull); }, "", "-1"},   // -1: no client type
      {[](const char16_t* n) { SetQword(n, 0xFFFFFFFEull); }, "-2", ""},   // -2: no state
      {[](const char16_t* n) { SetQword(n, 0x700000005ull); }, "5", "5"},  // the low 32 bits
      {[](const char16_t* n) { SetRaw(n, win::REG_DWORD, {1, 0, 0, 0}); }, "", ""},
  };
  for (const auto& c : cases) {
    SetUp();
    // The same value is stored under all three names, so one case checks all three providers.
    for (const char16_t* n : {u"ClientType", u"HyperVState", u"VtState"}) c.store(n);
    EXPECT_EQ(v["client_type"](), c.client_type);
    EXPECT_EQ(v["hyperv_enable"](), c.state);
    EXPECT_EQ(v["vt_enable"](), c.state);
  }
}

// The one test of this program that asks for "media_channel": its first answer holds for the process.
TEST_F(ReportParamsTest, MediaChannelIsReadOnceAndIs2000WithoutAChannel) {
  // A REG_DWORD is not taken as a channel, so the first answer is 2000.
  SetRaw(u"ChannelId", win::REG_DWORD, {0xB8, 0x0B, 0, 0});
  std::vector<std::thread> reporters;
  std::vector<std::string> seen(4);
  // Four threads ask at once, and all must get the same first answer.
  for (int i = 0; i < 4; ++i) reporters.emplace_back([&seen, i] { seen[i] = param::GetMediaChannel(); });
  for (auto& t : reporters) t.join();
  EXPECT_EQ(seen, std::vector<std::string>(4, "2000"));
  // A QWORD of 3000 written afterwards changes nothing, because the first answer is kept.
  SetQword(u"ChannelId", 3000);
  EXPECT_EQ(param::GetMediaChannel(), "2000");
}

}  // namespace
