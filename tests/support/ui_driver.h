// Drives the windows of real installer processes through the files the UI
// kit keeps for each window in the machine folder (platform/dui/window.h):
// reads <machine>/ui/<pid>-<class>.json and appends commands to
// <machine>/ui/<pid>-<class>.commands.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace testing_support {

// How long a test waits for what a program should do soon: long enough for a
// loaded two-core machine running several installers at once, where work that
// takes a second alone can take tens of seconds.
inline constexpr std::chrono::seconds kPatience{60};

class UiWindow {
 public:
  UiWindow(int pid, std::string window_class) : pid_(pid), class_(std::move(window_class)) {}

  // The published state; null when the window has published none.
  nlohmann::json State() const;
  // Waits until the state satisfies `ready` (by default: open and in its
  // modal loop, so the code that set it up has run) and
  // returns it; fails the test and returns the last state on time-out.
  nlohmann::json Await(const std::function<bool(const nlohmann::json&)>& ready = nullptr,
                       std::chrono::milliseconds timeout = kPatience) const;
  // A control's published state (null when absent).
  nlohmann::json Control(const std::string& name) const;
  // Waits until the window's picture shows its latest published state (the
  // state's "picture" "seq" equals its "seq") and returns the picture file;
  // empty (and a test failure) on time-out.
  std::filesystem::path AwaitPicture(std::chrono::milliseconds timeout = kPatience) const;

  // Appends a command and waits until the window has carried it out; returns
  // its result ("ok" or why nothing was done), "running" while it waits in a
  // modal window or folder picker it opened, "closed" when the window closed
  // first. Commands are numbered in the order they are written: send one at
  // a time.
  std::string Send(const nlohmann::json& command, std::chrono::milliseconds timeout = kPatience) const;
  std::string Click(const std::string& control) const { return Send({{"click", control}}); }

 private:
  std::string Base() const;
  int pid_;
  std::string class_;
};

// Waits until `condition` holds; false on time-out.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kPatience);

}  // namespace testing_support
