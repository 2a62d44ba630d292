// The kit's geometry and drawing without a display: windows of the real skin
// built in this process, laid out by the box rules and drawn offscreen.
#include <gtest/gtest.h>

#include <cairo.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "platform/dui/render.h"
#include "platform/dui/rect.h"
#include "platform/dui/render_cache.h"
#include "platform/dui/window_core.h"
#include "platform/internal/utf.h"
#include "platform/machine.h"
#include "platform/trace.h"
#include "platform/ui_kit.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/ui_driver.h"
#include "tools/zip_writer/zip_writer.h"

namespace {

using dui::detail::Height;
using dui::detail::Width;
using testing_support::ReadHostFile;
namespace fs = std::filesystem;

class SkinWindow : public dui::WindowImplBase {
 public:
  explicit SkinWindow(std::u16string skin) : skin_(std::move(skin)) {}
  std::u16string GetWindowClassName() const override { return u"render_test_" + skin_.substr(0, skin_.find(u'.')); }
  std::u16string GetSkinFile() override { return skin_; }

  dui::detail::WindowCore& Core() const { return *dui::detail::LocalWindow(GetHWND()); }
  dui::CControlUI& Control(std::u16string_view name) const {
    dui::CControlUI* c = FindControl(name);
    EXPECT_NE(c, nullptr) << std::string(name.begin(), name.end());
    static dui::CControlUI none;
    return c != nullptr ? *c : none;
  }
  win::RECT Rect(std::u16string_view name) const {
    dui::detail::Layout(Core());
    return Control(name).GetPos();
  }

 private:
  std::u16string skin_;
};

class RenderTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    const std::string zip = ReadHostFile(KELVARS_SKIN_ZIP);
    dui::PaintManager::SetResourceZip(zip.data(), zip.size());
  }

  std::unique_ptr<SkinWindow> Open(std::u16string skin) {
    auto w = std::make_unique<SkinWindow>(std::move(skin));
    EXPECT_NE(w->Create(nullptr, u"t", 0x96C80000, 0), nullptr);
    return w;
  }
};

using Rects = std::map<std::u16string, win::RECT>;

// The cards as the main window switches them (the logo card stays unless asked).
void ShowInstallingCard(const SkinWindow& main) {
  for (auto name : {u"main_logo_card", u"install_start_card"}) main.Control(name).SetVisible(false);
  for (auto name : {u"carousel_card_0", u"carousel_card_1", u"installing_card"}) main.Control(name).SetVisible(true);
}

void ShowCompleteCard(const SkinWindow& main) {
  for (auto name : {u"carousel_card_0", u"carousel_card_1", u"installing_card"}) main.Control(name).SetVisible(false);
  for (auto name : {u"main_logo_card", u"install_complete_card"}) main.Control(name).SetVisible(true);
}

void ExpectRects(const SkinWindow& w, const Rects& expected, const std::string& where) {
  for (const auto& [name, want] : expected) {
    const win::RECT got = w.Rect(name);
    EXPECT_TRUE(got.left == want.left && got.top == want.top && got.right == want.right && got.bottom == want.bottom)
        << where << ": " << std::string(name.begin(), name.end()) << " is " << got.left << "," << got.top << ","
        << got.right << "," << got.bottom << " not " << want.left << "," << want.top << "," << want.right << ","
        << want.bottom;
  }
}

// The rectangles follow from the layout's numbers: e.g. the install button is
// 148 x 42 at 258 from the left, 32 (title row) + 68 + 160 (logo card) + 24 down.
TEST_F(RenderTest, ControlRectanglesFollowTheSkinsNumbers) {
  auto main = Open(u"kelvar_install_ui.xml");
  ExpectRects(*main,
              {{u"main_card", {0, 0, 664, 480}},
               {u"mini_btn", {602, 16, 618, 32}},
               {u"close_btn", {634, 16, 650, 32}},
               {u"main_logo_card", {0, 100, 664, 260}},
               {u"install_btn", {258, 284, 406, 326}},
               {u"authorize_option", {24, 439, 40, 455}},
               {u"agreement_label", {124, 436, 188, 458}},
               {u"expand_btn", {522, 440, 538, 456}},
               {u"expand_label", {546, 436, 640, 458}},
               {u"carousel_0_btn", {0, 0, 0, 0}},  // hidden: no room
               {u"install_path_edit", {0, 0, 0, 0}}},
              "start");

  // The custom panel: the window grows to 664 x 580 and the panel takes what is left.
  main->Control(u"custom_install_card").SetVisible(true);
  main->ResizeClient(664, 580);
  ExpectRects(*main,
              {{u"custom_install_card", {0, 468, 664, 580}},
               {u"install_path_edit", {24, 522, 638, 554}},
               {u"browse_btn", {563, 524, 635, 552}},  // floats over the right end of the edit box
               {u"start_menu_option", {24, 562, 40, 578}},
               {u"auto_start_option", {355, 562, 371, 578}}},
              "custom");
  auto& core = main->Core();
  EXPECT_EQ(dui::detail::ControlAt(core, 600, 538), &main->Control(u"browse_btn"));
  EXPECT_EQ(dui::detail::ControlAt(core, 100, 538), &main->Control(u"install_path_edit"));
  EXPECT_EQ(dui::detail::ControlAt(core, 60, 490), nullptr);  // a label takes no mouse
  EXPECT_EQ(dui::detail::ControlAt(core, 610, 20), &main->Control(u"mini_btn"));
  EXPECT_EQ(dui::detail::ControlAt(core, 700, 20), nullptr);

  // The installing card: logo and start cards hidden, carousel shown.
  main->Control(u"custom_install_card").SetVisible(false);
  main->ResizeClient(664, 480);
  ShowInstallingCard(*main);
  ExpectRects(*main,
              {{u"carousel_label", {101, 102, 586, 312}},
               {u"carousel_0_btn", {305, 323, 317, 335}},
               {u"carousel_1_btn", {318, 323, 330, 335}},
               {u"carousel_2_btn", {331, 323, 343, 335}},
               {u"carousel_3_btn", {344, 323, 356, 335}},
               {u"installing_precent_label", {24, 378, 324, 400}},
               {u"feedback_icon", {561, 378, 578, 395}},
               {u"feedback_label", {580, 378, 645, 395}},
               {u"installing_progress", {24, 408, 638, 412}},
               {u"install_btn", {0, 0, 0, 0}}},
              "installing");
  EXPECT_EQ(dui::detail::ControlAt(core, 335, 329), &main->Control(u"carousel_2_btn"));

  // The complete card.
  ShowCompleteCard(*main);
  ExpectRects(*main, {{u"complete_btn", {258, 284, 406, 326}}}, "complete");

  auto box = Open(u"kelvar_install_messagebox.xml");
  ExpectRects(*box,
              {{u"close_btn", {432, 16, 448, 32}},
               {u"title_label", {32, 34, 464, 72}},
               {u"content_label", {32, 80, 432, 165}},
               {u"feedback_icon", {32, 170, 49, 187}},
               {u"confirm_btn", {206, 170, 318, 210}},
               {u"cancel_btn", {326, 170, 438, 210}}},
              "message box");
  // One button: the confirm button moves to where the cancel button stood.
  box->Control(u"cancel_btn").SetVisible(false);
  box->Control(u"confirm_btn").SetPadding({210, 0, 0, 0});
  ExpectRects(*box, {{u"confirm_btn", {326, 170, 438, 210}}, {u"cancel_btn", {0, 0, 0, 0}}}, "one button");

  auto announcement = Open(u"kelvar_install_update_announcement.xml");
  ExpectRects(*announcement, {{u"update_btn", {128, 368, 336, 424}}}, "announcement");

  // The shadow: 2 pixels, offset 1,1, so 1 pixel above and left and 3 below and right.
  const win::RECT m = dui::detail::ShadowMargins(box->Core());
  EXPECT_TRUE(m.left == 1 && m.top == 1 && m.right == 3 && m.bottom == 3);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 464 + 4, 220 + 4);
  cairo_t* cr = cairo_create(s);
  dui::detail::PaintShadow(box->Core(), cr, 1, 1);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  auto alpha = [&](int x, int y) {
    return cairo_image_surface_get_data(s)[static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(s) + 4 * x + 3];
  };
  EXPECT_GT(alpha(464 + 1, 100), 0);  // right of the client area
  EXPECT_GT(alpha(200, 220 + 2), 0);  // below it
  EXPECT_EQ(alpha(200, 100), 0);      // the window covers the rest
  cairo_surface_destroy(s);
}

std::uint32_t PixelAt(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  const unsigned char* row = cairo_image_surface_get_data(s) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(s);
  return reinterpret_cast<const std::uint32_t*>(row)[x];
}

// Colours within a small distance count as the same (filtering, rounding).
bool Near(std::uint32_t a, std::uint32_t b, int tolerance = 6) {
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

// The share of the points of `r` (every 2nd pixel) where the frame shows
// `picture` as drawn at its own size over `at`.
double ShareShowing(cairo_surface_t* frame, const win::RECT& r, cairo_surface_t* picture, const win::RECT& at) {
  int same = 0, all = 0;
  for (int y = r.top; y < r.bottom; y += 2)
    for (int x = r.left; x < r.right; x += 2) {
      ++all;
      same += Near(PixelAt(frame, x, y), PixelAt(picture, x - at.left, y - at.top)) ? 1 : 0;
    }
  return all == 0 ? 0 : static_cast<double>(same) / all;
}

// Pixels of `r` that differ between two frames.
int Differing(cairo_surface_t* a, cairo_surface_t* b, const win::RECT& r) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) n += Near(PixelAt(a, x, y), PixelAt(b, x, y), 24) ? 0 : 1;
  return n;
}

cairo_surface_t* Copy(cairo_surface_t* s) {
  cairo_surface_t* c = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(s),
                                                  cairo_image_surface_get_height(s));
  cairo_t* cr = cairo_create(c);
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  return c;
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

TEST_F(RenderTest, PicturesShowStatesCardsProgressAndText) {
  auto main = Open(u"kelvar_install_ui.xml");
  auto& core = main->Core();
  // The store flavour's main button, enabled, as the window sets it up.
  auto& button = dynamic_cast<dui::CButtonUI&>(main->Control(u"install_btn"));
  button.SetEnabled(true);
  button.SetNormalImage(u"img/main_btn_normal.png");
  button.SetHotImage(u"img/main_btn_hover.png");
  button.SetPushedImage(u"img/main_btn_hover.png");
  cairo_surface_t* normal_pic = dui::detail::Picture(core, u"img/main_btn_normal.png");
  cairo_surface_t* hot_pic = dui::detail::Picture(core, u"img/main_btn_hover.png");
  ASSERT_NE(normal_pic, nullptr);
  ASSERT_NE(hot_pic, nullptr);
  const win::RECT b = main->Rect(u"install_btn");
  // The text lies in the middle: compare the strips left and right of it.
  const win::RECT left{b.left, b.top, b.left + 30, b.bottom}, right{b.right - 30, b.top, b.right, b.bottom};

  cairo_surface_t* frame = dui::detail::UpdateFrame(core);
  ASSERT_NE(frame, nullptr);
  for (const win::RECT& strip : {left, right}) {
    EXPECT_GT(ShareShowing(frame, strip, normal_pic, b), 0.95);
    EXPECT_LT(ShareShowing(frame, strip, hot_pic, b), 0.5);
  }
  button.SetHot(true);
  win::RECT redrawn;
  frame = dui::detail::UpdateFrame(core, &redrawn);
  EXPECT_TRUE(redrawn.left == b.left && redrawn.top == b.top && redrawn.right == b.right && redrawn.bottom == b.bottom)
      << "only the button is drawn again";
  for (const win::RECT& strip : {left, right}) {
    EXPECT_GT(ShareShowing(frame, strip, hot_pic, b), 0.95);
    EXPECT_LT(ShareShowing(frame, strip, normal_pic, b), 0.5);
  }

  // A hidden card leaves the background where it was.
  Surface shown(Copy(frame));
  main->Control(u"install_start_card").SetVisible(false);
  frame = dui::detail::UpdateFrame(core);
  cairo_surface_t* background = dui::detail::Picture(core, u"img/bkg_main.png");
  ASSERT_NE(background, nullptr);
  EXPECT_EQ(ShareShowing(frame, b, background, {0, 0, 664, 480}), 1.0);
  EXPECT_GT(Differing(shown.get(), frame, b), Width(b) * Height(b) / 2);

  // The installing card: the bar fills up to its value.
  ShowInstallingCard(*main);
  auto& bar = dynamic_cast<dui::CProgressUI&>(main->Control(u"installing_progress"));
  const win::RECT p = main->Rect(u"installing_progress");
  cairo_surface_t* fill = dui::detail::Picture(core, bar.GetForeImage());
  ASSERT_NE(fill, nullptr);
  const std::uint32_t fill_colour = PixelAt(fill, Width(p) / 2, Height(p) / 2);
  for (int value : {0, 1, 25, 50, 99, 100}) {
    bar.SetValue(value);
    frame = dui::detail::UpdateFrame(core, &redrawn);
    int filled = 0;
    for (int x = p.left; x < p.right; ++x) filled += Near(PixelAt(frame, x, (p.top + p.bottom) / 2), fill_colour) ? 1 : 0;
    EXPECT_NEAR(filled, Width(p) * value / 100.0, 2.5) << "value " << value;  // the fill's ends are rounded
    if (value > 0) {
      EXPECT_TRUE(redrawn.left == p.left && redrawn.top == p.top && redrawn.right == p.right && redrawn.bottom == p.bottom)
          << "only the bar is drawn again";
    }
  }

  // The focused edit box shows a caret after its text; only the box is drawn again.
  ShowCompleteCard(*main);
  main->Control(u"install_start_card").SetVisible(true);
  main->Control(u"install_complete_card").SetVisible(false);
  main->Control(u"custom_install_card").SetVisible(true);
  main->ResizeClient(664, 580);
  auto& edit = main->Control(u"install_path_edit");
  edit.SetText(u"D:\\Games");
  const win::RECT e = main->Rect(u"install_path_edit");
  Surface unfocused(Copy(dui::detail::UpdateFrame(core)));
  dui::detail::SetFocus(core, &edit);
  frame = dui::detail::UpdateFrame(core, &redrawn);
  EXPECT_TRUE(redrawn.left == e.left && redrawn.top == e.top && redrawn.right == e.right && redrawn.bottom == e.bottom);
  const win::RECT text_box{e.left + 12, e.top, e.right - 90, e.bottom};
  EXPECT_GT(Differing(unfocused.get(), frame, text_box), 8);  // the caret, at least as tall as half the box
  EXPECT_LT(Differing(unfocused.get(), frame, text_box), 60);
  dui::detail::SetFocus(core, nullptr);
  frame = dui::detail::UpdateFrame(core);
  EXPECT_EQ(Differing(unfocused.get(), frame, e), 0);
  main->Control(u"custom_install_card").SetVisible(false);
  main->ResizeClient(664, 480);
  ShowInstallingCard(*main);
  frame = dui::detail::UpdateFrame(core);

  // A CJK label has ink, in the stand-in face (no face is reported missing).
  const win::RECT label = main->Rect(u"installing_precent_label");
  Surface with_text(Copy(frame));
  main->Control(u"installing_precent_label").SetText(u"");
  frame = dui::detail::UpdateFrame(core);
  EXPECT_GT(Differing(with_text.get(), frame, label), 150);
  main->Control(u"installing_precent_label").SetText(u"正在下载");
  for (const std::string& line : platform::RecordedCalls(static_cast<unsigned>(::getpid())))
    EXPECT_EQ(line.find("font face"), std::string::npos) << line;
}

std::size_t Count(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// Faults of a skin are drawn around: an unknown attribute is kept and does
// nothing, a missing picture, a broken one and a face the machine lacks are
// drawn without, and each is logged once however often the window is drawn.
TEST_F(RenderTest, BadSkinIsDrawnWithoutTheFaultsAndLoggedOnce) {
  std::string broken_png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0", 29);
  broken_png += "not the rest of a PNG";
  const std::string zip = testing_support::MakeZip({
      {"bad.xml",
       "<Window size=\"240,120\" glow=\"very\" bktrans=\"false\">"
       "<Font id=\"0\" name=\"NoSuchFace Pro\" size=\"16\"/>"
       "<VerticalLayout bkimage=\"img/missing.png\" sparkle=\"yes\">"
       "<Label name=\"label\" text=\"安装位置 Setup\" font=\"0\" height=\"40\" shimmer=\"3\"/>"
       "<Button name=\"button\" text=\"确定\" font=\"7\" height=\"40\" normalimage=\"img/broken.png\"/>"
       "<Label name=\"icon\" height=\"20\" bkimage=\"img/not_a_picture.png\"/>"
       "<Label height=\"10\" bkimage=\"img/two&#10;lines.png\"/>"
       "</VerticalLayout></Window>"},
      {"img/broken.png", broken_png},
      {"img/not_a_picture.png", "GIF89a"},
  });
  dui::PaintManager::SetResourceZip(zip.data(), zip.size());
  auto w = Open(u"bad.xml");
  ASSERT_NE(w->GetHWND(), nullptr);
  auto& core = w->Core();
  ASSERT_NE(w->Control(u"label").FindAttribute("shimmer"), nullptr);
  EXPECT_EQ(*w->Control(u"label").FindAttribute("shimmer"), "3");
  EXPECT_EQ(core.look.attributes.front(), (std::pair<std::string, std::string>{"size", "240,120"}));

  cairo_surface_t* frame = dui::detail::UpdateFrame(core);
  ASSERT_NE(frame, nullptr);
  Surface first(Copy(frame));
  for (int i = 0; i < 3; ++i) {
    w->Control(u"button").SetHot(i % 2 == 0);
    w->Control(u"label").SetText(i % 2 == 0 ? u"" : u"安装位置 Setup");
    dui::detail::Publish(core);
    frame = dui::detail::UpdateFrame(core);
  }
  // The label still has ink in the stand-in face, on the white of a window without its background.
  const win::RECT label = w->Rect(u"label");
  int ink = 0;
  for (int y = label.top; y < label.bottom; ++y)
    for (int x = label.left; x < label.right; ++x) ink += Near(PixelAt(first.get(), x, y), 0xFFFFFFFF, 40) ? 0 : 1;
  EXPECT_GT(ink, 100);

  const auto calls = platform::RecordedCalls(static_cast<unsigned>(::getpid()));
  EXPECT_EQ(Count(calls, "dui.skin picture img/missing.png not drawn: skin file not found"), 1u);
  EXPECT_EQ(Count(calls, "dui.skin picture img/broken.png not drawn: picture undecodable"), 1u);
  EXPECT_EQ(Count(calls, "dui.skin picture img/not_a_picture.png not drawn: neither a PNG nor an icon"), 1u);
  EXPECT_EQ(Count(calls, "dui.skin font face \"NoSuchFace Pro\" not found"), 1u);
  EXPECT_EQ(Count(calls, "font 7 not declared"), 1u);
  EXPECT_EQ(Count(calls, "dui.skin picture img/two?lines.png not drawn"), 1u);  // one line in the log, whatever the name
  EXPECT_EQ(Count(calls, "glow"), 0u);  // unknown attributes are no fault
}

// A button's background colour follows the mouse: hot, pushed (hot where the
// skin gives no pushed colour), and the normal one while disabled.
TEST_F(RenderTest, ButtonBackgroundColoursFollowTheMouse) {
  const std::string zip = testing_support::MakeZip({
      {"colours.xml",
       "<Window size=\"200,80\"><VerticalLayout bkcolor=\"#ffffffff\">"
       "<Button name=\"both\" height=\"40\" bkcolor=\"#ff0080ff\" hotbkcolor=\"#ff40a0ff\" pushedbkcolor=\"#ff0060c0\"/>"
       "<Button name=\"hot_only\" height=\"40\" bkcolor=\"#ffe6e6e6\" hotbkcolor=\"#ffd5e8fb\"/>"
       "</VerticalLayout></Window>"},
  });
  dui::PaintManager::SetResourceZip(zip.data(), zip.size());
  auto w = Open(u"colours.xml");
  ASSERT_NE(w->GetHWND(), nullptr);
  auto& core = w->Core();
  struct Case {
    const char16_t* button;
    bool hot, pushed, enabled;
    std::uint32_t shown;
  };
  const Case cases[] = {
      {u"both", false, false, true, 0xFF0080FF},     {u"both", true, false, true, 0xFF40A0FF},
      {u"both", true, true, true, 0xFF0060C0},       {u"both", true, true, false, 0xFF0080FF},
      {u"hot_only", false, false, true, 0xFFE6E6E6}, {u"hot_only", true, false, true, 0xFFD5E8FB},
      {u"hot_only", true, true, true, 0xFFD5E8FB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(platform::Utf16To8(c.button)) + (c.hot ? " hot" : "") + (c.pushed ? " pushed" : "") +
                 (c.enabled ? "" : " disabled"));
    dui::CControlUI& b = w->Control(c.button);
    b.SetEnabled(c.enabled);
    b.SetHot(c.hot);
    b.SetPushed(c.pushed);
    const win::RECT r = w->Rect(c.button);
    cairo_surface_t* frame = dui::detail::UpdateFrame(core);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(PixelAt(frame, r.left + 5, r.top + 5), c.shown);
    EXPECT_EQ(PixelAt(frame, r.right - 5, r.bottom - 5), c.shown);
  }
}

// The caret stands after the advance of the text before it, one pixel wide
// and clear of that text's ink, at the skin's size; where the last glyph's
// ink runs to its advance ("c"), a clear column keeps "abc" from reading as
// "abd".
TEST_F(RenderTest, CaretStandsClearOfTheGlyphBeforeIt) {
  const std::string zip = testing_support::MakeZip({
      {"edit.xml",
       "<Window size=\"320,40\"><Font id=\"0\" name=\"微软雅黑\" size=\"14\" default=\"true\"/>"
       "<VerticalLayout bkcolor=\"#ffffffff\">"
       "<Edit name=\"edit\" height=\"30\" textpadding=\"8,0,8,0\" textcolor=\"#ff000000\" nativebkcolor=\"#ffffffff\"/>"
       "</VerticalLayout></Window>"},
  });
  dui::PaintManager::SetResourceZip(zip.data(), zip.size());
  auto w = Open(u"edit.xml");
  ASSERT_NE(w->GetHWND(), nullptr);
  auto& core = w->Core();
  auto& edit = w->Control(u"edit");
  const win::RECT e = w->Rect(u"edit");
  const win::RECT box{e.left + 8, e.top, e.right - 8, e.bottom};
  // The columns of the box where two frames differ at all.
  auto columns = [&](cairo_surface_t* a, cairo_surface_t* b) {
    std::set<int> out;
    for (int x = box.left; x < box.right; ++x)
      for (int y = box.top; y < box.bottom; ++y)
        if (PixelAt(a, x, y) != PixelAt(b, x, y)) out.insert(x);
    return out;
  };
  auto drawn = [&](const std::u16string& text) {
    edit.SetText(text);
    return Surface(Copy(dui::detail::UpdateFrame(core)));
  };
  const Surface blank = drawn(u"");
  struct Case {
    const char16_t* text;
    std::size_t caret;
    bool clear_column;  // a column without ink between the text and the caret
  };
  const Case cases[] = {{u"abc", 3, true},        {u"abc", 2, false},       {u"abd", 3, false},
                        {u"D:\\Games", 3, false}, {u"D:\\Games", 8, false}, {u"Program Files", 13, false},
                        {u"游戏", 2, false},      {u"ill", 3, true}};
  for (const Case& c : cases) {
    const std::u16string text = c.text;
    SCOPED_TRACE(platform::Utf16To8(text) + " caret " + std::to_string(c.caret));
    dui::detail::SetFocus(core, nullptr);
    const Surface before_caret = drawn(text.substr(0, c.caret));
    const Surface plain = drawn(text);
    dui::detail::SetFocus(core, &edit);
    core.caret = c.caret;
    const std::set<int> caret = columns(dui::detail::UpdateFrame(core), plain.get());
    const std::set<int> ink = columns(before_caret.get(), blank.get());
    ASSERT_EQ(caret.size(), 1u);
    ASSERT_FALSE(ink.empty());
    EXPECT_GT(*caret.begin(), *ink.rbegin());
    if (c.clear_column) {
      EXPECT_GT(*caret.begin(), *ink.rbegin() + 1);
    }
  }
}

// A password box's text is published as the box shows it: one bullet a
// character, never the text itself.
TEST_F(RenderTest, PasswordBoxIsPublishedMasked) {
  const std::string zip = testing_support::MakeZip({
      {"password.xml",
       "<Window size=\"200,80\"><VerticalLayout>"
       "<Edit name=\"secret\" height=\"30\" password=\"true\"/><Edit name=\"plain\" height=\"30\"/>"
       "</VerticalLayout></Window>"},
  });
  dui::PaintManager::SetResourceZip(zip.data(), zip.size());
  auto w = Open(u"password.xml");
  ASSERT_NE(w->GetHWND(), nullptr);
  w->Control(u"secret").SetText(u"hunter2");
  w->Control(u"plain").SetText(u"hunter2");
  dui::detail::Publish(w->Core());
  const auto controls = testing_support::UiWindow(::getpid(), "render_test_password").State()["controls"];
  EXPECT_EQ(controls["secret"]["text"], "\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
  EXPECT_EQ(controls["plain"]["text"], "hunter2");
}

// Each published state comes with its picture; the state says which state
// the picture shows. The pictures of every card stay in the test's folder.
TEST_F(RenderTest, EveryCardIsPublishedAsAPicture) {
  auto snapshot_of = [&](const SkinWindow& window, const std::string& card) {
    std::this_thread::sleep_for(std::chrono::milliseconds(110));  // past the last picture's interval
    auto& core = window.Core();
    dui::detail::Publish(core);
    const auto state =
        testing_support::UiWindow(::getpid(), platform::Utf16To8(window.GetWindowClassName())).State();
    ASSERT_EQ(state["picture"]["seq"], state["seq"]) << card;  // the first change after a pause is drawn at once
    const fs::path png = root_ / "ui" / state["picture"]["file"].get<std::string>();
    Surface picture(cairo_image_surface_create_from_png(png.c_str()));
    ASSERT_EQ(cairo_surface_status(picture.get()), CAIRO_STATUS_SUCCESS) << card;
    EXPECT_EQ(cairo_image_surface_get_width(picture.get()), core.width);
    EXPECT_EQ(cairo_image_surface_get_height(picture.get()), core.height);
    fs::copy_file(png, root_.parent_path() / (card + ".png"), fs::copy_options::overwrite_existing);
  };
  auto box = Open(u"kelvar_install_messagebox.xml");
  box->Control(u"title_label").SetText(u"退出安装");
  box->Control(u"content_label").SetText(u"安装尚未完成，确定要退出吗？退出后可以随时重新运行安装程序继续安装。");
  box->Control(u"confirm_btn").SetText(u"退出");
  box->Control(u"cancel_btn").SetText(u"取消");
  snapshot_of(*box, "message_box");
  auto announcement = Open(u"kelvar_install_update_announcement.xml");
  announcement->Control(u"update_btn").SetText(u"立即更新");
  snapshot_of(*announcement, "announcement");

  auto main = Open(u"kelvar_install_ui.xml");
  auto& core = main->Core();
  const testing_support::UiWindow published(::getpid(), "render_test_kelvar_install_ui");
  auto snapshot = [&](const std::string& card) { snapshot_of(*main, card); };
  snapshot("start");
  main->Control(u"custom_install_card").SetVisible(true);
  main->ResizeClient(664, 580);
  main->Control(u"main_card").SetBkImage(u"img/bkg_custom_install.png");
  snapshot("custom");
  main->Control(u"custom_install_card").SetVisible(false);
  main->ResizeClient(664, 480);
  main->Control(u"main_card").SetBkImage(u"img/bkg_main.png");
  ShowInstallingCard(*main);
  dynamic_cast<dui::CProgressUI&>(main->Control(u"installing_progress")).SetValue(42);
  main->Control(u"installing_precent_label").SetText(u"42.00% 正在下载，请稍后...");
  snapshot("installing");
  ShowCompleteCard(*main);
  snapshot("complete");

  // Changes in quick succession wait for the picture's turn: at most one
  // picture per 100 ms; then one picture shows the last state.
  auto& bar = dynamic_cast<dui::CProgressUI&>(main->Control(u"installing_progress"));
  const auto start = std::chrono::steady_clock::now();
  std::set<std::uint64_t> pictures;
  for (int v = 0; v < 50; ++v) {
    bar.SetValue(v);
    dui::detail::Publish(core);
    pictures.insert(core.picture_seq);
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LE(pictures.size(), static_cast<std::size_t>(elapsed.count() / 100 + 2)) << elapsed.count() << " ms";
  if (const auto due = dui::detail::PictureDue(core)) {
    EXPECT_LT(published.State()["picture"]["seq"], published.State()["seq"]);
    std::this_thread::sleep_until(*due);
    dui::detail::FlushPicture(core);
  }
  EXPECT_EQ(published.State()["picture"]["seq"], published.State()["seq"]);
}

}  // namespace
