// Skins made to hurt the kit (tools/hostile_skins): each window opens in a
// process of its own, which must end within the tests' patience and under a
// memory bound, with what went wrong in the skin-problem log and the rest of
// the window as it should be.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/trace.h"
#include "platform/win/ui.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/ui_driver.h"
#include "tools/hostile_skins/hostile_skins.h"

namespace {

using testing_support::HostileSkin;
namespace fs = std::filesystem;

// The real skin's windows take some 30 MB, the largest layout the kit
// reads up to some 160 MB parsed; past this a skin made the kit take memory
// in proportion to what the skin asks rather than to the window. The
// address sanitizer about doubles what small blocks take.
#ifdef __SANITIZE_ADDRESS__
constexpr long kMemoryBoundKb = 512 * 1024;
#else
constexpr long kMemoryBoundKb = 256 * 1024;
#endif

// A window of a hostile skin, opened and closed by its own process.
struct Opened {
  fs::path ui;  // the machine's ui folder
  int pid = 0;
  std::string out;  // what the process printed
  std::vector<std::string> calls;  // its lines of the calls log

  bool Logged(const std::string& part) const {
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  nlohmann::json State() const {
    return nlohmann::json::parse(testing_support::ReadHostFile(ui / (std::to_string(pid) + "-hostile.json")), nullptr,
                                 false);
  }
  win::RECT Rect(const std::string& control) const {
    const auto r = State()["controls"][control]["rect"];
    return {r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>()};
  }
};

struct Case {
  const char* what;
  std::function<HostileSkin()> make;
  std::vector<std::string> presses;  // "x,y" of the client area
  bool created;
  std::string logged;  // part of a line the skin put in the calls log
  std::function<void(const Opened&)> check;
};

// The window's published picture; null when it has none.
struct Picture {
  explicit Picture(const fs::path& file) : surface(cairo_image_surface_create_from_png(file.c_str())) {}
  ~Picture() { cairo_surface_destroy(surface); }
  bool Valid() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
  std::uint32_t At(int x, int y) const {
    cairo_surface_flush(surface);
    const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const std::uint32_t*>(row)[x];
  }
  cairo_surface_t* surface;
};

constexpr std::uint32_t kBlack = 0xFF000000;

class HostileSkinTest : public testing_support::MachineTest {
 protected:
  Opened Open(const HostileSkin& skin, const std::vector<std::string>& presses) {
    const fs::path zip = testing_support::FreshFolder("zip") / "skin.zip";
    testing_support::WriteHostFile(zip, skin.zip);
    std::vector<std::string> args{zip.string()};
    args.insert(args.end(), presses.begin(), presses.end());
    testing_support::ProgramOptions options;
    options.env["KELVARS_MACHINE"] = root_.string();
    testing_support::BackgroundProgram program(testing_support::BinPath("hostile_skin_window"), args, options);
    const testing_support::ProgramResult result =
        testing_support::AwaitPeerWithinMemory(program, testing_support::kProgramPatience, kMemoryBoundKb);
    return {root_ / "ui", program.pid(), result.out, platform::RecordedCalls(static_cast<unsigned>(program.pid()))};
  }
};

TEST_F(HostileSkinTest, WindowsHoldAgainstHostileSkins) {
  const Case cases[] = {
      {"numbers past the int range", testing_support::OverflowSkin, {"10,10"}, true,
       "hostile: more than 1024 controls, the rest left out",
       [](const Opened& w) {
         // The caption reaches past the window's right edge.
         EXPECT_NE(w.out.find("press 10,10: caption"), std::string::npos) << w.out;
         // The value lies past the maximum: the bar is full.
         Picture picture(w.ui / (std::to_string(w.pid) + "-hostile.png"));
         ASSERT_TRUE(picture.Valid());
         const win::RECT bar = w.Rect("bar");
         EXPECT_EQ(picture.At(bar.right - 2, bar.top + 10), kBlack);
         // The children that fill the box leave nothing to share.
         const win::RECT sharer = w.Rect("sharer");
         EXPECT_EQ(sharer.bottom, sharer.top);
       }},
      {"400000 fonts", [] { return testing_support::FontTableSkin(400000); }, {}, true, "", [](const Opened& w) {
         EXPECT_FALSE(w.Logged("not declared"));
       }},
      {"24 pictures of 2048 x 2048", [] { return testing_support::PictureBombSkin(24, 2048); }, {}, true,
       "not drawn: 16777216 bytes decoded would pass the window's budget for pictures (0 bytes left)",
       [](const Opened& w) {
         // Three fit the budget; the rest are left out.
         Picture picture(w.ui / (std::to_string(w.pid) + "-hostile.png"));
         ASSERT_TRUE(picture.Valid());
         int drawn = 0;
         for (int i = 0; i < 24; ++i) {
           const win::RECT r = w.Rect("bomb_" + std::to_string(i));
           drawn += picture.At((r.left + r.right) / 2, (r.top + r.bottom) / 2) == kBlack ? 1 : 0;
         }
         EXPECT_EQ(drawn, 3);
       }},
      {"a million controls", [] { return testing_support::ManyControlsSkin(1000000); }, {}, false,
       "dui.Create hostile failed: skin file too large: kelvar_hostile.xml", nullptr},
      {"1300000 attributes", [] { return testing_support::ManyAttributesSkin(1300000); }, {}, false,
       "dui.Create hostile failed: kelvar_hostile.xml: more than 256 attributes", nullptr},
      {"2000 missing names in 60000 entries", [] { return testing_support::MissingNamesSkin(60000, 2000); }, {}, true,
       "picture img/missing_0.png not drawn: skin file not found", nullptr},
      {"a window too large to draw", [] { return testing_support::WindowSizeSkin(8192, 8192); }, {}, true,
       "hostile: window of 8192x8192 too large to draw, no picture", nullptr},
      {"a window without area", [] { return testing_support::WindowSizeSkin(0, 0); }, {}, true,
       "hostile: window of 0x0 has no area, no picture", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Opened w = Open(c.make(), c.presses);
    EXPECT_EQ(w.out.rfind(c.created ? "created\n" : "not created\n", 0), 0u) << w.out;
    if (!c.logged.empty()) {
      EXPECT_TRUE(w.Logged(c.logged)) << testing::PrintToString(w.calls);
    }
    if (c.check) c.check(w);
  }
}

}  // namespace
