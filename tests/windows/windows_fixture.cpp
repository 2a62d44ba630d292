/*
 * Runs the installer as background programs, kept in programs_, and lets a test drive and inspect
 * them. Window, Finish and the start of a copy all act on the program started last unless a pid is
 * given. SetUp edits the emulated machine before any start, so the time scale applies to every
 * installer of the test. HoldAtShutDown creates two named semaphores and has the machine hold
 * ole32.CoUninitialize on them. It must run before Start; AwaitShutDown then waits on the first
 * semaphore and ReleaseShutDown posts the second. TearDown ends left-over programs before it
 * closes those semaphores and before the base fixture tears down.
 */
#include "tests/windows/windows_fixture.h"

#include <algorithm>

#include "platform/win/sync.h"
#include "tools/make_installer_copy/installer_copy.h"

namespace fs = std::filesystem;

namespace windows_test {

void WindowsTest::SetUp() {
  EndToEndTest::SetUp();
  // The windows' timers and waits run at a fiftieth of their period.
  EditMachine([](nlohmann::json& d) { d["ui"]["time_scale_percent"] = 2; });
}

void WindowsTest::TearDown() {
  programs_.clear();  // an installer a failed case left running is ended
  shut_down_entered_.reset();
  shut_down_release_.reset();
  EndToEndTest::TearDown();
}

testing_support::BackgroundProgram& WindowsTest::Start(const std::vector<std::string>& args, const std::string& config,
                                                       const testing_support::ProgramOptions& options) {
  fs::path exe = testing_support::BinPath("VederozIrorurivo.exe");
  if (!config.empty()) {
    // Each copy gets its own folder, numbered by the count of programs started so far. For
    // example, configured first and third starts land in copy0 and copy2 and never overwrite each
    // other.
    const fs::path copy = root_.parent_path() / ("copy" + std::to_string(programs_.size())) / "VederozIrorurivo.exe";
    fs::create_directories(copy.parent_path());
    installer_copy::Make(exe.string(), copy.string(), config);
    exe = copy;
  }
  programs_.push_back(std::make_unique<testing_support::BackgroundProgram>(exe, args, options));
  return *programs_.back();
}

testing_support::UiWindow WindowsTest::Window(const std::string& window_class, int pid) const {
  // A pid of 0 means the program started last, so at least one Start must come first.
  return testing_support::UiWindow(pid != 0 ? pid : programs_.back()->pid(), window_class);
}

int WindowsTest::Finish() {
  // The exit code is returned even when the wait timed out or stderr was not empty; those cases
  // only fail the expectations.
  const auto r = programs_.back()->Wait();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.err, "");
  return r.exit_code;
}

void WindowsTest::HoldAtShutDown() {
  // Both semaphores start at 0 with a maximum of 16, so up to 16 held installers can signal or be
  // released.
  shut_down_entered_ = win::UniqueHandle(win::CreateSemaphoreW(nullptr, 0, 16, u"Global\\shut_down_entered"));
  shut_down_release_ = win::UniqueHandle(win::CreateSemaphoreW(nullptr, 0, 16, u"Global\\shut_down_release"));
  ASSERT_TRUE(shut_down_entered_ && shut_down_release_);
  // Shut-down stops the IPC receiver and the analytics transport, then
  // leaves COM: past every wait of its own.
  EditMachine([](nlohmann::json& d) {
    d["system"]["hold_at_call"] = {{"call", "ole32.CoUninitialize"},
                                   {"entered", "Global\\shut_down_entered"},
                                   {"release", "Global\\shut_down_release"},
                                   {"timeout_ms", testing_support::kProgramPatience.count()}};
  });
}

bool WindowsTest::AwaitShutDown() {
  const auto patience = static_cast<win::DWORD>(testing_support::kProgramPatience.count());
  // True only when an installer signalled entry within kProgramPatience; a timeout or a failed
  // wait gives false.
  return win::WaitForSingleObject(shut_down_entered_.get(), patience) == win::WAIT_OBJECT_0;
}

void WindowsTest::ReleaseShutDown() { win::ReleaseSemaphore(shut_down_release_.get(), 1, nullptr); }

bool WindowsTest::CallsHave(const std::string& line) const {
  for (const auto& call : Calls())
    if (call.substr(call.find(' ') + 1) == line) return true;
  return false;
}

bool WindowsTest::AwaitCall(const std::string& text) const {
  return testing_support::Eventually([&] {
    // Unlike CallsHave, this matches the text anywhere in a line, prefix included.
    for (const auto& line : Calls())
      if (line.find(text) != std::string::npos) return true;
    return false;
  });
}

namespace {
testing_support::Fields OnPage(const std::string& card, const std::string& element, testing_support::Fields more) {
  // The page id always overrides any page_id in more. An empty card or element leaves that field
  // out, so it does not constrain the match.
  more["page_id"] = "popup_install";
  if (!card.empty()) more["card_id"] = card;
  if (!element.empty()) more["element_id"] = element;
  return more;
}
}  // namespace

bool WindowsTest::HasEvent(const std::string& code, const std::string& card, const std::string& element,
                           testing_support::Fields more) {
  return testing_support::CountEvents(code, OnPage(card, element, std::move(more))) > 0;
}

bool WindowsTest::AwaitEvent(const std::string& code, const std::string& card, const std::string& element,
                             testing_support::Fields more) {
  const auto with = OnPage(card, element, std::move(more));
  // The fields are built once, and every poll counts against the same set.
  return testing_support::Eventually([&] { return testing_support::CountEvents(code, with) > 0; });
}

bool Shown(const nlohmann::json& state, const std::string& control) {
  // A control without a shown flag reads as hidden, and one without text reads as empty.
  return state["controls"][control].value("shown", false);
}

std::string TextOf(const nlohmann::json& state, const std::string& control) {
  return state["controls"][control].value("text", "");
}

}  // namespace windows_test
