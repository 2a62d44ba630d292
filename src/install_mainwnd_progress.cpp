// The main install window's progress: the engine's reports, the error texts,
// the hand-over to the store with its exit watcher, the store's app progress,
// and leaving the window.
#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <thread>

#include "common/log.h"
#include "common/utils/text.h"
#include "platform/win/environment.h"
#include "platform/win/handles.h"
#include "platform/win/time.h"
#include "platform/win/toolhelp.h"
#include "reporting/report_events.h"
#include "src/global_config.h"
#include "src/install_mainwnd.h"
#include "src/launch_market.h"
#include "src/tiny_message_box.h"
#include "src/window_controls.h"

using namespace window_controls;

namespace {

// Turns install progress into text and bar changes on the installing card. The engine's JSON
// reports and the store's app messages arrive on other threads and are posted to the window's
// thread, where the Apply methods update the label and the bar. When the runtime finishes and an
// app is to be installed, the store is launched and a detached watcher polls for its process,
// moving to the complete card once it is gone. ConfirmQuit, OnExit and OnSystemClose end the
// window: they report, set the quit flag and cancel the engine.
constexpr std::int32_t kStart = static_cast<std::int32_t>(InstallPhase::kStart);
constexpr std::int32_t kCustom = static_cast<std::int32_t>(InstallPhase::kCustom);
constexpr std::int32_t kInstalling = static_cast<std::int32_t>(InstallPhase::kInstalling);
constexpr std::int32_t kComplete = static_cast<std::int32_t>(InstallPhase::kComplete);

// Indexed by the report's integer "component", which must be 0 to 3.
constexpr const char* kComponentNames[] = {"Other", "云匣组件", "虚拟化组件", "Android子系统"};
// Shows the percent with two decimals, followed by the component name.
constexpr const char* kDownloadFormat = "{:.2f}% 正在下载{}，请稍后...";
constexpr const char* kInstallingFormat = "正在安装{}，请稍后...";
constexpr win::DWORD kErrorTextColor = 0xFFFF0055;
constexpr win::DWORD kStoreWatchPeriodMs = 5000;

// The text shown for an install error; empty for a code without one.
const std::string& ErrorText(std::int32_t code) {
  // Allocated once and never freed, so it stays valid during shutdown. Codes 1 to 7 share two
  // texts. Any other code returns the empty string, which clears the label.
  static const auto* texts = new std::map<std::int32_t, std::string>{
      {1, "安装失败，请重试"},
      {2, "网络下载失败，请检查网络后重新安装"},
      {3, "安装失败，请重试"},
      {4, "安装失败，请重试"},
      {5, "安装失败，请重试"},
      {6, "网络下载失败，请检查网络后重新安装"},
      {7, "网络下载失败，请检查网络后重新安装"},
  };
  static const std::string none;
  const auto it = texts->find(code);
  return it == texts->end() ? none : it->second;
}

// The component's display name; nothing for a type outside the table.
const char* ComponentName(const nlohmann::json& message) {
  const auto type = message.find("component");
  // A missing, non-integer or out-of-range component gives nullptr, and callers then drop the
  // report. Example: component 2 selects index 2, while 4 or -1 gives nullptr.
  if (type == message.end() || !type->is_number_integer()) return nullptr;
  const auto t = type->get<std::int64_t>();
  return t >= 0 && t < 4 ? kComponentNames[t] : nullptr;
}

// The bar takes whole percents; a value outside 0-100 shows as the nearest end.
int BarValue(double percent) { return static_cast<int>(std::clamp(percent, 0.0, 100.0)); }

// Whether a process with this image name runs (letters compared without regard to case).
bool StoreRuns() {
  // A failed snapshot or an empty process list counts as not running, which ends the watcher's
  // loop.
  win::UniqueHandle snapshot(win::CreateToolhelp32Snapshot(win::TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  win::PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  if (!win::Process32FirstW(snapshot.get(), &entry)) return false;
  const std::u16string wanted = u"vorovururive.exe";
  do {
    std::u16string name = entry.szExeFile;
    // Lowercases only A to Z, so other characters must match exactly.
    for (char16_t& c : name)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    // The first entry with a matching name decides the result.
    if (name == wanted) return entry.th32ProcessID != 0;
  } while (win::Process32NextW(snapshot.get(), &entry));
  return false;
}

// quit_requested is set to 1 by OnExit.
bool Quitting() { return GlobalConfig::Instance().quit_requested.load() != 0; }

}  // namespace

std::int64_t SystemTimeTicks() {
  win::FILETIME ft;
  win::GetSystemTimeAsFileTime(&ft);
  // Joins the FILETIME's high and low 32-bit halves into one count. ConfirmQuit divides
  // differences of this count by 10,000,000 to get seconds.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// The message is captured by value, so the caller's JSON may go away once this returns.
void InstallMainWnd::OnInstallNotify(const nlohmann::json& message) {
  // Called on the install thread and the downloader's progress task: the
  // window's thread applies it.
  Post([this, message] { ApplyInstallNotify(message); });
}

void InstallMainWnd::ApplyInstallNotify(const nlohmann::json& message) {
  GlobalConfig& config = GlobalConfig::Instance();
  const auto state_it = message.find("state");
  // A report without a string "state" is ignored.
  if (state_it == message.end() || !state_it->is_string()) return;
  const std::string state = state_it->get<std::string>();
  if (state == "download") {
    const auto progress = message.find("progress");
    const char* name = ComponentName(message);
    // A download report needs a numeric progress and a known component; otherwise nothing changes.
    if (progress == message.end() || !progress->is_number() || name == nullptr) return;
    // Scaled by progress_share. With a share of 0.18, progress 100 shows 18.00% and sets the bar
    // to 18.
    const double x = progress->get<double>() * progress_share;
    Text(installing_precent_label, utils::Utf8ToUtf16(fmt::format(kDownloadFormat, x, name)));
    if (installing_progress != nullptr) installing_progress->SetValue(BarValue(x));
  } else if (state == "install") {
    const char* name = ComponentName(message);
    if (name == nullptr) return;
    Text(installing_precent_label, utils::Utf8ToUtf16(fmt::format(kInstallingFormat, name)));
    // Fills the bar to the end of the runtime's share: 18 or 100.
    if (installing_progress != nullptr) installing_progress->SetValue(BarValue(progress_share * 100));
  } else if (state == "complete") {
    // With an app and priority 1, the store takes over. The card stays on installing until the
    // store's messages or the watcher end it.
    if (!config.app_id.empty() && config.install_priority.load() == 1) {
      LaunchMarketWithInstall(static_cast<std::uint32_t>(config.channel_id), config.app_id, config.app_type,
                              GetApkChannel());
      // One watcher per installation.
      if (!watcher_started_.exchange(true)) std::thread(&InstallMainWnd::WatchStoreExit, this).detach();
    } else {
      MoveToComplete();
    }
  } else if (state == "error") {
    // The text comes from the configured error code, not from the message. A code without a text
    // empties the label.
    Text(installing_precent_label, utils::Utf8ToUtf16(ErrorText(config.ErrorCode())));
    TextColor(installing_precent_label, kErrorTextColor);
    ReportInstallError();
  }
}

void InstallMainWnd::MoveToComplete() {
  GlobalConfig& config = GlobalConfig::Instance();
  const std::int32_t phase = config.install_phase.load();
  // Calling this again once complete does nothing.
  if (phase == kComplete) return;
  // Cards are swapped only from installing. From start or custom, only the phase is stored.
  if (phase == kInstalling) {
    Show(carousel_card_0, false);
    Show(carousel_card_1, false);
    Show(installing_card, false);
    ReportInstallingCardImpression(false);
    ShowCompleteCard();
  }
  config.install_phase.store(kComplete);
}

void InstallMainWnd::WatchStoreExit(InstallMainWnd* window) {
  // One sleep before the loop and one inside it, so the first check comes after 10 seconds and
  // later ones every 5.
  win::Sleep(kStoreWatchPeriodMs);
  for (;;) {
    // Checked every round, so an exiting installer stops the watcher within one period.
    if (Quitting()) return;
    win::Sleep(kStoreWatchPeriodMs);
    if (!StoreRuns()) break;
  }
  // The user may have quit while the watcher slept: the window is left alone then.
  if (Quitting()) return;
  // Posted so the card changes on the window's thread. The quit flag is checked again there,
  // because a quit may land between the post and its run.
  window->Post([window] {
    if (Quitting()) return;
    // With priority 0, ShowCompleteCard shows the plain tip and leaves the button's text as it is.
    GlobalConfig::Instance().install_priority.store(0);
    window->MoveToComplete();
  });
}

bool InstallMainWnd::OnAppNotify(const AppNotifyInfo& info) {
  double percent = 0;
  if (info.state == "app_downloading") {
    // The progress text must start with a number that a double holds.
    const char* text = info.progress.c_str();
    char* end = nullptr;
    errno = 0;
    const double progress = std::strtod(text, &end);
    // Rejects text with no leading number, an out-of-range value, and infinity or NaN.
    if (end == text || errno == ERANGE || !std::isfinite(progress)) return false;
    // Maps progress 0 to 1 onto the bar after the runtime's share. With a share of 0.18 and
    // progress 0.5: 18 + 0.82 × 50 = 59. With a share of 1.0, every value gives 100.
    percent = progress_share * 100 + (1 - progress_share) * progress * 100;
  } else if (info.state == "app_download_complete" && GlobalConfig::Instance().app_type != 1) {
    // The download text has no place for this state's name: the label keeps its text.
    return false;
  }
  // Returns what Post returns. Both info and percent are captured by value for the window's
  // thread.
  return Post([this, info, percent] { ApplyAppNotify(info, percent); });
}

void InstallMainWnd::ApplyAppNotify(const AppNotifyInfo& info, double percent) {
  GlobalConfig& config = GlobalConfig::Instance();
  // While the store installs its engine, the engine component's fixed name is shown; otherwise the
  // app's display name is.
  const std::string name = info.is_installing_engine ? "虚拟化组件" : config.display_name;
  const std::string& state = info.state;
  if (state == "app_downloading") {
    Text(installing_precent_label, utils::Utf8ToUtf16(fmt::format(kDownloadFormat, percent, name)));
    if (installing_progress != nullptr) installing_progress->SetValue(BarValue(percent));
  } else if (state == "app_download_complete") {
    Text(installing_precent_label, u"正在启动虚拟化组件，请稍后...");
  } else if (state == "app_install_start" || state == "app_installing") {
    Text(installing_precent_label, utils::Utf8ToUtf16(fmt::format(kInstallingFormat, name)));
  } else if (state == "app_install_complete") {
    // From installing, this hides the carousel and the installing card and shows the complete
    // card.
    SwitchCard(config.install_phase.load(), kComplete);
  } else if (state == "app_download_error" || state == "app_install_error") {
    // Errors still end on the complete card, but with priority 0 it shows the plain tip and the
    // plain button text.
    config.install_priority.store(0);
    SwitchCard(config.install_phase.load(), kComplete);
  } else if (state == "app_download_pause" || state == "app_download_removed" || state == "kelvars_store_exit") {
    // Closes with 1 right away, without asking the user.
    Close(1);
  }
}

bool InstallMainWnd::ConfirmQuit(std::string_view source_card) {
  GlobalConfig& config = GlobalConfig::Instance();
  // The quit card's impression opens before the box and closes after it, whatever the answer.
  ReportQuitCardImpression(true, source_card);
  const std::u16string content =
      config.install_priority.load() != 0
          ? utils::Utf8ToUtf16(fmt::format("确定要退出安装{}程序吗？", config.display_name))
          : u"确定要退出安装墨岚云匣程序吗？";
  const int result = TinyMessageBox::Show(GetHWND(), u"退出安装", content, u"退出", u"取消");
  const ReportParams source{{"source_card_id", std::string(source_card)}};
  if (result == -1) {
    ReportClick("quit_install_card", "cancel_btn", source);
  } else if (result == 0) {
    ReportClickWithSource("quit_install_card", "close_btn", source_card);
  } else if (result == 1) {
    if (config.install_phase.load() == kInstalling) {
      // Seconds since StartInstall set install_start_ticks. Example: 450,000,000 ticks /
      // 10,000,000 = 45.
      const auto seconds = static_cast<std::int32_t>((SystemTimeTicks() - install_start_ticks) / 10'000'000);
      ReportQuitClick("quit_install_card", "confirm_btn", source_card, config.ErrorCode(), seconds);
    } else {
      ReportClickWithSource("quit_install_card", "confirm_btn", source_card);
    }
  }
  ReportQuitCardImpression(false, source_card);
  // Only a positive result confirms. 0 and -1 leave the window open.
  return result > 0;
}

void InstallMainWnd::OnExit() {
  GlobalConfig& config = GlobalConfig::Instance();
  // Set before the engine is cancelled. The watcher and posted tasks read this flag to stop.
  config.quit_requested.store(1);
  // install_ is empty when no installation was started.
  if (install_) install_->Cancel();
  // Ends the impression of the card that is showing. For installing, the title buttons' impression
  // is reported instead.
  switch (config.install_phase.load()) {
    case kStart: ReportStartCardImpression(false); break;
    case kCustom:
      ReportStartCardImpression(false);
      ReportCustomCardImpression(false);
      break;
    case kInstalling: ReportTitleButtonsImpression(false, "installing_card"); break;
    case kComplete: ReportCompleteCardImpression(false); break;
    default: break;
  }
}

void InstallMainWnd::OnSystemClose() {
  // Nobody was asked, so there is no quit card and no click to report; the
  // engine stops and the card's impressions end as when a quit is confirmed.
  OnExit();
}
