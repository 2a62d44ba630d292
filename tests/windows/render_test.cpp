// The kit's geometry and drawing without a display: windows of the real skin
// built in this process, laid out by the box rules and drawn offscreen.
#include <gtest/gtest.h>

#include <cairo.h>

#include <map>
#include <memory>

#include "platform/dui/render.h"
#include "platform/dui/window_core.h"
#include "platform/machine.h"
#include "platform/ui_kit.h"
#include "tests/support/machine_fixture.h"

namespace {

using testing_support::ReadHostFile;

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
  for (auto name : {u"main_logo_card", u"install_start_card"}) main->Control(name).SetVisible(false);
  for (auto name : {u"carousel_card_0", u"carousel_card_1", u"installing_card"}) main->Control(name).SetVisible(true);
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
  for (auto name : {u"carousel_card_0", u"carousel_card_1", u"installing_card"}) main->Control(name).SetVisible(false);
  for (auto name : {u"main_logo_card", u"install_complete_card"}) main->Control(name).SetVisible(true);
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
}

}  // namespace
