// The display goes away under the installer's windows, as at the end of a
// session: the server ends, the program's connection is killed, or another
// client destroys one of its windows. Whatever the windows were doing, they
// end without asking anything, the program ends as after its window closed,
// and the next launch opens a window of its own.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <tuple>

#include "platform/ui_kit.h"
#include "tests/display/display_fixture.h"
#include "tests/support/machine_fixture.h"

namespace display_test {
namespace {

namespace fs = std::filesystem;
using windows_test::kBoxClass;
using windows_test::kMainClass;

enum class Stage { kStartCard, kFolderPicker, kInstalling };
enum class Loss { kServerEnded, kConnectionKilled, kWindowDestroyed };

std::string Name(const testing::TestParamInfo<std::tuple<Stage, Loss>>& info) {
  static const char* stages[] = {"StartCard", "FolderPicker", "Installing"};
  static const char* losses[] = {"ServerEnded", "ConnectionKilled", "WindowDestroyed"};
  return std::string(stages[static_cast<int>(std::get<0>(info.param))]) + "_" +
         losses[static_cast<int>(std::get<1>(info.param))];
}

}  // namespace

class DisplayLostTest : public DisplayTest, public testing::WithParamInterface<std::tuple<Stage, Loss>> {};

TEST_P(DisplayLostTest, WindowsEndAndTheNextLaunchOpensItsOwn) {
  const auto [stage, loss] = GetParam();
  nlohmann::json list = SampleComponents();
  // The runtime's body stops halfway and stays silent: the download runs on
  // with its resume index written.
  if (stage == Stage::kInstalling) list[0]["url"] = ArchiveUrl("kelvars_runtime.7z", "stallbody=60*1");
  ServeList(list);
  auto& installer = Start();
  const UiWindow main = Window(kMainClass);
  main.Await();
  XWindow target = OnScreen(kMainClass);
  const fs::path index = TempFile("kelvars_runtime.7z.segindex");
  switch (stage) {
    case Stage::kStartCard: break;
    case Stage::kFolderPicker:
      EXPECT_EQ(main.Click("expand_btn"), "ok");
      EXPECT_EQ(main.Click("browse_btn"), "running");
      target = OnScreen(kPickerClass);
      break;
    case Stage::kInstalling:
      EXPECT_EQ(main.Click("authorize_option"), "ok");
      EXPECT_EQ(main.Click("install_btn"), "ok");
      // The index is first written at the download's first flush (10 s in).
      ASSERT_TRUE(testing_support::Eventually([&] { return fs::exists(index); }, testing_support::kProgramPatience));
      break;
  }
  ASSERT_NE(target, 0u);

  switch (loss) {
    case Loss::kServerEnded:
      // As at a logout: every client goes, the window manager and our own view too.
      screen_.reset();
      wm_.reset();
      x_.reset();
      break;
    case Loss::kConnectionKilled: screen_->KillClientOf(target); break;
    case Loss::kWindowDestroyed: screen_->Destroy(target); break;
  }
  // Without the mend the program never ended.
  const auto r = installer.Wait();
  ASSERT_FALSE(r.timed_out) << "the installer still runs without its display";
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(AwaitCall(": its windows end"));
  EXPECT_EQ(main.State()["state"], "closed");
  // Nobody was asked: no quit confirmation, no drive advice.
  EXPECT_TRUE(Window(kBoxClass, installer.pid()).State().is_null());
  if (stage == Stage::kInstalling) {
    EXPECT_TRUE(fs::exists(index)) << "the next run could not resume";
  }

  // The program let go of everything: the next launch is not a second
  // instance, and its window comes up on the (new) display.
  if (loss == Loss::kServerEnded) {
    x_ = std::make_unique<testing_support::XServer>();
    ASSERT_FALSE(x_->name().empty());
    screen_ = std::make_unique<testing_support::XScreen>(x_->name());
    wm_ = std::make_unique<testing_support::WindowManager>(x_->name());
    UseDisplay();
  }
  Start();
  const UiWindow next = Window(kMainClass);
  next.Await();
  EXPECT_NE(OnScreen(kMainClass), 0u);
  EXPECT_EQ(next.Send({{"close", true}}), "ok");
  EXPECT_EQ(Finish(), 0);
}

namespace {

class Box : public dui::WindowImplBase {
 public:
  std::u16string GetWindowClassName() const override { return u"asking_box"; }
  std::u16string GetSkinFile() override { return u"kelvar_install_messagebox.xml"; }
};

// A window that asks before it goes: its system close opens a box of its own.
class AskingWindow : public dui::WindowImplBase {
 public:
  std::u16string GetWindowClassName() const override { return u"asking_window"; }
  std::u16string GetSkinFile() override { return u"kelvar_install_messagebox.xml"; }
  void OnSystemClose() override {
    ++heard;
    Box box;
    box.Create(GetHWND(), u"box", win::WS_POPUP | win::WS_VISIBLE, 0);
    box_code = static_cast<int>(box.ShowModal());
  }
  int heard = 0;
  int box_code = -2;
};

class DisplayLostKitTest : public testing_support::MachineTest {};

}  // namespace

// A window whose close handler opens a box hears of the display's end once:
// the box, on the lost display too, ends at once, and so does the window.
TEST_F(DisplayLostKitTest, ACloseHandlerThatOpensABoxRunsOnce) {
  const std::string zip = testing_support::ReadHostFile(KELVARS_SKIN_ZIP);
  dui::PaintManager::SetResourceZip(zip.data(), zip.size());
  auto x = std::make_unique<testing_support::XServer>();
  ASSERT_FALSE(x->name().empty());
  EditMachine([&](nlohmann::json& d) { d["ui"]["display"] = x->name(); });

  // The window's code, how often it heard the close, and its box's code. The
  // window lives and goes on its thread, as its display connection must.
  std::promise<std::tuple<int, int, int>> ended;
  auto result = ended.get_future();
  std::thread thread([&] {
    AskingWindow window;
    window.Create(nullptr, u"asking", win::WS_POPUP | win::WS_VISIBLE, 0);
    const int code = static_cast<int>(window.ShowModal());
    ended.set_value({code, window.heard, window.box_code});
  });
  UiWindow(::getpid(), "asking_window").Await();
  x.reset();  // the server ends under the window
  if (result.wait_for(testing_support::kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "the window did not end with its display";
    std::abort();  // its thread cannot be left behind
  }
  thread.join();
  const auto [code, heard, box_code] = result.get();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(box_code, 0);
}

class NoDisplayTest : public windows_test::WindowsTest {};

// Started with its windows but no display it can open (none named, or one
// where no server runs), as over ssh or while an X server restarts, the
// installer shows nothing anywhere: it says so on standard error and ends as
// after a lost display, so the next launch is no second instance. A machine
// that says "display": false keeps the windows off screen, for automation.
TEST_F(NoDisplayTest, AWindowedStartWithoutADisplayEndsAndSaysSo) {
  ServeSamples();
  struct Case {
    const char* what;
    nlohmann::json display;  // "ui": {"display": ...}; null: not said
    testing_support::ProgramOptions options;
    std::string said;
  };
  const Case cases[] = {
      {"DISPLAY unset", nullptr, {.unset_env = {"DISPLAY"}}, "DISPLAY is unset"},
      {"DISPLAY naming no server", nullptr, {.env = {{"DISPLAY", ":9876"}}}, "display :9876 cannot be opened"},
      {"the machine naming no server", ":9877", {.unset_env = {"DISPLAY"}}, "display :9877 cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EditMachine([&](nlohmann::json& d) {
      if (c.display.is_null()) d["ui"].erase("display");
      else d["ui"]["display"] = c.display;
    });
    auto& installer = Start({}, "", c.options);
    // Before the mend the installer never ended.
    const auto r = installer.Wait();
    ASSERT_FALSE(r.timed_out) << "the installer runs on without a window anyone can see";
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "VederozIrorurivo.exe: no window can be shown: " + c.said + " (/S installs without windows)\n");
    EXPECT_EQ(Window(kMainClass, installer.pid()).State()["state"], "closed");

    // The next launch, on a machine that keeps its windows off screen, opens
    // its own window there and keeps it.
    EditMachine([](nlohmann::json& d) { d["ui"]["display"] = false; });
    Start({}, "", {.unset_env = {"DISPLAY"}});
    const UiWindow next = Window(kMainClass);
    next.Await();
    EXPECT_EQ(next.Send({{"close", true}}), "ok");
    EXPECT_EQ(Finish(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryStageAndLoss, DisplayLostTest,
                         testing::Combine(testing::Values(Stage::kStartCard, Stage::kFolderPicker, Stage::kInstalling),
                                          testing::Values(Loss::kServerEnded, Loss::kConnectionKilled,
                                                          Loss::kWindowDestroyed)),
                         Name);

}  // namespace display_test
