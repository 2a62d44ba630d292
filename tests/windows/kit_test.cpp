// The UI kit and the system services under the windows, in one process: the
// layout markup, windows built from the real skin with their loop, posting,
// timers and command channel, the folder picker, process snapshots, ending
// processes by name, and the feedback link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "common/utils/kill_processes.h"
#include "platform/dui/markup.h"
#include "platform/machine.h"
#include "platform/trace.h"
#include "platform/ui_kit.h"
#include "platform/win/handles.h"
#include "platform/win/privileges.h"
#include "platform/win/shell_folder.h"
#include "platform/win/toolhelp.h"
#include "platform/win/ui.h"
#include "src/feedback.h"
#include "src/global_config.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/ui_driver.h"

namespace {

using testing_support::BackgroundProgram;
using testing_support::BinPath;
using testing_support::ReadHostFile;
namespace fs = std::filesystem;

// The one good text mixes a prolog, a comment, single- and double-quoted attributes, character and
// entity references, element text and a CDATA section, so a single parse covers each of them
// before the faults are tried one at a time.
TEST(MarkupTest, ElementsAttributesAndFaults) {
  dui::MarkupNode root;
  std::string error;
  ASSERT_TRUE(dui::ParseMarkup("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c --><Window size='1,2'>text<A x=\"&lt;&#x41;&#66;&amp;\"/>"
                               "<B><![CDATA[<no>]]><C/></B></Window>",
                               root, error))
      << error;
  EXPECT_EQ(root.tag, "Window");
  EXPECT_EQ(*root.Attribute("size"), "1,2");
  // Text and the CDATA section make no children: the root counts only A and B, and B's first child
  // is C, not the CDATA.
  ASSERT_EQ(root.children.size(), 2u);
  // The references resolve in turn, "&lt;" to "<", "&#x41;" to "A", "&#66;" to "B" and "&amp;" to
  // "&", giving "<AB&".
  EXPECT_EQ(*root.children[0].Attribute("x"), "<AB&");
  EXPECT_EQ(root.children[1].children.at(0).tag, "C");
  // Each text breaks one rule: no root, an unclosed element, a mismatched end tag, a second root,
  // an unquoted value, an unknown entity, a character reference to zero, text before the root,
  // attributes with no blank between them and an unterminated comment.
  const char* bad[] = {"", "<A>", "<A></B>", "<A/><B/>", "<A x=1/>", "<A x=\"&bogus;\"/>", "<A x=\"&#0;\"/>",
                       "text<A/>", "<A x=\"1\"y=\"2\"/>", "<A><!-- open</A>"};
  for (const char* text : bad) EXPECT_FALSE(dui::ParseMarkup(text, root, error)) << text;
  // Seventy nested elements are refused with an error that names the depth; this only shows that
  // 70 lies past the limit, not where the limit is.
  std::string deep;
  for (int i = 0; i < 70; ++i) deep += "<A>";
  for (int i = 0; i < 70; ++i) deep += "</A>";
  EXPECT_FALSE(dui::ParseMarkup(deep, root, error));
  EXPECT_NE(error.find("too deep"), std::string::npos);
}

// A short text must not stand for a tree out of all proportion: elements of
// more than 256 attributes, and more than 524288 elements, are refused.
TEST(MarkupTest, ElementAndAttributeLimits) {
  dui::MarkupNode root;
  std::string error;
  // element(n) builds one self-closing A with attributes a0 to a(n-1), so 256 is the largest count
  // accepted and 257 the first refused.
  auto element = [](int attributes) {
    std::string text = "<A";
    for (int i = 0; i < attributes; ++i) text += " a" + std::to_string(i) + "=\"1\"";
    return text + "/>";
  };
  EXPECT_TRUE(dui::ParseMarkup(element(256), root, error)) << error;
  EXPECT_EQ(root.attributes.size(), 256u);
  EXPECT_FALSE(dui::ParseMarkup(element(257), root, error));
  EXPECT_NE(error.find("more than 256 attributes"), std::string::npos) << error;

  // document(n) holds exactly n elements, the root W and n-1 empty B children: 524288 elements
  // give 524287 children and pass, and one more is refused.
  auto document = [](int elements) {
    std::string text = "<W>";
    for (int i = 1; i < elements; ++i) text += "<B/>";
    return text + "</W>";
  };
  EXPECT_TRUE(dui::ParseMarkup(document(524288), root, error)) << error;
  EXPECT_EQ(root.children.size(), 524287u);
  EXPECT_FALSE(dui::ParseMarkup(document(524289), root, error));
  EXPECT_NE(error.find("more than 524288 elements"), std::string::npos) << error;
}

// The same kind of value is read with a leading "#", with "0x" or bare, each as eight hex digits
// whose first pair lands in the top byte; digits of either case are accepted.
TEST(ColorTest, ThreeNotations) {
  win::DWORD c = 0;
  EXPECT_TRUE(dui::ParseColor("#ffA9A9A9", c));
  EXPECT_EQ(c, 0xFFA9A9A9u);
  EXPECT_TRUE(dui::ParseColor("0xff242424", c));
  EXPECT_EQ(c, 0xFF242424u);
  EXPECT_TRUE(dui::ParseColor("ff4d4d4d", c));
  EXPECT_EQ(c, 0xFF4D4D4Du);
  EXPECT_FALSE(dui::ParseColor("#xyz", c));
}

// A window of the real skin in this process.
class TestWindow : public dui::WindowImplBase {
 public:
  // The class name also names the published files: UiWindow below finds them by this process id
  // and "kit_test_window".
  std::u16string GetWindowClassName() const override { return u"kit_test_window"; }
  std::u16string GetSkinFile() override { return u"kelvar_install_ui.xml"; }
  // The thread that runs InitWindow is taken as the window's thread; Notify checks that every
  // notification arrives on it.
  void InitWindow() override { init_thread = std::this_thread::get_id(); }
  void Notify(dui::Notification& message) override {
    EXPECT_EQ(std::this_thread::get_id(), init_thread);
    // Each notification is kept as "type:name", with an empty name when it has no sender, for the
    // checks after the loop ends.
    events.push_back(message.type + ":" +
                     (message.sender ? std::string(message.sender->GetName().begin(), message.sender->GetName().end())
                                     : std::string()));
    // The third timer notification closes with 7, which ShowModal returns; a tick of any control's
    // timer counts.
    if (message.type == "timer" && ++timer_ticks == 3) Close(7);
  }
  std::thread::id init_thread;
  std::vector<std::string> events;
  int timer_ticks = 0;
};

class KitTest : public testing_support::MachineTest {
 protected:
  // The skin archive is handed to the paint manager before any test creates a window, since each
  // window here reads its layout from it.
  void SetUp() override {
    MachineTest::SetUp();
    const std::string zip = ReadHostFile(KELVARS_SKIN_ZIP);
    dui::PaintManager::SetResourceZip(zip.data(), zip.size());
  }
};

TEST_F(KitTest, WindowFromTheSkinRunsPostsTimersAndCommandsOnItsThread) {
  TestWindow window;
  ASSERT_NE(window.Create(nullptr, u"t", 0x96C80000, 0), nullptr);
  // FindControlAs yields null both for a missing name and for a control of another type, as the
  // lookup of install_btn as an option shows.
  EXPECT_NE(window.FindControlAs<dui::CButtonUI>(u"install_btn"), nullptr);
  EXPECT_NE(window.FindControlAs<dui::COptionUI>(u"authorize_option"), nullptr);
  EXPECT_EQ(window.FindControlAs<dui::COptionUI>(u"install_btn"), nullptr);  // a button, not a tick box
  EXPECT_EQ(window.FindControl(u"installing_brand_hint")->GetText(), u"墨岚移动应用引擎｜Powered by Kelvars Runtime");
  EXPECT_EQ(window.FindControl(u"no_such"), nullptr);
  auto* progress = window.FindControlAs<dui::CProgressUI>(u"installing_progress");
  ASSERT_NE(progress, nullptr);

  // Posts from other threads run on the window's thread in their order.
  std::vector<int> order;
  std::vector<std::thread> threads;
  // Four threads each queue 50 posts; the value t * 1000 + i records the thread in the thousands
  // and its order below, so thread 2's tenth post records 2009. The posts must run on this thread,
  // which is blocked in join, so none can run before all 200 are queued.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        window.Post([&, t, i] {
          EXPECT_TRUE(window.IsWindowThread());
          order.push_back(t * 1000 + i);
          progress->SetValue(i);
        });
    });
  for (auto& th : threads) th.join();

  // Reads what this window publishes, found by this process id and its class name, as another
  // process would.
  const testing_support::UiWindow published(::getpid(), "kit_test_window");
  // Timers run at a hundredth of their period: 1000 ms is 10 ms.
  EditMachine([](nlohmann::json& d) { d["ui"]["time_scale_percent"] = 1; });
  // The user thread drives the window through its command channel while this thread sits in
  // ShowModal; it first waits for a published state so its commands reach a window that is up.
  std::thread user([&] {
    published.Await();
    EXPECT_EQ(published.Click("authorize_option"), "ok");
    // A click on a disabled control is answered "disabled", which the channel keeps apart from
    // "ok" and from "unknown command".
    EXPECT_EQ(published.Click("install_btn"), "disabled");
    EXPECT_EQ(published.Send({{"bogus", 1}}), "unknown command");
    EXPECT_EQ(published.Send({{"show", win::SW_MINIMIZE}}), "ok");
    // The third tick closes the window.
    window.Post([&] { window.FindControl(u"carousel_label")->SetTimer(9, 1000); });
  });
  // ShowModal runs the loop here until the third timer tick closes the window with 7.
  EXPECT_EQ(window.ShowModal(), 7u);
  user.join();

  // Four threads of 50 posts: all 200 ran before the window closed.
  ASSERT_EQ(order.size(), 200u);
  // Per thread the part below 1000 must rise strictly, so each thread's posts ran in the order it
  // made them, though posts of different threads may interleave.
  for (int t = 0; t < 4; ++t) {
    int last = -1;
    for (int v : order)
      if (v / 1000 == t) {
        EXPECT_GT(v % 1000, last);
        last = v % 1000;
      }
  }
  // The click sent through the channel reached Notify as "click:" with the sender's name, and it
  // is the first notification recorded.
  EXPECT_EQ(window.events.front(), "click:authorize_option");
  EXPECT_EQ(window.timer_ticks, 3);
  // The state read after the close keeps what the window last published: closed with 7, minimized
  // by the "show" command, the option still ticked.
  const auto state = published.State();
  EXPECT_EQ(state["state"], "closed");
  EXPECT_EQ(state["close_code"], 7);
  EXPECT_TRUE(state["minimized"]);
  EXPECT_TRUE(state["controls"]["authorize_option"]["selected"]);
  // Each thread's last post sets 49 and each thread's order holds, so the post that ran last is
  // some thread's post with i of 49: the bar ends at 49 however the threads interleaved.
  EXPECT_EQ(state["controls"]["installing_progress"]["value"], 49);
  // A closed window takes no more posts.
  EXPECT_FALSE(window.Post([] {}));
}

// Hears the system's close; may close itself there with a code of its own.
class ClosingWindow : public TestWindow {
 public:
  // The cases below show OnSystemClose runs on the window thread for a close through the channel
  // or SC_CLOSE, and not for the window's own Close.
  void OnSystemClose() override {
    EXPECT_TRUE(IsWindowThread());
    ++system_closes;
    // A zero own_code means no code of its own, so the close keeps the code it came with, 0 in the
    // cases below.
    if (own_code != 0) Close(own_code);
  }
  int system_closes = 0;
  win::UINT own_code = 0;
};

TEST_F(KitTest, SystemCloseIsHeardBeforeTheWindowCloses) {
  struct Case {
    const char* what;
    std::function<void(ClosingWindow&, const testing_support::UiWindow&)> close;  // from another thread
    win::UINT own_code;
    int heard;
    win::UINT code;
  };
  // heard is how many times OnSystemClose ran and code what ShowModal returns; a Close inside
  // OnSystemClose replaces the system close's 0 with 3.
  const Case cases[] = {
      {"channel", [](ClosingWindow&, const auto& w) { EXPECT_EQ(w.Send({{"close", true}}), "ok"); }, 0, 1, 0},
      {"SC_CLOSE", [](ClosingWindow& window, const auto&) { window.SendMessage(win::WM_SYSCOMMAND, win::SC_CLOSE); },
       0, 1, 0},
      {"closes itself there", [](ClosingWindow&, const auto& w) { EXPECT_EQ(w.Send({{"close", true}}), "ok"); }, 3,
       1, 3},
      {"the window's own close", [](ClosingWindow& window, const auto&) { window.Close(5); }, 0, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case's window has the same pid and class as the last, so it publishes under the same
    // file names.
    ClosingWindow window;
    window.own_code = c.own_code;
    ASSERT_NE(window.Create(nullptr, u"t", 0x96C80000, 0), nullptr);
    const testing_support::UiWindow published(::getpid(), "kit_test_window");
    std::thread user([&] {
      const auto hwnd = reinterpret_cast<std::uintptr_t>(window.GetHWND());
      // The previous case's window left a state under the same name, so the wait matches this
      // window's handle and modal being true; the close is sent only once ShowModal's loop runs
      // for this window.
      published.Await([&](const nlohmann::json& s) { return s["hwnd"] == hwnd && s["modal"] == true; });
      c.close(window, published);
    });
    EXPECT_EQ(window.ShowModal(), c.code);
    user.join();
    EXPECT_EQ(window.system_closes, c.heard);
    EXPECT_EQ(published.State()["close_code"], c.code);
  }
}

// The files a window of this process writes in <machine>/ui.
std::vector<std::string> UiFiles() {
  // Sorted, so the list compares equal to an expected vector written in name order.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(platform::Machine::Current().Root() / "ui"))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(KitTest, WindowFilesNeverWriteThroughALinkPlantedInTheirPlace) {
  const fs::path ui = root_ / "ui";
  fs::create_directories(ui);
  const fs::path precious = root_ / "precious.txt";
  testing_support::WriteHostFile(precious, "keep me");
  // The links below take the names of this window's temporary state and picture files and of both
  // windows' command channels, all pointing at precious, so any write that followed a link would
  // change its text.
  const std::string base = std::to_string(::getpid()) + "-kit_test_window";
  // Where the window's files are made and where another process's window takes commands.
  const std::string other = std::to_string(::getpid()) + "-other_window";
  // The other window's state looks open, with handle 0x7777777, and its channel is one of the
  // planted links.
  testing_support::WriteHostFile(ui / (other + ".json"), nlohmann::json{{"pid", ::getpid()},
                                                                          {"hwnd", 0x7777777},
                                                                          {"class", "other_window"},
                                                                          {"title", "t"},
                                                                          {"state", "open"},
                                                                          {"visible", true}}
                                                             .dump());
  for (const std::string& name : {base + ".json.tmp", base + ".png.tmp", base + ".commands", other + ".commands"})
    fs::create_symlink(precious, ui / name);

  TestWindow window;
  ASSERT_NE(window.Create(nullptr, u"t", 0x96C80000, 0), nullptr);
  const testing_support::UiWindow published(::getpid(), "kit_test_window");
  std::thread user([&] {
    EXPECT_FALSE(published.AwaitPicture().empty());
    EXPECT_EQ(published.Click("authorize_option"), "ok");  // the channel works
    // Showing the other window would go through its channel, a link to precious; the call returns
    // false, and precious keeps its text below.
    EXPECT_FALSE(win::ShowWindow(reinterpret_cast<win::HWND>(std::uintptr_t{0x7777777}), win::SW_SHOWNORMAL));
    EXPECT_EQ(published.Send({{"close", true}}), "ok");
  });
  EXPECT_EQ(window.ShowModal(), 0u);
  user.join();
  EXPECT_EQ(ReadHostFile(precious), "keep me");
  for (const char* ext : {".json", ".png", ".commands"}) {
    // symlink_status does not follow links, so a link left at any of these names fails; the
    // channel was planted as a link and must now be a plain file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(ui / (base + ext)))) << ext;
  }
  EXPECT_TRUE(published.State()["controls"]["authorize_option"]["selected"]);
}

// A file of `bytes` that takes no disk (a hole), with `tail` at its end.
void SparseFile(const fs::path& file, std::uint64_t bytes, const std::string& tail = "") {
  // ftruncate gives the file its full length without writing data, then pwrite puts tail at the
  // very end; bytes must be at least tail.size(), since the offset is bytes - tail.size().
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << file;
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
  EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(bytes - tail.size())),
            static_cast<ssize_t>(tail.size()));
  ::close(fd);
}

// The probe (ui_files_probe) reads the windows' files in a process of its
// own: a file that held it would keep it past the tests' patience, one read
// whole would show in its peak memory, which for a window of the real skin
// is some 25 MB (some 110 MB under the sanitizers).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kProbeMemoryKb = 512 * 1024;
#else
constexpr long kProbeMemoryKb = 256 * 1024;
#endif

// The probe gets the current machine's root through KELVARS_MACHINE, so it reads the same ui
// folder the test plants files in.
std::unique_ptr<BackgroundProgram> StartProbe(const std::vector<std::string>& args) {
  return std::make_unique<BackgroundProgram>(
      BinPath("ui_files_probe"), args,
      testing_support::ProgramOptions{.env = {{"KELVARS_MACHINE", platform::Machine::Current().Root().string()}}});
}

// Waits for the probe to end by itself; its first line of output.
std::string ProbeAnswer(BackgroundProgram& probe, long memory_kb = kProbeMemoryKb) {
  // Only the first line is compared: substr stops at the first newline, or takes all the output
  // when there is none, since find then gives npos.
  const testing_support::ProgramResult r =
      testing_support::AwaitPeerWithinMemory(probe, testing_support::kProgramPatience, memory_kb);
  return r.out.substr(0, r.out.find('\n'));
}

// Matches a whole line of the calls log, unlike Opened::Logged in the skin tests, which matches a
// part.
bool Logged(int pid, const std::string& line) {
  const auto calls = platform::RecordedCalls(static_cast<unsigned>(pid));
  return std::find(calls.begin(), calls.end(), line) != calls.end();
}

TEST_F(KitTest, OddFilesInPlaceOfTheKitsFilesHoldNoProcess) {
  const fs::path ui = root_ / "ui";
  // A window of a live process (this one), and a file listed before its state.
  const std::string window = std::to_string(::getpid()) + "-kelvars_install";
  // The odd name sorts ahead of the live window's: after a shared leading "1", "-" sorts below
  // every digit, and any other first digit sorts above "1", so the probe meets it first.
  const fs::path odd = ui / "1-x.json";
  const auto state = [](int hwnd) {
    return nlohmann::json{{"pid", ::getpid()}, {"hwnd", hwnd}, {"class", "kelvars_install"},
                          {"title", "t"},      {"state", "open"}, {"visible", true}}
        .dump();
  };
  const std::vector<std::string> find = {"find", "kelvars_install"};
  // show targets handle 7; the answer's number is 1 in the plain case and 0 where the channel is
  // refused.
  const std::vector<std::string> show = {"show", "7", std::to_string(win::SW_SHOWNORMAL)};
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::vector<std::string> args;
    std::string answer;
    std::string logged;  // the probe's line in the calls log
    std::function<void()> check;
    // Lowered in the one case whose planted files would pass the bound if read whole.
    long memory_kb = kProbeMemoryKb;  // the probe's peak
  };
  const fs::path log = root_ / "calls.log";
  // An empty logged skips the log check, which is needed where the calls log itself is the odd
  // file.
  const Case cases[] = {
      {"nothing odd", [] {}, show, "shown 1", ""},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(odd.c_str(), 0644), 0); }, find, "window 7",
       "dui.state 1-x.json: a FIFO, no window"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", odd); }, find, "window 7",
       "dui.state 1-x.json: a link, no window"},
      {"a file of 1 GiB", [&] { SparseFile(odd, std::uint64_t{1} << 30); }, find, "window 7",
       "dui.state 1-x.json: larger than 65536 bytes, no window"},
      {"300 states of 1 MiB of a live process, listed first",
       [&] {
         nlohmann::json big = nlohmann::json::parse(state(5));
         // The title fills the state to just under 1 MiB, as the assert checks; 300 such files
         // make some 300 MiB, so a probe that read them whole would pass its 100 MiB bound, and
         // the log line checked names the first of them.
         big["title"] = std::string((1 << 20) - 200, 't');
         const std::string text = big.dump();
         ASSERT_LE(text.size(), std::size_t{1} << 20);
         for (int i = 0; i < 300; ++i) {
           char name[32];
           std::snprintf(name, sizeof name, "1-big%03d.json", i);
           testing_support::WriteHostFile(ui / name, text);
         }
       },
       find, "window 7", "dui.state 1-big000.json: larger than 65536 bytes, no window", nullptr, 100 * 1024},
      {"a link to the state of another window",
       [&] {
         // The link points at a valid state of this pid with handle 5 that sorts first, so only
         // the refusal of links keeps "find" answering 7.
         testing_support::WriteHostFile(root_ / "elsewhere.json", state(5));
         fs::create_symlink(root_ / "elsewhere.json", odd);
       },
       find, "window 7", "dui.state 1-x.json: a link, no window"},
      {"a FIFO in place of the window's channel",
       [&] {
         // The channel goes first, since mkfifo fails on a name that exists.
         fs::remove(ui / (window + ".commands"));
         ASSERT_EQ(::mkfifo((ui / (window + ".commands")).c_str(), 0644), 0);
       },
       show, "shown 0", "dui.commands " + window + ".commands: a FIFO, nothing sent"},
      {"a hard link in place of the window's channel",
       [&] {
         fs::remove(ui / (window + ".commands"));
         testing_support::WriteHostFile(root_ / "elsewhere.commands", "keep me");
         // The hard link shares elsewhere.commands' data, so a command written through it would
         // change "keep me"; the check shows nothing was.
         fs::create_hard_link(root_ / "elsewhere.commands", ui / (window + ".commands"));
       },
       show, "shown 0", "dui.commands " + window + ".commands: a hard link, nothing sent",
       [&] { EXPECT_EQ(ReadHostFile(root_ / "elsewhere.commands"), "keep me"); }},
      {"a FIFO in place of the calls log", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0); }, find, "window 7", ""},
      {"a hard link in place of the calls log",
       [&] {
         testing_support::WriteHostFile(root_ / "elsewhere.log", "keep me");
         fs::create_hard_link(root_ / "elsewhere.log", log);
       },
       find, "window 7", "", [&] { EXPECT_EQ(ReadHostFile(root_ / "elsewhere.log"), "keep me"); }},
      {"a link in place of the calls log",
       [&] {
         testing_support::WriteHostFile(root_ / "elsewhere.log", "keep me");
         fs::create_symlink(root_ / "elsewhere.log", log);
       },
       find, "window 7", "", [&] { EXPECT_EQ(ReadHostFile(root_ / "elsewhere.log"), "keep me"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the folder and the log between cases keeps one case's planted file from reaching
    // the next.
    fs::remove_all(ui);
    fs::remove(log);
    testing_support::WriteHostFile(ui / (window + ".json"), state(7));
    testing_support::WriteHostFile(ui / (window + ".commands"), "");
    c.plant();
    auto probe = StartProbe(c.args);
    EXPECT_EQ(ProbeAnswer(*probe, c.memory_kb), c.answer);
    if (!c.logged.empty()) {
      EXPECT_TRUE(Logged(probe->pid(), c.logged)) << testing::PrintToString(platform::RecordedCalls(probe->pid()));
    }
    if (c.check) c.check();
  }
  // The last case leaves the calls log as a link to another file; removing it here keeps that link
  // from outliving the test.
  fs::remove(log);
}

TEST_F(KitTest, OddCommandChannelIsNeitherFollowedNorReadWhole) {
  // Puts what `make` makes in the channel's place at once, as a rename does.
  const auto replace = [](const fs::path& channel, const std::function<void(const fs::path&)>& make) {
    // The new entry is built beside the channel under ".new" and renamed over it, so the window
    // never finds the name missing or half made.
    const fs::path fresh = channel.string() + ".new";
    make(fresh);
    fs::rename(fresh, channel);
  };
  const fs::path elsewhere = root_ / "elsewhere.commands";
  struct Case {
    const char* what;
    // Must end with the window closed by a command.
    std::function<void(const fs::path& channel, int pid)> plant;
    nlohmann::json results;  // the window's command results at its end
  };
  const Case cases[] = {
      {"a link",
       [&](const fs::path& channel, int pid) {
         // elsewhere holds a click and a close; had the window read through the link, the results
         // would show both.
         testing_support::WriteHostFile(elsewhere, "{\"click\": \"authorize_option\"}\n{\"close\": true}\n");
         replace(channel, [&](const fs::path& f) { fs::create_symlink(elsewhere, f); });
         const std::string line = "dui.commands " + channel.filename().string() + ": a link, not read";
         // Waiting for the log line makes sure the window met the link before it is replaced;
         // replaced sooner, the window might only ever see the plain file.
         EXPECT_TRUE(testing_support::Eventually([&] { return Logged(pid, line); })) << line;
         // The plain file holds only a close, so the single result, "1": "ok", is that close's.
         replace(channel, [](const fs::path& f) { testing_support::WriteHostFile(f, "{\"close\": true}\n"); });
       },
       {{"1", "ok"}}},
      {"a file of 1 GiB, a line of zeros and a close",
       [&](const fs::path& channel, int) {
         // The file is 1 GiB of zero bytes ending in a newline and a close: the first line is
         // refused as too long and the close, second, runs, with the probe held to its memory
         // bound meanwhile.
         replace(channel, [](const fs::path& f) { SparseFile(f, std::uint64_t{1} << 30, "\n{\"close\": true}\n"); });
       },
       {{"1", "line too long"}, {"2", "ok"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The probe opens a window of the skin archive under the class "ui_probe"; the channel path
    // below is named by its pid and that class.
    auto probe = StartProbe({"window", KELVARS_SKIN_ZIP});
    const testing_support::UiWindow published(probe->pid(), "ui_probe");
    published.Await();
    c.plant(root_ / "ui" / (std::to_string(probe->pid()) + "-ui_probe.commands"), probe->pid());
    EXPECT_EQ(ProbeAnswer(*probe), "closed 0");
    EXPECT_EQ(published.State()["commands"]["results"], c.results);
  }
}

// Files of this process grow no larger than `bytes` while it lives; writes
// past it fail as on a full disk.
class FileSizeLimit {
 public:
  // The current limit is saved first so Lift can restore it; only the soft limit rlim_cur is
  // lowered, which the process may raise again up to the unchanged hard limit.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);  // a failed write, not the end of the process
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() { Lift(); }
  // lifted_ makes Lift act once, so a test that lifts early is not restored a second time by the
  // destructor.
  void Lift() {
    if (lifted_) return;
    lifted_ = true;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &saved_), 0);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_ = SIG_DFL;
  bool lifted_ = false;
};

TEST_F(KitTest, PictureThatCannotBeWrittenWholeIsNotPublished) {
  // The state of this window takes about 11 KB, its picture about 30 KB.
  constexpr rlim_t kLimit = 16 * 1024;
  const fs::path ui = root_ / "ui";
  const std::string base = std::to_string(::getpid()) + "-kit_test_window";
  // The limit covers the whole process, this test's own writes as well as the window's, until
  // Lift.
  FileSizeLimit full_disk(kLimit);
  TestWindow window;
  ASSERT_NE(window.Create(nullptr, u"t", 0x96C80000, 0), nullptr);
  const testing_support::UiWindow published(::getpid(), "kit_test_window");
  std::thread user([&] {
    // The first state comes after the first picture was written, or failed to be.
    const nlohmann::json s = published.Await();
    EXPECT_EQ(s["picture"]["seq"], 0);  // no picture was ever written whole
    EXPECT_FALSE(fs::exists(ui / (base + ".png")));
    // Nothing half-written is left behind.
    EXPECT_EQ(UiFiles(), (std::vector<std::string>{base + ".commands", base + ".json"}));
    // Lifted only after the checks; the click then gives the window a change to publish, and
    // AwaitPicture waits for a picture file.
    full_disk.Lift();
    EXPECT_EQ(published.Click("authorize_option"), "ok");
    const std::string png = ReadHostFile(published.AwaitPicture());
    EXPECT_GT(png.size(), kLimit);
    // A PNG ends with its IEND chunk, whose 4-byte type sits before a 4-byte CRC, so "IEND" starts
    // 8 bytes before the end; a cut-off file would not have it there.
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");  // the picture's last chunk is there
    EXPECT_EQ(published.Send({{"close", true}}), "ok");
  });
  EXPECT_EQ(window.ShowModal(), 0u);
  user.join();
}

TEST_F(KitTest, FolderPickerAnswersFromTheDescription) {
  // The picker's answers are used one per call, in order: a path, an empty string for an item
  // without a file-system path, and null for a cancel; once all are used the next call returns
  // null.
  EditMachine([](nlohmann::json& d) { d["ui"]["folder_picker"] = {"D:\\Games", "", nullptr}; });
  win::BROWSEINFOW info{};
  win::WCHAR name[win::MAX_PATH] = {};
  info.pszDisplayName = name;
  info.ulFlags = 0x43;
  win::WCHAR path[win::MAX_PATH] = {};
  win::PIDLIST_ABSOLUTE item = win::SHBrowseForFolderW(&info);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(win::SHGetPathFromIDListW(item, path));
  EXPECT_EQ(std::u16string(path), u"D:\\Games");
  // The display name is the path's last part.
  EXPECT_EQ(std::u16string(name), u"Games");
  win::CoTaskMemFree(item);
  item = win::SHBrowseForFolderW(&info);  // an item without a file-system path
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(win::SHGetPathFromIDListW(item, path));
  win::CoTaskMemFree(item);
  EXPECT_EQ(win::SHBrowseForFolderW(&info), nullptr);  // cancelled
  EXPECT_EQ(win::SHBrowseForFolderW(&info), nullptr);  // no answer left and no window to ask in
}

// Copies a stand-in program under another name into the machine and starts it there.
std::unique_ptr<BackgroundProgram> StartAs(const std::u16string& windows_path) {
  // Each copy runs from its own path under the file name that windows_path gives, so one program
  // can appear under several paths, names or letter cases.
  const fs::path host = testing_support::HostPath(windows_path);
  fs::create_directories(host.parent_path());
  fs::copy_file(BinPath("DIVozarEvuzoza.exe"), host, fs::copy_options::overwrite_existing);
  auto p = std::make_unique<BackgroundProgram>(host, std::vector<std::string>{});
  // Running once it recorded its start.
  const std::string pid = "\"pid\":" + std::to_string(p->pid()) + ",";
  EXPECT_TRUE(testing_support::Eventually([&] {
    return ReadHostFile(platform::Machine::Current().Root() / "records" / "DIVozarEvuzoza.exe.jsonl").find(pid) !=
           std::string::npos;
  }));
  return p;
}

std::vector<std::pair<win::DWORD, std::u16string>> Snapshot() {
  std::vector<std::pair<win::DWORD, std::u16string>> out;
  // UniqueHandle closes the snapshot when it leaves scope.
  win::UniqueHandle snap(win::CreateToolhelp32Snapshot(win::TH32CS_SNAPPROCESS, 0));
  win::PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  // If the first call fails the list stays empty, which the test refuses with ASSERT_FALSE.
  if (!win::Process32FirstW(snap.get(), &e)) return out;
  do out.emplace_back(e.th32ProcessID, e.szExeFile);
  while (win::Process32NextW(snap.get(), &e));
  // The walk ends when Process32NextW fails with ERROR_NO_MORE_FILES; any other error would mean
  // the list was cut short.
  EXPECT_EQ(win::GetLastError(), win::ERROR_NO_MORE_FILES);
  return out;
}

TEST_F(KitTest, SnapshotsShowTheProcessesOfThisMachine) {
  auto p = StartAs(u"C:\\Apps\\DIVozarEvuzoza.exe");
  const auto entries = Snapshot();
  ASSERT_FALSE(entries.empty());
  // The walk starts with pid 0 as "[System Process]" and then lists this machine's processes, the
  // test itself among them.
  EXPECT_EQ(entries[0], (std::pair<win::DWORD, std::u16string>{0, u"[System Process]"}));
  bool child = false, self = false;
  for (const auto& [pid, name] : entries) {
    child = child || (pid == static_cast<win::DWORD>(p->pid()) && name == u"DIVozarEvuzoza.exe");
    self = self || pid == static_cast<win::DWORD>(::getpid());
  }
  EXPECT_TRUE(child);
  EXPECT_TRUE(self);
  win::PROCESSENTRY32W e{};
  // A dwSize of 12 is smaller than the entry, and the first call refuses it with ERROR_BAD_LENGTH.
  e.dwSize = 12;  // not the full entry
  win::UniqueHandle snap(win::CreateToolhelp32Snapshot(win::TH32CS_SNAPPROCESS, 0));
  EXPECT_FALSE(win::Process32FirstW(snap.get(), &e));
  EXPECT_EQ(win::GetLastError(), win::ERROR_BAD_LENGTH);

  // A process of another machine is not there, once it runs there.
  const fs::path other = testing_support::FreshFolder("other") / "machine";
  // The same program under another machine root writes its records there; waiting for that record
  // shows it runs before the snapshot is taken, so its absence is no race.
  BackgroundProgram elsewhere(BinPath("DIVozarEvuzoza.exe"), {}, {.env = {{"KELVARS_MACHINE", other.string()}}});
  EXPECT_TRUE(testing_support::Eventually([&] {
    return ReadHostFile(other / "records" / "DIVozarEvuzoza.exe.jsonl")
               .find("\"pid\":" + std::to_string(elsewhere.pid()) + ",") != std::string::npos;
  }));
  for (const auto& [pid, name] : Snapshot()) EXPECT_NE(pid, static_cast<win::DWORD>(elsewhere.pid()));
  elsewhere.Kill(SIGKILL);
  p->Kill(SIGKILL);
}

TEST_F(KitTest, KillProcessesEndsExactNamesAndHonoursTheFilter) {
  // With none running the call returns 0, the same as below where it ends processes, so the result
  // is no count of ended processes.
  EXPECT_EQ(utils::KillProcessesByName("DIVozarEvuzoza.exe", u""), 0u);  // none running
  auto a = StartAs(u"C:\\A\\DIVozarEvuzoza.exe");
  auto b = StartAs(u"C:\\B\\DIVozarEvuzoza.exe");
  // Only the letter case differs: not the same name.
  auto c = StartAs(u"C:\\C\\divozarevuzoza.exe");

  // The filter picks among same-named processes by path: only b, under C:\B\, is ended, by
  // SIGKILL.
  EXPECT_EQ(utils::KillProcessesByName("DIVozarEvuzoza.exe", u"C:\\B\\"), 0u);
  EXPECT_EQ(b->Wait().signal, SIGKILL);
  EXPECT_TRUE(a->Wait(std::chrono::milliseconds(100)).timed_out);  // Wait's time-out ends it: start again
  a = StartAs(u"C:\\A\\DIVozarEvuzoza.exe");
  auto a2 = StartAs(u"C:\\A2\\DIVozarEvuzoza.exe");
  // An empty filter ends every process whose name matches exactly, a and a2; c, whose name differs
  // only in letter case, keeps running.
  EXPECT_EQ(utils::KillProcesses({u"DIVozarEvuzoza.exe"}, u""), 0u);
  EXPECT_EQ(a->Wait().signal, SIGKILL);
  EXPECT_EQ(a2->Wait().signal, SIGKILL);
  EXPECT_TRUE(c->Wait(std::chrono::milliseconds(100)).timed_out);  // still running until the time-out ended it
  // SeDebugPrivilege is not enabled in this process after the kills.
  EXPECT_FALSE(win::IsPrivilegeEnabled(u"SeDebugPrivilege"));
}

// Reverses percent-encoding: "%" and two hex digits become that byte, so "%26" gives "&"; "+"
// stays "+", and std::stoi throws on digits that are not hex.
std::string Decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must follow: a "%" in one of the last two places is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::map<std::string, std::string> Query(const std::string& url) {
  std::map<std::string, std::string> out;
  // With no "?", npos + 1 wraps to 0 and the loop is skipped, giving an empty map. Each pair
  // splits at its first "="; a pair without one maps its whole text, decoded, to itself, and a
  // repeated key keeps its last value.
  std::size_t at = url.find('?') + 1;
  while (at > 0 && at < url.size()) {
    std::size_t end = url.find('&', at);
    if (end == std::string::npos) end = url.size();
    const std::string pair = url.substr(at, end - at);
    const std::size_t eq = pair.find('=');
    out[pair.substr(0, eq)] = Decoded(pair.substr(eq + 1));
    // After the last pair at becomes size() + 1, which ends the loop.
    at = end + 1;
  }
  return out;
}

TEST_F(KitTest, FeedbackLinkDescribesTheMachineAndTheCodes) {
  EditMachine([](nlohmann::json& d) {
    // The repeated device appears once in clientInfo, joined to the other with ";".
    d["ui"]["display_devices"] = {"Radeon & Co", "Intel UHD", "Radeon & Co"};
    d["cpu"] = {{"architecture", 9}, {"brand", "Intel(R) Core(TM) i7"}};
    // clientInfo's last part, 16, comes from total_bytes: 17179869184 is 16 GiB, and the 5 extra
    // bytes do not change it; installed_kib, 8 GiB, does not show.
    d["memory"] = {{"installed_kib", 8388608}, {"total_bytes", 17179869184ull + 5}};
    // osVersion is "windows|" then major.minor.build, here 10.0.19045.
    d["os"] = {{"major", 10}, {"minor", 0}, {"build", 19045}};
  });
  // nickname is a fixed prefix and the openid's last four characters, "9f3c"; customInfo joins the
  // second, third and fourth arguments and one more part with "|", each empty one shown as "null";
  // the fifth argument is clientVersion.
  const std::string url = BuildFeedbackUrl("00112233445566778899aabbccdd9f3c", "kelvars-install",
                                           "state-2-code-2-d0-5-d1-12002-d2-0-d3-0", "", "23.1.8.0");
  // Values read as plain text: blanks, quotes, "|", ";" and non-ASCII stay; "&" does not.
  EXPECT_EQ(url,
            "https://feedback.morvane.com/product/kelvars-installer?nickname=隐士9f3c"
            "&avatar=\"https://feedback.morvane.com/static/desktop/img/products/def-product-logo.png\""
            "&openid=00112233445566778899aabbccdd9f3c&clientInfo=Intel(R) Core(TM) i7|Intel UHD;Radeon %26 Co|16"
            "&clientVersion=23.1.8.0&osVersion=windows|10.0.19045"
            "&customInfo=kelvars-install|state-2-code-2-d0-5-d1-12002-d2-0-d3-0|null|null");
  // Decoding gives back the plain values, and exactly seven keys show that no "&" inside a value
  // started a key of its own.
  const auto q = Query(url);
  EXPECT_EQ(q.at("nickname"), "隐士9f3c");
  EXPECT_EQ(q.at("avatar"), "\"https://feedback.morvane.com/static/desktop/img/products/def-product-logo.png\"");
  EXPECT_EQ(q.at("openid"), "00112233445566778899aabbccdd9f3c");
  EXPECT_EQ(q.at("clientInfo"), "Intel(R) Core(TM) i7|Intel UHD;Radeon & Co|16");
  EXPECT_EQ(q.at("clientVersion"), "23.1.8.0");
  EXPECT_EQ(q.at("osVersion"), "windows|10.0.19045");
  EXPECT_EQ(q.at("customInfo"), "kelvars-install|state-2-code-2-d0-5-d1-12002-d2-0-d3-0|null|null");
  EXPECT_EQ(q.size(), 7u);

  // Texts the machine supplies may hold what ends a query ("#"), changes a
  // value when decoded ("%", "+") or has no place in an address (control
  // characters); those alone are encoded, and every value arrives as it was.
  EditMachine([](nlohmann::json& d) {
    // The device text holds "#", a tab, "%", "+" and the DEL character, each of which must be
    // encoded.
    d["ui"]["display_devices"] = {"Virtual #1\t100%+\x7F"};
    d["cpu"]["brand"] = "QEMU CPU #2 \"x\"";
  });
  const std::string odd = BuildFeedbackUrl("ab", "kelvars-install", "s", "a#b", "1");
  // "#" becomes %23, the tab %09, "%" %25, "+" %2B and DEL %7F, while blanks and quotes stay as
  // they are.
  EXPECT_NE(odd.find("&clientInfo=QEMU CPU %232 \"x\"|Virtual %231%09100%25%2B%7F|16&"), std::string::npos) << odd;
  EXPECT_NE(odd.find("&customInfo=kelvars-install|s|a%23b|null"), std::string::npos) << odd;
  const auto odd_query = Query(odd);
  EXPECT_EQ(odd_query.at("clientInfo"), "QEMU CPU #2 \"x\"|Virtual #1\t100%+\x7F|16");
  EXPECT_EQ(odd_query.at("customInfo"), "kelvars-install|s|a#b|null");
  EXPECT_EQ(odd_query.size(), 7u);

  EditMachine([](nlohmann::json& d) {
    // With no devices the middle part of clientInfo is empty.
    d["ui"].erase("display_devices");
    d["cpu"]["brand"] = "Intel(R) Core(TM) i7";
  });
  // Empty arguments still give all seven keys: each empty customInfo part becomes "null", and the
  // nickname takes the two-character openid whole.
  const auto bare = Query(BuildFeedbackUrl("ab", "", "", "", ""));
  EXPECT_EQ(bare.at("clientInfo"), "Intel(R) Core(TM) i7||16");
  EXPECT_EQ(bare.at("customInfo"), "null|null|null|null");
  EXPECT_EQ(bare.at("nickname"), "隐士ab");
}

}  // namespace
