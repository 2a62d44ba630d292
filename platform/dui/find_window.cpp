// FindWindowW and ShowWindow over the published windows of the machine.
#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>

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
constexpr std::size_t kMaxStateFile = 1 << 20;

// A published window and the file it was read from.
struct Published {
  std::filesystem::path state_file;
  PublishedWindow window;
};

// The open windows of live processes of the machine, in file-name order.
std::vector<Published> OpenWindows() {
  std::vector<Published> out;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(UiFolder(), ec))
    if (e.path().extension() == ".json") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::string odd;
    const auto text = platform::ReadRegularFile(f, kMaxStateFile, &odd);
    if (!text) {
      if (!odd.empty()) platform::RecordCall("dui.state " + f.filename().string() + ": " + odd + ", no window");
      continue;
    }
    auto w = ParsePublishedWindow(*text);
    if (w && ProcessAlive(w->pid)) out.push_back({f, std::move(*w)});
  }
  return out;
}

}  // namespace
}  // namespace dui::detail

namespace win {

HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
  platform::RecordCall("user32.FindWindowW " + (class_name ? platform::Utf16To8(class_name) : std::string("(null)")) +
                       " " + (window_name ? platform::Utf16To8(window_name) : std::string("(null)")));
  for (const auto& w : dui::detail::OpenWindows()) {
    if (class_name != nullptr && !dui::detail::SameText(platform::Utf8To16(w.window.class_name), class_name)) continue;
    if (window_name != nullptr && platform::Utf8To16(w.window.title) != window_name) continue;
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(w.window.hwnd));
  }
  return nullptr;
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
  for (const auto& w : dui::detail::OpenWindows()) {
    if (w.window.hwnd != handle) continue;
    std::filesystem::path commands = w.state_file;
    commands.replace_extension(".commands");
    const std::string line = nlohmann::json{{"show", show}, {"hwnd", handle}}.dump() + "\n";
    // Appended to the channel itself, never through a link or into a FIFO in its place.
    std::string odd;
    const auto channel = platform::RegularFile::Open(commands, O_WRONLY | O_APPEND, &odd);
    if (!channel) {
      if (!odd.empty())
        platform::RecordCall("dui.commands " + commands.filename().string() + ": " + odd + ", nothing sent");
      return FALSE;
    }
    return channel.Write(line) && w.window.visible ? TRUE : FALSE;
  }
  return FALSE;
}

}  // namespace win
