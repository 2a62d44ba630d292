// FindWindowW and ShowWindow over the published windows of the machine.
#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include <nlohmann/json.hpp>

#include "platform/dui/published_window.h"
#include "platform/dui/window_core.h"
#include "platform/internal/proc_stat.h"
#include "platform/internal/regular_file.h"
#include "platform/internal/utf.h"
#include "platform/trace.h"
#include "platform/win/ui.h"

namespace dui::detail {
namespace {

bool ProcessAlive(std::int32_t pid) {
  if (pid <= 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  const auto stat = platform::ReadProcStat(static_cast<pid_t>(pid));
  return !stat || !stat->Ended();
}

bool SameText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

// A window's state takes some 11 KB; a file far larger is none.
constexpr std::size_t kMaxStateFile = 64 * 1024;
// What one search reads at most, so that no folder full of files can make a
// call slow: some fifteen hundred windows.
constexpr std::uint64_t kMaxStateBytesPerSearch = 16u << 20;

// Hands `take` each open window of a live process of the machine, with the
// file it was read from, in file-name order, until `take` says it has found
// what it looks for. Only the window in hand is kept.
void SearchOpenWindows(const std::function<bool(const std::filesystem::path&, const PublishedWindow&)>& take) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(UiFolder(), ec))
    if (e.path().extension() == ".json") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::uint64_t budget = kMaxStateBytesPerSearch;
  for (const auto& f : files) {
    if (budget < kMaxStateFile) {
      platform::RecordCall("dui.state " + f.filename().string() + " and after: more than " +
                           std::to_string(kMaxStateBytesPerSearch) + " bytes in one search, no window");
      return;
    }
    std::string odd;
    const auto text = platform::ReadRegularFile(f, kMaxStateFile, &odd);
    if (!text) {
      if (!odd.empty()) platform::RecordCall("dui.state " + f.filename().string() + ": " + odd + ", no window");
      continue;
    }
    budget -= text->size();
    const auto w = ParsePublishedWindow(*text);
    if (w && ProcessAlive(w->pid) && take(f, *w)) return;
  }
}

}  // namespace
}  // namespace dui::detail

namespace win {

HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
  platform::RecordCall("user32.FindWindowW " + (class_name ? platform::Utf16To8(class_name) : std::string("(null)")) +
                       " " + (window_name ? platform::Utf16To8(window_name) : std::string("(null)")));
  HWND found = nullptr;
  dui::detail::SearchOpenWindows([&](const std::filesystem::path&, const dui::detail::PublishedWindow& w) {
    if (class_name != nullptr && !dui::detail::SameText(platform::Utf8To16(w.class_name), class_name)) return false;
    if (window_name != nullptr && platform::Utf8To16(w.title) != window_name) return false;
    found = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(w.hwnd));
    return true;
  });
  return found;
}

BOOL ShowWindow(HWND window, int show) {
  platform::RecordCall("user32.ShowWindow " + std::to_string(reinterpret_cast<std::uintptr_t>(window)) + " " +
                       std::to_string(show));
  if (window == nullptr) return FALSE;
  if (auto core = dui::detail::LocalWindow(window)) {
    if (core->thread == std::this_thread::get_id()) return dui::detail::ApplyShow(*core, show);
    // Done on the window's thread, which alone reads its state.
    return dui::detail::PostTask(core, [c = core.get(), show] { dui::detail::ApplyShow(*c, show); }) ? TRUE : FALSE;
  }
  // Another process's window: the request goes through its command channel.
  const auto handle = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));
  BOOL shown = FALSE;
  dui::detail::SearchOpenWindows([&](const std::filesystem::path& state_file, const dui::detail::PublishedWindow& w) {
    if (w.hwnd != handle) return false;
    std::filesystem::path commands = state_file;
    commands.replace_extension(".commands");
    const std::string line = nlohmann::json{{"show", show}, {"hwnd", handle}}.dump() + "\n";
    // Appended to the channel itself, never through a link or into a FIFO in its place.
    std::string odd;
    const auto channel = platform::RegularFile::Open(commands, O_WRONLY | O_APPEND, &odd);
    if (!channel) {
      if (!odd.empty())
        platform::RecordCall("dui.commands " + commands.filename().string() + ": " + odd + ", nothing sent");
      return true;
    }
    shown = channel.Write(line) && w.visible ? TRUE : FALSE;
    return true;
  });
  return shown;
}

}  // namespace win
