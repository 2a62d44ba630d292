// The folder picker as a person uses it on a display, in this process: typing
// and editing the path with the keyboard, clicking into folders, up, pages,
// drives, OK and Cancel, the keys of a dialog and the pointer's shapes; and
// the command channel answering it meanwhile.
#include <gtest/gtest.h>

#include <X11/cursorfont.h>

#include <future>
#include <optional>
#include <thread>

#include "platform/internal/utf.h"
#include "platform/ui_kit.h"
#include "platform/win/shell_folder.h"
#include "tests/display/display_fixture.h"
#include "tests/support/machine_fixture.h"

namespace display_test {
namespace {

using testing_support::Eventually;
using windows_test::ControlIs;

class Owner : public dui::WindowImplBase {
 public:
  std::u16string GetWindowClassName() const override { return u"picker_owner"; }
  std::u16string GetSkinFile() override { return u"kelvar_install_messagebox.xml"; }
};

class PickerTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    const std::string zip = testing_support::ReadHostFile(KELVARS_SKIN_ZIP);
    dui::PaintManager::SetResourceZip(zip.data(), zip.size());
    x_ = std::make_unique<testing_support::XServer>();
    ASSERT_FALSE(x_->name().empty());
    screen_ = std::make_unique<testing_support::XScreen>(x_->name());
    screen_->PrepareCharacters("游戏");  // before this process's windows connect
    wm_ = std::make_unique<testing_support::WindowManager>(x_->name());
    EditMachine([&](nlohmann::json& d) {
      d["ui"]["display"] = x_->name();
      d["drives"]["D"] = {{"type", 3}, {"device_number", 1}};
    });
  }

  // Opens the picker over a window of its own on another thread; the answer
  // (nothing: cancelled) arrives through the future.
  std::future<std::optional<std::u16string>> Browse() {
    auto promise = std::make_shared<std::promise<std::optional<std::u16string>>>();
    auto answer = promise->get_future();
    thread_ = std::thread([promise] {
      Owner owner;
      owner.Create(nullptr, u"owner", win::WS_POPUP | win::WS_VISIBLE, 0);
      win::BROWSEINFOW info{};
      info.hwndOwner = owner.GetHWND();
      info.ulFlags = 0x43;
      info.lpszTitle = u"请选择安装位置";
      win::PIDLIST_ABSOLUTE item = win::SHBrowseForFolderW(&info);
      win::WCHAR path[win::MAX_PATH] = {};
      std::optional<std::u16string> result;
      if (item != nullptr && win::SHGetPathFromIDListW(item, path)) result = std::u16string(path);
      win::CoTaskMemFree(item);
      promise->set_value(result);
    });
    return answer;
  }

  void TearDown() override {
    if (thread_.joinable()) thread_.join();
    MachineTest::TearDown();
  }

  // The picker on the screen (the one before it is gone: each picker's
  // thread has a connection of its own, whose window ids may repeat).
  XWindow PickerOnScreen() { return screen_->AwaitWindow(::getpid(), kPickerClass); }
  // The answer, once the picker is gone from the screen.
  std::optional<std::u16string> Answer(std::future<std::optional<std::u16string>>& answer) {
    if (answer.wait_for(testing_support::kPatience) != std::future_status::ready) {
      ADD_FAILURE() << "the picker did not answer";
      std::abort();  // its thread cannot be left behind
    }
    thread_.join();
    EXPECT_TRUE(Eventually([&] { return screen_->Windows(::getpid(), kPickerClass).empty(); }));
    return answer.get();
  }
  void Click(XWindow w, const std::string& control) {
    const UiWindow picker(::getpid(), kPickerClass);
    const XRect r = RectOf(picker, control);
    screen_->Click(w, r.x + r.width / 2, r.y + r.height / 2);
  }

  std::unique_ptr<testing_support::XServer> x_;
  std::unique_ptr<testing_support::XScreen> screen_;
  std::unique_ptr<testing_support::WindowManager> wm_;
  std::thread thread_;
};

}  // namespace

TEST_F(PickerTest, KeyboardAndMouseChooseAFolder) {
  for (const char16_t* folder : {u"D:\\Games\\a", u"D:\\Games\\B", u"D:\\Games\\c", u"D:\\Games\\d", u"D:\\Games\\e",
                                 u"D:\\Games\\f", u"D:\\Games\\g", u"D:\\Games\\h", u"D:\\Games\\i", u"D:\\Games\\j",
                                 u"D:\\Games\\k"})
    std::filesystem::create_directories(testing_support::HostPath(folder));
  testing_support::WriteHostFile(testing_support::HostPath(u"D:\\Games\\file.txt"), "not a folder");
  auto answer = Browse();
  const UiWindow picker(::getpid(), kPickerClass);
  nlohmann::json s = picker.Await([](const nlohmann::json& p) { return p["state"] == "open"; });
  const XWindow p = PickerOnScreen();
  EXPECT_EQ(s["title"], "浏览文件夹");
  EXPECT_EQ(s["controls"]["picker_hint_label"]["text"], "请选择安装位置");
  EXPECT_EQ(s["controls"]["picker_path_edit"]["text"], "C:\\");
  EXPECT_FALSE(s["controls"]["picker_up_btn"]["enabled"]);
  EXPECT_EQ(s["controls"]["picker_drive_1"]["text"], "D:");
  EXPECT_TRUE(HasName(screen_->AtomNames(p, "_NET_WM_STATE"), "_NET_WM_STATE_MODAL"));

  // Its buttons light up under the mouse (a background colour of their own).
  const XRect ok = RectOf(picker, "picker_ok_btn");
  EXPECT_EQ(screen_->Pixel(p, ok.x + 3, ok.y + 3), 0x0080FFu);
  screen_->MoveTo(p, ok.x + ok.width / 2, ok.y + ok.height / 2);
  picker.Await(ControlIs("picker_ok_btn", "hot", true));
  EXPECT_EQ(screen_->Pixel(p, ok.x + 3, ok.y + 3), 0x40A0FFu);

  // Typing with the editing keys: "D:\Gxmes" becomes "D:\Games", then "\游戏" and back.
  Click(p, "picker_path_edit");
  screen_->Key("End");
  for (int i = 0; i < 3; ++i) screen_->Key("BackSpace");
  screen_->Type("D:\\Gxmes");
  screen_->Key("Home");
  for (int i = 0; i < 4; ++i) screen_->Key("Right");
  screen_->Key("Delete");
  screen_->Type("a");
  picker.Await(ControlIs("picker_path_edit", "text", "D:\\Games"));
  screen_->Key("End");
  screen_->Type("\\游戏");
  picker.Await(ControlIs("picker_path_edit", "text", "D:\\Games\\游戏"));
  for (int i = 0; i < 3; ++i) screen_->Key("BackSpace");
  picker.Await(ControlIs("picker_path_edit", "text", "D:\\Games"));

  // A folder's folders, by name, nine to a page.
  Click(p, "picker_drive_1");
  picker.Await(ControlIs("picker_item_0", "text", "Games"));
  Click(p, "picker_item_0");
  s = picker.Await(ControlIs("picker_item_0", "text", "a"));
  EXPECT_EQ(s["controls"]["picker_item_1"]["text"], "B");
  EXPECT_EQ(s["controls"]["picker_item_8"]["text"], "i");
  EXPECT_TRUE(s["controls"]["picker_next_btn"]["enabled"]);
  Click(p, "picker_next_btn");
  s = picker.Await(ControlIs("picker_item_0", "text", "j"));
  EXPECT_EQ(s["controls"]["picker_item_1"]["text"], "k");
  EXPECT_FALSE(s["controls"]["picker_item_2"]["shown"]);
  Click(p, "picker_item_1");
  picker.Await(ControlIs("picker_path_edit", "text", "D:\\Games\\k"));
  Click(p, "picker_up_btn");
  picker.Await(ControlIs("picker_path_edit", "text", "D:\\Games"));
  Click(p, "picker_drive_0");
  picker.Await(ControlIs("picker_path_edit", "text", "C:\\"));

  // A path that is not a full one is refused with a note; a new folder is taken as typed.
  Click(p, "picker_path_edit");
  screen_->Key("End");
  for (int i = 0; i < 3; ++i) screen_->Key("BackSpace");
  screen_->Type("Games");
  Click(p, "picker_ok_btn");
  picker.Await([](const nlohmann::json& q) { return q["controls"]["picker_status_label"]["text"] != ""; });
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // A drive the machine lacks is refused too.
  Click(p, "picker_path_edit");
  screen_->Key("Home");
  screen_->Type("q:/New/");
  Click(p, "picker_ok_btn");
  picker.Await(ControlIs("picker_status_label", "text", "找不到该驱动器"));
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  Click(p, "picker_path_edit");
  screen_->Key("Home");
  screen_->Key("Delete");
  screen_->Type("d");
  Click(p, "picker_ok_btn");
  EXPECT_EQ(Answer(answer), std::optional<std::u16string>(u"D:\\New\\Games"));
  picker.Await(windows_test::Closed());
}

TEST_F(PickerTest, CommandChannelAndWindowManagerStillAnswerIt) {
  // The owner's command channel answers while the window is up; the window goes.
  auto answer = Browse();
  const UiWindow owner(::getpid(), "picker_owner");
  owner.Await([](const nlohmann::json& o) { return !o["folder_picker"].is_null(); });
  PickerOnScreen();
  EXPECT_EQ(owner.Send({{"pick_folder", "D:\\Games"}}), "ok");
  EXPECT_EQ(Answer(answer), std::optional<std::u16string>(u"D:\\Games"));

  // The window manager's close and the picker's own buttons cancel.
  for (const char* how : {"window manager", "picker_close_btn", "picker_cancel_btn"}) {
    SCOPED_TRACE(how);
    answer = Browse();
    const XWindow p = PickerOnScreen();
    if (std::string(how) == "window manager") screen_->AskToClose(p);
    else Click(p, how);
    EXPECT_EQ(Answer(answer), std::nullopt);
  }
}

// As the system's dialog: the path has the focus when the picker opens,
// Return there is OK with the typed path, Escape cancels wherever the focus
// is. Typing past the path's limit is refused, with the picker's note, and
// OK then takes the path the box shows.
TEST_F(PickerTest, KeysOfADialogAndThePathsLimit) {
  auto answer = Browse();
  XWindow p = PickerOnScreen();
  const UiWindow picker(::getpid(), kPickerClass);
  EXPECT_TRUE(Eventually([&] { return screen_->KeyboardFocus() == p; }));  // the window manager gives it the keyboard
  screen_->Type("Games");
  picker.Await(ControlIs("picker_path_edit", "text", "C:\\Games"));
  screen_->Key("Return");
  EXPECT_EQ(Answer(answer), std::optional<std::u16string>(u"C:\\Games"));

  for (const char* focus : {"picker_path_edit", "picker_hint_label"}) {
    SCOPED_TRACE(focus);
    answer = Browse();
    p = PickerOnScreen();
    Click(p, focus);  // a label takes the focus from the path
    screen_->Key("Escape");
    EXPECT_EQ(Answer(answer), std::nullopt);
  }

  answer = Browse();
  p = PickerOnScreen();
  Click(p, "picker_path_edit");
  screen_->Key("End");
  const std::string longest = "C:\\" + std::string(252, 'a');
  screen_->Type(std::string(252, 'a'));
  picker.Await(ControlIs("picker_path_edit", "text", longest));
  screen_->Type("bc");
  nlohmann::json s = picker.Await(ControlIs("picker_status_label", "text", "路径太长，最多 255 个字符"));
  EXPECT_EQ(s["controls"]["picker_path_edit"]["text"], longest);
  screen_->Key("Return");
  EXPECT_EQ(Answer(answer), std::optional<std::u16string>(platform::Utf8To16(longest)));
}

// The pointer is a hand over buttons, an I-beam over the path and the arrow
// elsewhere, as the hot control changes under it.
TEST_F(PickerTest, PointerShapeFollowsTheControlUnderIt) {
  const testing_support::XCursorPicture arrow = screen_->FontCursorPicture(XC_left_ptr);
  const testing_support::XCursorPicture hand = screen_->FontCursorPicture(XC_hand2);
  const testing_support::XCursorPicture ibeam = screen_->FontCursorPicture(XC_xterm);
  ASSERT_NE(hand, arrow);
  ASSERT_NE(ibeam, arrow);
  auto answer = Browse();
  const XWindow p = PickerOnScreen();
  const UiWindow picker(::getpid(), kPickerClass);
  struct Case {
    const char* control;
    const testing_support::XCursorPicture& shape;
  };
  const Case cases[] = {{"picker_ok_btn", hand},     {"picker_path_edit", ibeam}, {"picker_hint_label", arrow},
                        {"picker_drive_0", hand},    {"picker_up_btn", arrow} /* disabled at a drive's root */,
                        {"picker_cancel_btn", hand}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    const XRect r = RectOf(picker, c.control);
    screen_->MoveTo(p, r.x + r.width / 2, r.y + r.height / 2);
    EXPECT_TRUE(Eventually([&] { return screen_->PointerPicture() == c.shape; }));
  }
  EXPECT_TRUE(Eventually([&] { return screen_->KeyboardFocus() == p; }));
  screen_->Key("Escape");
  EXPECT_EQ(Answer(answer), std::nullopt);
}

}  // namespace display_test
