/*
 * Drives test windows through files under the machine's ui folder. Each window, named by pid and
 * class, writes its state as JSON to <base>.json and reads commands appended as lines to
 * <base>.commands. State reads that state, Await and AwaitPicture poll it through Eventually, and
 * Send appends a command and waits for its numbered result.
 */
#include "tests/support/ui_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/machine.h"
#include "tests/support/machine_fixture.h"

namespace testing_support {

// The condition is checked before the deadline each round, so it runs at least once even with a
// zero timeout. Rounds are 5 ms apart.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string UiWindow::Base() const {
  return (platform::Machine::Current().Root() / "ui" / (std::to_string(pid_) + "-" + class_)).string();
}

nlohmann::json UiWindow::State() const {
  // A missing or half-written file yields null JSON, which the callers treat as not ready.
  auto j = nlohmann::json::parse(ReadHostFile(Base() + ".json"), nullptr, false);
  return j.is_discarded() ? nlohmann::json() : j;
}

nlohmann::json UiWindow::Await(const std::function<bool(const nlohmann::json&)>& ready,
                               std::chrono::milliseconds timeout) const {
  nlohmann::json last;
  const bool ok = Eventually(
      [&] {
        last = State();
        if (!last.is_object()) return false;
        // By default: open and in its modal loop, so its set-up is done.
        return ready ? ready(last) : last.value("state", "") == "open" && last.value("modal", false);
      },
      timeout);
  // The failure is recorded but the test goes on, and the last state seen is returned.
  if (!ok) ADD_FAILURE() << "window " << class_ << " of " << pid_ << " not as awaited; last state: " << last.dump();
  return last;
}

nlohmann::json UiWindow::Control(const std::string& name) const {
  const auto s = State();
  if (!s.is_object() || !s.contains("controls") || !s["controls"].contains(name)) return nullptr;
  return s["controls"][name];
}

std::filesystem::path UiWindow::AwaitPicture(std::chrono::milliseconds timeout) const {
  const auto s = Await(
      [](const nlohmann::json& j) {
        // The picture is current when its seq equals the window's seq. The different defaults, 0
        // and 1, make a missing seq count as not current.
        return j.contains("picture") && j["picture"].value("seq", std::uint64_t{0}) == j.value("seq", std::uint64_t{1});
      },
      timeout);
  if (!s.contains("picture")) return {};
  return platform::Machine::Current().Root() / "ui" / s["picture"].value("file", "");
}

std::string UiWindow::Send(const nlohmann::json& command, std::chrono::milliseconds timeout) const {
  const auto before = State();
  // Commands are numbered by the count the window has read: with read at 4, the answer is awaited
  // under "5". A state without commands counts as 0.
  const std::uint64_t read = before.is_object() ? before["commands"].value("read", std::uint64_t{0}) : 0;
  const std::string line = command.dump() + "\n";
  const int fd = ::open((Base() + ".commands").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ADD_FAILURE() << "cannot write the command channel of " << class_;
    if (fd >= 0) ::close(fd);
    return "";
  }
  ::close(fd);
  const std::string number = std::to_string(read + 1);
  std::string result;
  const bool ok = Eventually(
      [&] {
        const auto s = State();
        if (!s.is_object()) return false;
        const auto& c = s["commands"];
        // Results are keyed by the command's number as a string.
        if (c["results"].contains(number)) {
          result = c["results"][number];
          return true;
        }
        // A window that closed will answer nothing more, so the wait ends with "closed".
        if (s.value("state", "") == "closed") {
          result = "closed";
          return true;
        }
        // Waiting in a modal window or folder picker that it opened.
        for (const auto& w : c["waiting"])
          if (w == read + 1) {
            result = "running";
            return true;
          }
        return false;
      },
      timeout);
  if (!ok) ADD_FAILURE() << "window " << class_ << " did not take " << command.dump();
  return result;
}

}  // namespace testing_support
