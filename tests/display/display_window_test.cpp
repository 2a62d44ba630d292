// The installer's windows as a window manager and a person see them on a real
// X server: title, icon, size, place, moving, minimising, closing, the modal
// message box over its owner, and controls where the skin puts them, with
// their hot pictures under the mouse.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/win/ui.h"
#include "tests/display/display_fixture.h"

namespace display_test {
namespace {

using windows_test::Closed;
using windows_test::ControlIs;
using windows_test::kBoxClass;
using windows_test::kMainClass;
using windows_test::Shown;

// The sizes of the images of a _NET_WM_ICON property.
std::vector<int> IconSizes(const std::vector<long>& icon) {
  std::vector<int> sizes;
  for (std::size_t at = 0; at + 2 <= icon.size();) {
    const long w = icon[at], h = icon[at + 1];
    if (w <= 0 || h <= 0 || at + 2 + static_cast<std::size_t>(w * h) > icon.size()) break;
    EXPECT_EQ(w, h);
    sizes.push_back(static_cast<int>(w));
    at += 2 + static_cast<std::size_t>(w * h);
  }
  return sizes;
}

}  // namespace

void DisplayTest::ExpectFixedSize(XWindow w, int height) {
  SCOPED_TRACE(height);
  // WM_NORMAL_HINTS: flags, x, y, width, height, min width and height, max width and height.
  const std::vector<long> hints = screen_->Numbers(w, "WM_NORMAL_HINTS");
  ASSERT_GE(hints.size(), 9u);
  EXPECT_EQ(std::vector<long>(hints.begin() + 5, hints.begin() + 9), (std::vector<long>{664, height, 664, height}));
  const auto actions = screen_->AtomNames(w, "_NET_WM_ALLOWED_ACTIONS");
  EXPECT_TRUE(HasName(actions, "_NET_WM_ACTION_MOVE"));
  EXPECT_TRUE(HasName(actions, "_NET_WM_ACTION_MINIMIZE"));
  EXPECT_TRUE(HasName(actions, "_NET_WM_ACTION_CLOSE"));
  EXPECT_FALSE(HasName(actions, "_NET_WM_ACTION_RESIZE"));
  EXPECT_FALSE(HasName(actions, "_NET_WM_ACTION_MAXIMIZE_HORZ"));
  EXPECT_FALSE(HasName(actions, "_NET_WM_ACTION_MAXIMIZE_VERT"));
  // The window manager handles requests in order: once the move is done, the
  // maximising before it was handled too.
  const XRect g = screen_->Geometry(w);
  screen_->AskToMaximize(w);
  screen_->AskToMoveResize(w, {g.x - 10, g.y - 10, 900, 700});
  EXPECT_TRUE(testing_support::Eventually([&] { return screen_->Geometry(w).x == g.x - 10; }));
  const XRect now = screen_->Geometry(w);
  EXPECT_EQ(now.y, g.y - 10);
  EXPECT_EQ(now.width, 664);
  EXPECT_EQ(now.height, height);
  const auto state = screen_->AtomNames(w, "_NET_WM_STATE");
  EXPECT_FALSE(HasName(state, "_NET_WM_STATE_MAXIMIZED_HORZ"));
  EXPECT_FALSE(HasName(state, "_NET_WM_STATE_MAXIMIZED_VERT"));
  // Back where it was.
  screen_->AskToMoveResize(w, g);
  EXPECT_TRUE(testing_support::Eventually([&] { return screen_->Geometry(w).x == g.x; }));
}

TEST_F(DisplayTest, MainWindowOnTheScreenMovesResizesMinimisesAndComesBack) {
  auto& installer = Start();
  const UiWindow main = Window(kMainClass);
  main.Await();
  const XWindow w = OnScreen(kMainClass);

  // What a window manager reads of it.
  EXPECT_EQ(screen_->Text(w, "_NET_WM_NAME"), "墨岚云匣");
  EXPECT_EQ(screen_->Numbers(w, "_NET_WM_PID"), std::vector<long>{installer.pid()});
  EXPECT_EQ(screen_->Numbers(w, "_MOTIF_WM_HINTS"), (std::vector<long>{2, 0, 0, 0, 0})) << "undecorated";
  EXPECT_TRUE(HasName(screen_->AtomNames(w, "WM_PROTOCOLS"), "WM_DELETE_WINDOW"));
  EXPECT_TRUE(HasName(screen_->AtomNames(w, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_NORMAL"));
  EXPECT_EQ(IconSizes(screen_->Numbers(w, "_NET_WM_ICON")), (std::vector<int>{256, 128, 64, 48, 32}));
  EXPECT_EQ(screen_->TransientFor(w), 0u);

  // Centred on the 1280 x 1024 screen, at the layout's size.
  testing_support::XRect g = screen_->Geometry(w);
  EXPECT_EQ(g.width, 664);
  EXPECT_EQ(g.height, 480);
  EXPECT_EQ(g.x, (1280 - 664) / 2);
  EXPECT_EQ(g.y, (1024 - 480) / 2);
  // The window manager's frame adds nothing around it: no title bar, no border.
  EXPECT_NE(screen_->Frame(w), w) << "the window manager reparents";
  const testing_support::XRect frame = screen_->Geometry(screen_->Frame(w));
  EXPECT_EQ(std::vector<int>({frame.x, frame.y, frame.width, frame.height}),
            std::vector<int>({g.x, g.y, g.width, g.height}));
  EXPECT_EQ(screen_->Numbers(w, "_NET_FRAME_EXTENTS"), (std::vector<long>{0, 0, 0, 0}));

  // The user cannot resize or maximise it: the window manager offers neither,
  // and a pager's request for another size moves it but keeps its size.
  ExpectFixedSize(w, 480);
  g = screen_->Geometry(w);

  // Dragging the caption moves it; a drag that starts on a button does not.
  screen_->MoveTo(w, 300, 20);
  screen_->ButtonDown();
  // The window follows once the window manager has taken the drag over: the
  // mouse moves on until it does.
  int step = 0;
  EXPECT_TRUE(testing_support::Eventually([&] {
    ++step;
    screen_->MoveOnScreen(g.x + 301 + step % 8, g.y + 21 + step % 8);
    return screen_->Geometry(w).x != g.x;
  }));
  screen_->MoveOnScreen(g.x + 340, g.y + 50);
  screen_->ButtonUp();
  EXPECT_TRUE(testing_support::Eventually([&] {
    const auto now = screen_->Geometry(w);
    return now.x == g.x + 40 && now.y == g.y + 30;
  })) << screen_->Geometry(w).x << "," << screen_->Geometry(w).y << " from " << g.x << "," << g.y;
  g = screen_->Geometry(w);
  const XRect close = RectOf(main, "close_btn");
  screen_->MoveTo(w, close.x + 8, close.y + 8);
  screen_->ButtonDown();
  screen_->MoveTo(w, close.x - 100, close.y + 60);
  screen_->ButtonUp();  // not over the button any more: no click either
  EXPECT_EQ(screen_->Geometry(w).x, g.x);

  // The custom panel: 664 x 580 and back; the window keeps its place, and
  // the window manager keeps the new size.
  Click(w, main, "expand_btn");
  EXPECT_TRUE(testing_support::Eventually([&] { return screen_->Geometry(w).height == 580; }));
  EXPECT_EQ(screen_->Geometry(w).y, g.y);
  ExpectFixedSize(w, 580);
  g = screen_->Geometry(w);
  Click(w, main, "expand_label");
  EXPECT_TRUE(testing_support::Eventually([&] { return screen_->Geometry(w).height == 480; }));
  EXPECT_EQ(main.State()["state"], "open");
  EXPECT_EQ(screen_->Geometry(w).x, g.x);

  // The minimise button iconifies it through the window manager; ShowWindow
  // from another program of the machine brings it back.
  Click(w, main, "mini_btn");
  EXPECT_TRUE(testing_support::Eventually([&] { return !screen_->Viewable(w) && screen_->WmState(w) == 3; }));
  main.Await([](const nlohmann::json& s) { return s["minimized"] == true; });
  const auto hwnd = reinterpret_cast<win::HWND>(static_cast<std::uintptr_t>(main.State()["hwnd"].get<std::uint64_t>()));
  win::ShowWindow(hwnd, win::SW_RESTORE);
  EXPECT_TRUE(testing_support::Eventually([&] { return screen_->Viewable(w) && screen_->WmState(w) == 1; }));
  main.Await([](const nlohmann::json& s) { return s["minimized"] == false; });

  // The window manager's close is the system's close: code 0.
  screen_->AskToClose(w);
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(main.State()["close_code"], 0);
}

TEST_F(DisplayTest, MessageBoxIsAModalDialogOverItsOwner) {
  Start();
  const UiWindow main = Window(kMainClass);
  main.Await();
  const XWindow w = OnScreen(kMainClass);
  Click(w, main, "close_btn");
  const UiWindow box = Window(kBoxClass);
  box.Await();
  const XWindow b = OnScreen(kBoxClass);
  EXPECT_EQ(screen_->TransientFor(b), w);
  EXPECT_TRUE(HasName(screen_->AtomNames(b, "_NET_WM_STATE"), "_NET_WM_STATE_MODAL"));
  EXPECT_TRUE(HasName(screen_->AtomNames(b, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_DIALOG"));
  EXPECT_EQ(screen_->Text(b, "_NET_WM_NAME"), "墨岚云匣");
  const auto g = screen_->Geometry(b);
  EXPECT_EQ(g.width, 464);
  EXPECT_EQ(g.height, 220);
  EXPECT_EQ(g.x, (1280 - 464) / 2);

  // The box stays above its owner, also when the owner is clicked.
  EXPECT_TRUE(screen_->IsAbove(b, w));
  // The owner takes no input meanwhile: neither its buttons nor the window manager's close.
  Click(w, main, "mini_btn");
  EXPECT_TRUE(screen_->IsAbove(b, w));
  screen_->AskToClose(w);
  Click(b, box, "cancel_btn");  // handled after the two above, on the same connection
  box.Await(Closed());
  nlohmann::json s = main.Await([](const nlohmann::json& m) { return m["enabled"] == true; });
  EXPECT_FALSE(s["minimized"]);
  EXPECT_EQ(s["state"], "open");
  EXPECT_EQ(box.State()["close_code"], -1);

  // Once the box is gone the owner takes clicks again.
  Click(w, main, "mini_btn");
  main.Await([](const nlohmann::json& m) { return m["minimized"] == true; });
  EXPECT_EQ(main.Send({{"close", true}}), "ok");
  EXPECT_EQ(Finish(), 0);
}

// Where the skin puts the buttons, and that the screen shows them there: the
// hot picture appears exactly in that rectangle under the mouse, a click just
// inside its corner works, and the mouse just outside leaves it cold.
TEST_F(DisplayTest, ButtonsLieWhereTheSkinPutsThemAndShowTheirHotPicture) {
  Start();
  const UiWindow main = Window(kMainClass);
  main.Await();
  const XWindow w = OnScreen(kMainClass);
  Click(w, main, "authorize_option");
  main.Await(ControlIs("install_btn", "enabled", true));

  struct Button {
    const char* name;
    XRect rect;  // from the skin's paddings and sizes
    const char* hot;
    const char* normal;
  };
  const Button main_buttons[] = {
      {"mini_btn", {602, 16, 16, 16}, "img/minimum_btn_hover.png", "img/minimum_btn_normal.png"},
      {"close_btn", {634, 16, 16, 16}, "img/close_btn_hover.png", "img/close_btn_normal.png"},
      {"install_btn", {258, 284, 148, 42}, "img/main_btn_hover.png", "img/main_btn_normal.png"},
      {"expand_btn", {522, 440, 16, 16}, "img/expand_down_btn_hover.png", "img/expand_down_btn_normal.png"},
  };
  auto check = [&](XWindow window, const UiWindow& published, const Button& b) {
    SCOPED_TRACE(b.name);
    const XRect r = RectOf(published, b.name);
    EXPECT_EQ(r.x, b.rect.x);
    EXPECT_EQ(r.y, b.rect.y);
    EXPECT_EQ(r.width, b.rect.width);
    EXPECT_EQ(r.height, b.rect.height);
    const SkinPicture hot = ReadSkinPicture(b.hot);
    const SkinPicture normal = ReadSkinPicture(b.normal);
    // Cold: the mouse just past the last pixel; the screen shows a state
    // before the window publishes it.
    screen_->MoveTo(window, r.x + r.width, r.y + r.height);
    published.Await(ControlIs(b.name, "hot", false));
    const testing_support::XPicture cold = screen_->Grab(window, r);
    // Hot at the last pixel inside; cold again just outside.
    screen_->MoveTo(window, r.x + r.width - 1, r.y + r.height - 1);
    published.Await(ControlIs(b.name, "hot", true));
    const testing_support::XPicture warm = screen_->Grab(window, r);
    EXPECT_GT(ShareShowing(warm, hot, cold, normal), 0.75);
    EXPECT_GT(ShareShowing(cold, normal, warm, hot), 0.75);
    screen_->MoveTo(window, r.x + r.width, r.y + r.height);
    published.Await(ControlIs(b.name, "hot", false));
    EXPECT_EQ(screen_->Grab(window, r).pixels, cold.pixels);
  };
  for (const Button& b : main_buttons) check(w, main, b);

  // Pressed, the button is pushed while the mouse stays over it; released
  // elsewhere it was no click.
  const XRect install = RectOf(main, "install_btn");
  screen_->MoveTo(w, install.x + 10, install.y + 10);
  screen_->ButtonDown();
  main.Await(ControlIs("install_btn", "pushed", true));
  screen_->MoveTo(w, install.x - 10, install.y + 10);
  main.Await(ControlIs("install_btn", "pushed", false));
  screen_->ButtonUp();
  screen_->MoveTo(w, install.x + 10, install.y + 10);  // seen after the release
  EXPECT_TRUE(Shown(main.Await(ControlIs("install_btn", "hot", true)), "install_start_card"));
  // A click at the install button's last pixel starts the installation.
  screen_->Click(w, install.x + install.width - 1, install.y + install.height - 1);
  main.Await(ControlIs("installing_card", "shown", true));

  // The quit box: its close, confirm and cancel buttons.
  Click(w, main, "close_btn");
  const UiWindow box = Window(kBoxClass);
  box.Await();
  const XWindow b = OnScreen(kBoxClass);
  const Button box_buttons[] = {
      {"close_btn", {432, 16, 16, 16}, "img/close_btn_hover.png", "img/close_btn_normal.png"},
      {"confirm_btn", {206, 170, 112, 40}, "img/confirm_btn_hover.png", "img/confirm_btn_normal.png"},
      {"cancel_btn", {326, 170, 112, 40}, "img/cancel_btn_hover.png", "img/cancel_btn_normal.png"},
  };
  for (const Button& button : box_buttons) check(b, box, button);
  // Just outside the cancel button's corner nothing happens; at its first pixel it cancels.
  const XRect cancel = RectOf(box, "cancel_btn");
  screen_->Click(b, cancel.x - 1, cancel.y - 1);
  screen_->Click(b, cancel.x, cancel.y);
  EXPECT_EQ(box.Await(Closed())["close_code"], -1);
  EXPECT_EQ(main.Send({{"close", true}}), "ok");
  EXPECT_EQ(Finish(), 0);
}

// Without a window manager to take the drag over, the window moves itself.
TEST_F(DisplayTest, WithoutAWindowManagerTheCaptionStillMovesTheWindow) {
  wm_.reset();
  Start();
  const UiWindow main = Window(kMainClass);
  main.Await();
  const XWindow w = OnScreen(kMainClass);
  EXPECT_EQ(screen_->Frame(w), w);
  const XRect g = screen_->Geometry(w);
  EXPECT_EQ(g.x, (1280 - 664) / 2);
  screen_->MoveTo(w, 300, 20);
  screen_->ButtonDown();
  screen_->MoveOnScreen(g.x + 320, g.y + 30);
  screen_->MoveOnScreen(g.x + 340, g.y + 50);
  screen_->ButtonUp();
  EXPECT_TRUE(testing_support::Eventually([&] {
    const auto now = screen_->Geometry(w);
    return now.x == g.x + 40 && now.y == g.y + 30;
  }));
  EXPECT_EQ(main.Send({{"close", true}}), "ok");
  EXPECT_EQ(Finish(), 0);
}

// With a compositor on the screen the window has see-through parts and its
// shadow around the client area, which stays centred and takes the input.
TEST_F(DisplayTest, WithACompositorTheShadowLiesAroundTheClientArea) {
  screen_->ClaimCompositor();
  Start();
  const UiWindow main = Window(kMainClass);
  main.Await();
  const XWindow w = OnScreen(kMainClass);
  EXPECT_EQ(screen_->Depth(w), 32);
  // shadowsize 2 at 1,1: one pixel left and above, three right and below.
  const auto g = screen_->Geometry(w);
  EXPECT_EQ(g.width, 664 + 4);
  EXPECT_EQ(g.height, 480 + 4);
  EXPECT_EQ(g.x + 1, (1280 - 664) / 2);
  EXPECT_EQ(g.y + 1, (1024 - 480) / 2);
  const XRect mini = RectOf(main, "mini_btn");
  screen_->Click(w, 1 + mini.x + mini.width - 1, 1 + mini.y + mini.height - 1);
  main.Await([](const nlohmann::json& s) { return s["minimized"] == true; });
  EXPECT_EQ(main.Send({{"close", true}}), "ok");
  EXPECT_EQ(Finish(), 0);
}

// A system close from the window manager while the archives download ends
// the program at once, as a confirmed quit does: the download stops and the
// install thread leaves.
TEST_F(DisplayTest, WindowManagerCloseDuringAnInstallEndsTheProgramPromptly) {
  nlohmann::json list = SampleComponents();
  for (auto& c : list) {
    const std::string url = c["url"];
    c["url"] = ArchiveUrl(url.substr(url.rfind('/') + 1), "rate=2000");
  }
  ServeList(list);
  HoldAtShutDown();
  auto& installer = Start();
  const UiWindow main = Window(kMainClass);
  main.Await();
  const XWindow w = OnScreen(kMainClass);
  EXPECT_EQ(main.Click("authorize_option"), "ok");
  EXPECT_EQ(main.Click("install_btn"), "ok");
  // Downloading: the label names the component.
  main.Await([](const nlohmann::json& s) {
    return windows_test::TextOf(s, "installing_precent_label").find("正在下载云匣组件") != std::string::npos;
  });
  screen_->AskToClose(w);
  // The wait for the install thread at the end (5 s) holds nobody up: the
  // engine writes its last line, which a download running on would never
  // write. The program is held at its end so that a starved machine, where
  // that wait may give up first, shows it too.
  ASSERT_TRUE(AwaitShutDown());
  EXPECT_TRUE(testing_support::Eventually(
      [&] { return InstallLog().find("InstallMain: download fail") != std::string::npos; }))
      << InstallLog();
  ReleaseShutDown();
  const auto r = installer.Wait();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(main.State()["close_code"], 0);
}

// A burst of lines on the command channel leaves the window hearing its
// display: a click of the mouse made while the window works through 20,000
// lines is handled before the last of them, and every line is still
// answered in its turn.
TEST_F(DisplayTest, ABurstOnTheCommandChannelLeavesTheMouseHeard) {
  auto& installer = Start();
  const UiWindow main = Window(kMainClass);
  main.Await();
  const XWindow w = OnScreen(kMainClass);
  const std::uint64_t before = main.State()["commands"].value("read", std::uint64_t{0});
  constexpr std::uint64_t kLines = 20000;
  std::string burst;
  for (std::uint64_t i = 0; i < kLines; ++i) burst += "{}\n";
  const std::string channel = (root_ / "ui" / (std::to_string(installer.pid()) + "-" + kMainClass + ".commands")).string();
  const int fd = ::open(channel.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
  ::close(fd);
  // Once the window is into the burst it is stopped while the mouse clicks,
  // so the click surely comes while lines still wait, however fast the
  // window gets through them and however slowly the click reaches it.
  const int pid = installer.pid();
  std::uint64_t stopped_at = 0;
  ASSERT_TRUE(testing_support::Eventually([&] {
    ::kill(pid, SIGSTOP);
    const nlohmann::json s = main.State();
    stopped_at = s.is_object() ? s["commands"].value("read", std::uint64_t{0}) : 0;
    if (stopped_at > before) return true;
    ::kill(pid, SIGCONT);
    return false;
  }));
  // A pass under way when it stopped may carry out 64 lines more than its state says.
  ASSERT_LT(stopped_at + 64, before + kLines) << "the burst was over before the window was stopped";
  Click(w, main, "authorize_option");
  ::kill(pid, SIGCONT);
  const nlohmann::json clicked = main.Await(ControlIs("authorize_option", "selected", true));
  EXPECT_LT(clicked["commands"].value("read", std::uint64_t{0}), before + kLines) << "the click waited for the burst";
  // The whole burst takes some 10 s under a sanitizer on a loaded machine.
  const nlohmann::json done = main.Await(
      [&](const nlohmann::json& s) {
        return s["commands"].value("read", std::uint64_t{0}) == before + kLines &&
               s["commands"]["results"].size() == 64;
      },
      std::chrono::minutes(3));
  for (std::uint64_t n = before + kLines - 63; n <= before + kLines; ++n)
    EXPECT_EQ(done["commands"]["results"].value(std::to_string(n), ""), "unknown command") << n;
  EXPECT_EQ(main.Send({{"close", true}}), "ok");
  EXPECT_EQ(Finish(), 0);
}

// The window's thread sleeps while nothing happens: no polling.
TEST_F(DisplayTest, AnIdleWindowDoesNotWakeItsThread) {
  auto& installer = Start();
  const UiWindow main = Window(kMainClass);
  main.Await();
  OnScreen(kMainClass);
  auto switches = [&] {
    std::ifstream in("/proc/" + std::to_string(installer.pid()) + "/task/" + std::to_string(installer.pid()) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1L;
  };
  // Start-up settles first: the state stops changing for half a second.
  std::uint64_t seq = 0;
  auto last_change = std::chrono::steady_clock::now();
  testing_support::Eventually([&] {
    const std::uint64_t now = main.State().value("seq", std::uint64_t{0});
    if (now != seq) {
      seq = now;
      last_change = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - last_change > std::chrono::milliseconds(500);
  });
  // A loop that looked every 10 ms would wake about a hundred times a second.
  const long before = switches();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long after = switches();
  EXPECT_LT(after - before, 25) << "the window's thread woke " << after - before << " times in one idle second";
  EXPECT_EQ(main.Send({{"close", true}}), "ok");
  EXPECT_EQ(Finish(), 0);
}

}  // namespace display_test
