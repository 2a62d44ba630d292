// The real installer with its windows in a fresh machine, against the local
// component service and range server of the end-to-end tests, driven through
// the windows' command channels.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/win/handles.h"
#include "tests/install/end_to_end_fixture.h"
#include "tests/support/reported_events.h"
#include "tests/support/run_program.h"
#include "tests/support/ui_driver.h"

namespace windows_test {

constexpr const char* kMainClass = "kelvars_install";
constexpr const char* kBoxClass = "kelvars_install_messagebox";
constexpr const char* kAnnouncementClass = "kelvar_install_update_announcement";

class WindowsTest : public install_test::EndToEndTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the installer (a copy carrying `config` when not empty) in the background.
  testing_support::BackgroundProgram& Start(const std::vector<std::string>& args = {}, const std::string& config = "",
                                            const testing_support::ProgramOptions& options = {});
  // A window of the installer started last (or of `pid`).
  testing_support::UiWindow Window(const std::string& window_class, int pid = 0) const;
  // Waits for the installer started last to end; its exit code.
  int Finish();

  bool CallsHave(const std::string& line) const;
  // Waits until the calls log holds a line that contains `text`.
  bool AwaitCall(const std::string& text) const;
  // Waits until an event `code` ("dt_imp", "dt_imp_end", "dt_clck", "dt_error")
  // of the install page's `card` and `element` was reported, with `more` fields.
  static bool AwaitEvent(const std::string& code, const std::string& card, const std::string& element,
                         testing_support::Fields more = {});
  static bool HasEvent(const std::string& code, const std::string& card, const std::string& element,
                       testing_support::Fields more = {});

  // The three sample components are served; the runtime is not installed.
  void ServeSamples() { ServeList(SampleComponents()); }

  // Installers started from now on (on this machine) stop at their
  // shut-down, past their window and past their wait for the install
  // thread, however that wait ended, until ReleaseShutDown. That wait gives
  // up after 5 s, which a starved machine may take: held there, a program
  // still shows whether its install thread leaves after a close.
  void HoldAtShutDown();
  // Waits until an installer is held there.
  bool AwaitShutDown();
  void ReleaseShutDown();

  std::vector<std::unique_ptr<testing_support::BackgroundProgram>> programs_;

 private:
  win::UniqueHandle shut_down_entered_;
  win::UniqueHandle shut_down_release_;
};

// A control's flags, for short checks.
bool Shown(const nlohmann::json& state, const std::string& control);
std::string TextOf(const nlohmann::json& state, const std::string& control);

// Conditions for UiWindow::Await.
inline auto Closed() {
  return [](const nlohmann::json& s) { return s.value("state", "") == "closed"; };
}
inline auto ControlIs(const std::string& control, const std::string& key, const nlohmann::json& value) {
  return [=](const nlohmann::json& s) { return s["controls"][control][key] == value; };
}

}  // namespace windows_test
