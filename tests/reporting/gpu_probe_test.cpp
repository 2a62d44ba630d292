// The GPU probe: the vendor classes, the hidden window's OpenGL query on
// machines whose driver answers or fails, and the 7-day registry cache.
#include <gtest/gtest.h>

#include "common/product_paths.h"
#include "common/utils/registry.h"
#include "platform/win/modules.h"
#include "platform/win/window_class.h"
#include "reporting/gpu_probe.h"
#include "tests/support/machine_fixture.h"

namespace {

using nlohmann::json;

// Tests ClassifyGpuVendor and GraphicsVendor directly, then QueryOpenglStrings and FetchOpenglInfo
// against a simulated machine whose "opengl" section sets what the driver reports or where setup
// fails. Cache writes OpenGL strings under the HKLM Env key, and Stamp writes the last fetch time
// under the HKCU Duration key. FetchOpenglInfo takes a clock, here the fixed kNow, and decides
// from the stamp whether to query or read the cache.
constexpr const char16_t* kEnvKey = u"SOFTWARE\\Morvane\\Kelvars\\Env";
constexpr const char16_t* kDurationKey = u"SOFTWARE\\Morvane\\Kelvars\\Duration";
// Seven days in milliseconds: 7 × 24 × 3600 × 1000.
constexpr std::uint64_t kWeekMs = 604800000;
constexpr std::uint64_t kNow = 1700000000000;

class GpuProbe : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ProductPaths::Instance().Init(u"Kelvars");
  }
  void Driver(json opengl) {
    EditMachine([&](json& d) { d["opengl"] = opengl; });
  }
  static OpenglInfo Query() {
    OpenglInfo info;
    QueryOpenglStrings(info);
    return info;
  }
  static void Cache(const char16_t* vendor, const char16_t* renderer, const char16_t* version) {
    utils::WriteRegString(win::HKEY_LOCAL_MACHINE, kEnvKey, u"OpenglVendor", vendor);
    utils::WriteRegString(win::HKEY_LOCAL_MACHINE, kEnvKey, u"OpenglRenderer", renderer);
    // A null version leaves OpenglVersion unwritten, which models a cache without a version.
    if (version != nullptr) utils::WriteRegString(win::HKEY_LOCAL_MACHINE, kEnvKey, u"OpenglVersion", version);
  }
  static void Stamp(std::uint64_t ms) {
    utils::WriteRegQword(win::HKEY_CURRENT_USER, kDurationKey, u"FetchOpenglInfo", ms);
  }
  static std::optional<std::uint64_t> StampRead() {
    return utils::ReadRegQword(win::HKEY_CURRENT_USER, kDurationKey, u"FetchOpenglInfo");
  }
  // "(none)" is the value when the name is unset, so a missing value stays distinct from an empty
  // one.
  static std::u16string Cached(const char16_t* name) { return utils::ReadRegString(kEnvKey, name, u"(none)"); }
};

TEST(GpuVendor, FirstMatchingClass) {
  struct Case {
    const char* vendor;
    const char* renderer;
    const char* klass;
  } cases[] = {
      {"NVIDIA Corporation", "NVIDIA GeForce RTX 3060/PCIe/SSE2", "NVIDIA"},
      {"ATI Technologies Inc.", "Radeon HD 5450", "AMD"},
      {"Advanced Micro Devices, Inc.", "AMD Radeon(TM) Graphics", "AMD"},
      {"Vendor", "Radeon only in the renderer", "AMD"},
      {"Intel", "Intel(R) UHD Graphics 630", "Intel"},
      {"Qualcomm", "Adreno (TM) 690", "Qualcomm"},
      {"Microsoft Corporation", "GDI Generic", "Microsoft"},
      {"microsoft", "", "Microsoft"},  // the one class found in any case
      {"nvidia", "geforce", "UNKNOWN"},
      {"Mesa", "llvmpipe", "UNKNOWN"},
      {"NVIDIA", "Intel", "NVIDIA"},  // in the order of the classes
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyGpuVendor(c.vendor, c.renderer), c.klass) << c.vendor;
  OpenglInfo info;
  info.vendor = "Mesa";
  info.vendor_class = "UNKNOWN";
  // With the class UNKNOWN, GraphicsVendor falls back to the raw vendor text. Otherwise it returns
  // the class.
  EXPECT_EQ(info.GraphicsVendor(), "Mesa");
  info.vendor_class = "Intel";
  EXPECT_EQ(info.GraphicsVendor(), "Intel");
}

TEST_F(GpuProbe, QueryReadsTheDriverThroughAHiddenWindow) {
  struct Case {
    json opengl;  // "absent": no section, the system's software renderer
    const char* vendor;
    const char* renderer;
    const char* version;
  } cases[] = {
      {{{"vendor", "NVIDIA Corporation"}, {"renderer", "GeForce"}, {"version", "4.6.0 NVIDIA 531.18"}},
       "NVIDIA Corporation", "GeForce", "4.6.0"},
      {"absent", "Microsoft Corporation", "GDI Generic", "1.1.0"},
      {{{"vendor", nullptr}, {"renderer", "R"}, {"version", "3.3"}}, "", "R", "3.3"},  // no text: empty
      {nullptr, "", "", "0.0.0"},  // no OpenGL at all
      {{{"vendor", "V"}, {"renderer", "R"}, {"version", "2"}, {"fail_at", "choose_pixel_format"}}, "", "", "0.0.0"},
      {{{"vendor", "V"}, {"renderer", "R"}, {"version", "2"}, {"fail_at", "set_pixel_format"}}, "", "", "0.0.0"},
      {{{"vendor", "V"}, {"renderer", "R"}, {"version", "2"}, {"fail_at", "create_context"}}, "", "", "0.0.0"},
      {{{"vendor", "V"}, {"renderer", "R"}, {"version", "2"}, {"fail_at", "make_current"}}, "", "", "0.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opengl.dump());
    // "absent" removes the section entirely, which is different from null (no OpenGL) or an
    // object.
    if (c.opengl == "absent")
      EditMachine([](json& d) { d.erase("opengl"); });
    else
      Driver(c.opengl);
    const OpenglInfo info = Query();  // each query leaves no class or window behind
    EXPECT_EQ(info.vendor, c.vendor);
    EXPECT_EQ(info.renderer, c.renderer);
    // The version keeps only its leading numeric part, so "4.6.0 NVIDIA 531.18" becomes "4.6.0". A
    // failure at any context-setup step gives empty strings and "0.0.0".
    EXPECT_EQ(info.version, c.version);
  }
}

TEST_F(GpuProbe, AClassOfTheSameNameStopsTheQuery) {
  Driver({{"vendor", "V"}, {"renderer", "R"}, {"version", "1"}});
  win::WNDCLASSW taken{};
  taken.lpfnWndProc = win::DefWindowProcW;
  taken.hInstance = win::GetModuleHandleW(nullptr);
  taken.lpszClassName = u"dummywindowclass";
  // The class is registered in lower case, yet unregistering "DummyWindowClass" succeeds. This is
  // because Win32 class names ignore case, so the query's own registration clashes with it.
  ASSERT_NE(win::RegisterClassW(&taken), 0);
  EXPECT_EQ(Query().renderer, "");
  ASSERT_TRUE(win::UnregisterClassW(u"DummyWindowClass", taken.hInstance));
  EXPECT_EQ(Query().renderer, "R");
}

TEST_F(GpuProbe, CacheHoldsForSevenDays) {
  struct Case {
    const char* what;
    std::optional<std::uint64_t> stamp;
    const char* renderer;  // Fresh: queried; Cached: from the registry
  } cases[] = {
      {"no stamp", std::nullopt, "Fresh"},
      {"exactly seven days old", kNow - kWeekMs, "Cached"},
      {"one millisecond older", kNow - kWeekMs - 1, "Fresh"},
      {"in the future", kNow + 1000 * kWeekMs, "Cached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Calling SetUp again makes each case start as a fresh test would.
    SetUp();
    Driver({{"vendor", "Intel"}, {"renderer", "Fresh"}, {"version", "4.5 build"}});
    Cache(u"NVIDIA Corporation", u"Cached", u"4.1");
    if (c.stamp) Stamp(*c.stamp);
    const OpenglInfo info = FetchOpenglInfo([] { return kNow; });
    EXPECT_EQ(info.renderer, c.renderer);
    if (std::string(c.renderer) == "Fresh") {
      EXPECT_EQ(info.vendor_class, "Intel");
      EXPECT_EQ(info.version, "4.5");
      // A fresh query rewrites the cache with the truncated version and stamps kNow.
      EXPECT_EQ(Cached(u"OpenglRenderer"), u"Fresh");
      EXPECT_EQ(Cached(u"OpenglVersion"), u"4.5");
      EXPECT_EQ(StampRead(), kNow);
    } else {
      EXPECT_EQ(info.vendor_class, "NVIDIA");
      EXPECT_EQ(info.version, "4.1");
      // Reading from the cache leaves the stamp as it was. For the no-stamp case, that stays
      // nullopt.
      EXPECT_EQ(StampRead(), c.stamp);
    }
  }
}

TEST_F(GpuProbe, FailedQueryKeepsTheCacheButStillStamps) {
  Driver(nullptr);
  Cache(u"Old", u"Old renderer", u"3.0");
  // The stamp is missing, so the query runs; it fails because the driver section is null.
  const OpenglInfo info = FetchOpenglInfo([] { return kNow; });
  EXPECT_EQ(info.renderer, "");
  EXPECT_EQ(info.version, "0.0.0");
  EXPECT_EQ(info.GraphicsVendor(), "");
  EXPECT_EQ(Cached(u"OpenglRenderer"), u"Old renderer");
  EXPECT_EQ(StampRead(), kNow);
  // The next week reads what the cache holds; a cache without a version gives an empty one.
  utils::DeleteRegTree(kEnvKey);
  Cache(u"Mesa", u"llvmpipe", nullptr);
  // kNow + 1 is within the week of the stamp just written, so the cache is read instead of
  // querying.
  const OpenglInfo cached = FetchOpenglInfo([] { return kNow + 1; });
  EXPECT_EQ(cached.version, "");
  EXPECT_EQ(cached.GraphicsVendor(), "Mesa");
}

}  // namespace
