// The system probes on machines whose description sets each figure, the
// fallbacks when a call fails, and the host's own answers.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <regex>
#include <string>

#include "reporting/system_probe.h"
#include "tests/support/machine_fixture.h"

namespace {

using nlohmann::json;

// Each test edits the fixture's machine description and then calls the probes, which answer from
// it.
class SystemProbe : public testing_support::MachineTest {
 protected:
  void Describe(const char* section, json value) {
    // Replaces the whole section, so fields from an earlier call are gone; a null value removes
    // its content.
    EditMachine([&](json& d) { d[section] = value; });
  }
  void Missing(const char* list, const char* item) {
    // Replaces the list with this one item, so an earlier item in the same list is dropped.
    EditMachine([&](json& d) { d["system"][list] = json::array({item}); });
  }
};

TEST_F(SystemProbe, ArchitectureTexts) {
  const std::pair<int, const char*> cases[] = {{0, "x86"}, {5, "ARM"},      {6, "IA64"},     {9, "x64"},
                                               {12, "ARM64"}, {7, "Unknown"}, {0xFFFF, "Unknown"}};
  for (const auto& [code, text] : cases) {
    Describe("cpu", {{"architecture", code}});
    EXPECT_EQ(GetCpuArchitecture(), text) << code;
  }
  // Without the native call, the plain system information answers the same.
  Missing("missing_exports", "kernel32.dll!GetNativeSystemInfo");
  Describe("cpu", {{"architecture", 12}});
  EXPECT_EQ(GetCpuArchitecture(), "ARM64");
}

TEST_F(SystemProbe, VendorFromTheBrandText) {
  struct Case {
    std::string brand;
    CpuVendor vendor;
  };
  const Case cases[] = {
      {"Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz", CpuVendor::kIntel},
      {"AMD Ryzen 7 5800X 8-Core Processor", CpuVendor::kAmd},
      {"amd and INTEL in one text", CpuVendor::kIntel},  // Intel is looked for first
      {"some ryzen by aMd", CpuVendor::kAmd},
      {"xxiNTELxx", CpuVendor::kIntel},
      {"Hygon C86 3185  8-core Processor", CpuVendor::kOther},
      {"", CpuVendor::kUnknown},
  };
  for (const Case& c : cases) {
    Describe("cpu", {{"brand", c.brand}});
    CpuVendor vendor = CpuVendor::kOther;
    std::string brand;
    GetCpuVendor(vendor, brand);
    EXPECT_EQ(brand, c.brand);
    EXPECT_EQ(vendor, c.vendor) << c.brand;
  }
  // The three leaves hold 48 bytes; a longer text is cut there.
  Describe("cpu", {{"brand", std::string(40, 'x') + "AMD-and-more-text"}});
  CpuVendor vendor = CpuVendor::kUnknown;
  std::string brand;
  GetCpuVendor(vendor, brand);
  EXPECT_EQ(brand, std::string(40, 'x') + "AMD-and-");
  EXPECT_EQ(vendor, CpuVendor::kAmd);
}

TEST_F(SystemProbe, OsVersionKeepsTheLow16BitsOfTheBuild) {
  Describe("os", {{"major", 10}, {"minor", 0}, {"build", 19045}});
  EXPECT_EQ(GetOsVersion(), "10.0.19045");
  // 0x30000 has no bits in the low 16, so the build reads 9600.
  Describe("os", {{"major", 6}, {"minor", 3}, {"build", 0x30000 + 9600}});
  EXPECT_EQ(GetOsVersion(), "6.3.9600");
  Missing("missing_exports", "ntdll.dll!RtlGetNtVersionNumbers");
  EXPECT_EQ(GetOsVersion(), "");
  // The missing export set just before still holds here.
  Missing("missing_modules", "ntdll.dll");
  EXPECT_EQ(GetOsVersion(), "");
}

TEST_F(SystemProbe, LocaleAndItsFallbacks) {
  Describe("locale", {{"language", "zh"}, {"country", "CN"}});
  EXPECT_EQ(GetLocaleName(), u"zh-CN");
  Describe("locale", {{"language", "de"}, {"country", nullptr}});
  // A null country falls back to DEFAULT_VALUE; a null section does so for both parts.
  EXPECT_EQ(GetLocaleName(), u"de-DEFAULT_VALUE");
  Describe("locale", nullptr);
  EXPECT_EQ(GetLocaleName(), u"DEFAULT_VALUE-DEFAULT_VALUE");
}

TEST_F(SystemProbe, LocaleFromTheHostEnvironment) {
  const std::pair<const char*, const char16_t*> cases[] = {
      {"pt_BR.UTF-8", u"pt-BR"}, {"sr_RS@latin", u"sr-RS"}, {"C.UTF-8", u"en-US"}, {"fr", u"fr-DEFAULT_VALUE"}};
  for (const auto& [lc_all, expected] : cases) {
    ::setenv("LC_ALL", lc_all, 1);
    EXPECT_EQ(GetLocaleName(), expected) << lc_all;
  }
  ::unsetenv("LC_ALL");
}

TEST_F(SystemProbe, MemoryInWholeGiB) {
  struct Case {
    json memory;
    std::int32_t gib;
  };
  const Case cases[] = {
      {{{"installed_kib", 8388608}}, 8},
      {{{"installed_kib", 8388607}}, 7},  // installed memory is cut down
      // Without the installed figure, the total is rounded up.
      {{{"installed_kib", nullptr}, {"total_bytes", 8589934592 - 4096}}, 8},
      {{{"installed_kib", 0}, {"total_bytes", 8589934592 + 1}}, 9},
      {{{"installed_kib", nullptr}, {"total_bytes", nullptr}}, 0},
  };
  for (const Case& c : cases) {
    Describe("memory", c.memory);
    EXPECT_EQ(GetPhysicalMemoryGiB(), c.gib) << c.memory.dump();
  }
}

TEST_F(SystemProbe, ScreenAndDpi) {
  struct Case {
    json display;
    const char* resolution;
    const char* dpi;
  };
  const Case cases[] = {
      {{{"width", 2560}, {"height", 1440}}, "2560x1440", "1.00"},
      {{{"width", 1920}, {"height", 1080}, {"dpi_x", 144}, {"dpi_y", 96}}, "1920x1080", "1.50"},
      {{{"width", 800}, {"height", 600}, {"dpi_x", 96}, {"dpi_y", 144}}, "800x600", "0.67"},
      {{{"width", 800}, {"height", 600}, {"device_context", false}}, "800x600", "0.00"},
      {{{"width", 800}, {"height", 600}, {"dpi_x", 96}, {"dpi_y", 0}}, "800x600", "0.00"},
      {nullptr, "0x0", "0.00"},  // no screen
  };
  for (const Case& c : cases) {
    Describe("display", c.display);
    EXPECT_EQ(GetScreenResolution(), c.resolution) << c.display.dump();
    EXPECT_EQ(GetDpiText(), c.dpi) << c.display.dump();
  }
}

// A locale whose decimal separator is a comma, for C++ streams.
struct CommaDecimals : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST_F(SystemProbe, TextsIgnoreTheProcessLocale) {
  // The C++ locale uses a comma for decimals and groups digits by three, so locale-bound
  // formatting would print 1,50 and 12.345.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
  // The C library's locale too, where the machine has one with a comma.
  const bool c_locale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  Describe("display", {{"width", 12345}, {"height", 1440}, {"dpi_x", 144}, {"dpi_y", 96}});
  Describe("memory", {{"installed_kib", 1073741824}});
  Describe("os", {{"major", 10}, {"minor", 0}, {"build", 22631}});
  EXPECT_EQ(GetDpiText(), "1.50");
  // A width of 12345 would show the grouping separator if the text followed the global locale.
  EXPECT_EQ(GetScreenResolution(), "12345x1440");
  EXPECT_EQ(GetOsVersion(), "10.0.22631");
  EXPECT_EQ(GetPhysicalMemoryGiB(), 1024);
  // Both locales are set back so later tests format as before.
  if (c_locale) std::setlocale(LC_ALL, "C");
  std::locale::global(previous);
}

TEST_F(SystemProbe, GuidTexts) {
  // Random ids: version 4 leads the third group, the variant (8, 9, A or B) the fourth.
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  // 64 ids, each checked against the form above.
  for (int i = 0; i < 64; ++i) {
    const std::string id = NewGuidString();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
  }
  const std::string a = NewGuidString(), b = NewGuidString();
  EXPECT_NE(a, b);
  // With the creation call failing, the text is the one expected below.
  EditMachine([](json& d) { d["system"]["co_create_guid_result"] = -2147467259; });  // E_FAIL
  EXPECT_EQ(NewGuidString(), "00000000-0000-0000-0000-000000000000");
}

TEST_F(SystemProbe, HostAnswersWithoutADescription) {
  // No description is edited here, so the probes answer from the host itself.
  const std::string arch = GetCpuArchitecture();
#if defined(__x86_64__)
  EXPECT_EQ(arch, "x64");
  CpuVendor vendor = CpuVendor::kUnknown;
  std::string brand;
  GetCpuVendor(vendor, brand);
  EXPECT_FALSE(brand.empty());  // every x86-64 processor has a brand text
  EXPECT_NE(vendor, CpuVendor::kUnknown);
#endif
  EXPECT_TRUE(std::regex_match(GetOsVersion(), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
  EXPECT_GE(GetPhysicalMemoryGiB(), 1);
  EXPECT_NE(GetLocaleName().find(u'-'), std::u16string::npos);
  EXPECT_TRUE(std::regex_match(GetScreenResolution(), std::regex("[0-9]+x[0-9]+")));
  EXPECT_TRUE(std::regex_match(GetDpiText(), std::regex("[0-9]+\\.[0-9]{2}")));
}

}  // namespace
