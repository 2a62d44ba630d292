// The main install window's choices: the agreement, the custom-install tick
// boxes, the folder picker with its drive advice, and the start of an
// installation on its own thread.
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>

#include "common/log.h"
#include "common/utils/folders.h"
#include "common/utils/process.h"
#include "common/utils/text.h"
#include "platform/win/files.h"
#include "platform/win/shell_folder.h"
#include "reporting/report_events.h"
#include "src/global_config.h"
#include "src/install_mainwnd.h"
#include "src/tiny_message_box.h"
#include "src/web_pages.h"
#include "src/window_controls.h"

using namespace window_controls;

namespace {

// Handles the start and custom cards' controls. Each tick-box handler stores the box's next state
// in GlobalConfig and reports it, the terms links open web pages, and the browse button fills the
// path edit and may warn about the chosen drive. StartInstall copies the path and tick boxes into
// GlobalConfig, switches to the installing card and runs the engine on a detached thread. That
// thread is counted so that WaitForInstallThread can hold the process briefly at exit.
constexpr std::int32_t kInstalling = static_cast<std::int32_t>(InstallPhase::kInstalling);

// The report parameter names the box's state after the click: "enable" when it ends up ticked.
ReportParams SetupParam(bool ticked) { return {{"setup", ticked ? "enable" : "disable"}}; }

// True only for an existing directory. A missing path and a plain file both give false.
bool IsFolder(const std::u16string& path) {
  const win::DWORD attrs = win::GetFileAttributesW(path.c_str());
  return attrs != win::INVALID_FILE_ATTRIBUTES && (attrs & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string Letter(char16_t c) { return utils::Utf16ToUtf8(std::u16string(1, c)); }

}  // namespace

void InstallMainWnd::OnClickOptionAuthorize() {
  GlobalConfig& config = GlobalConfig::Instance();
  // The click comes before the box flips: the new state is the opposite.
  const bool ticked = !Ticked(authorize_option);
  config.agreement_accepted = ticked;
  // Enables the main button exactly when the agreement is accepted, so installing can only be
  // clicked after the box is ticked.
  UpdateMainButton(config.install_phase.load(), config.install_priority.load(), !config.app_id.empty(), ticked);
  ReportClick("install_start_card", "authorize_option", SetupParam(ticked));
}

void InstallMainWnd::OnClickOptionStartMenu() {
  const bool ticked = !Ticked(start_menu_option);
  // StartInstall reads the boxes again, so this stored value matters only between the click and
  // the start.
  GlobalConfig::Instance().create_start_menu_link = ticked;
  ReportClick("custom_install_card", "start_menu_option", SetupParam(ticked));
}

void InstallMainWnd::OnClickOptionDesktopLink() {
  const bool ticked = !Ticked(desktop_link_option);
  GlobalConfig::Instance().create_desktop_link = ticked;
  ReportClick("custom_install_card", "desktop_link_option", SetupParam(ticked));
}

void InstallMainWnd::OnClickOptionAutoStart() {
  const bool ticked = !Ticked(auto_start_option);
  GlobalConfig::Instance().auto_start = ticked;
  ReportClick("custom_install_card", "auto_start_option", SetupParam(ticked));
}

void InstallMainWnd::OnClickLabelAgreement() {
  ReportClick("install_start_card", "terms_label");
  utils::ShellExecuteOpen(utils::Utf8ToUtf16(web_pages::kTermsPage), u"", false, u"");
}

void InstallMainWnd::OnClickLabelPolicy() {
  ReportClick("install_start_card", "terms_label");
  utils::ShellExecuteOpen(utils::Utf8ToUtf16(web_pages::kPolicyPage), u"", false, u"");
}

void InstallMainWnd::OnClickButtonBrowse() {
  win::BROWSEINFOW info{};
  info.hwndOwner = GetHWND();
  info.lpszTitle = u"";
  info.ulFlags = win::BIF_RETURNONLYFSDIRS | win::BIF_DONTGOBELOWDOMAIN | win::BIF_NEWDIALOGSTYLE;
  // The shell's item list is freed with CoTaskMemFree when the pointer leaves scope, on every
  // return path below. Cancelling the dialog gives null and leaves the edit unchanged.
  const std::unique_ptr<win::ITEMIDLIST, void (*)(win::ITEMIDLIST*)> item(
      win::SHBrowseForFolderW(&info), [](win::ITEMIDLIST* p) { win::CoTaskMemFree(p); });
  if (!item) return;
  win::WCHAR buffer[win::MAX_PATH] = {};
  if (!win::SHGetPathFromIDListW(item.get(), buffer)) return;
  std::u16string path = buffer;
  if (path.empty()) return;
  // A chosen path that is not an existing folder is created. If it still isn't a folder
  // afterwards, the edit keeps its old value.
  if (!IsFolder(path)) {
    utils::CreateDirectoryTree(path);
    if (!IsFolder(path)) return;
  }
  if (path.back() != u'\\') path += u'\\';
  path += u"Kelvars";
  Text(install_path_edit, path);

  const GlobalConfig& config = GlobalConfig::Instance();
  const char16_t chosen = path[0];
  const bool on_ssd = std::find(config.ssd_drives.begin(), config.ssd_drives.end(), chosen) != config.ssd_drives.end();
  // Advice is shown only when a preferred drive is set, the chosen letter differs from it, and the
  // chosen letter is not in ssd_drives. Letters are compared exactly as stored, without folding
  // case.
  if (config.install_drive != 0 && config.install_drive != chosen && !on_ssd) {
    const std::string advice = fmt::format(
        "该目录位于机械硬盘{}盘，可能会导致应用出现卡顿、无响应，建议选择固态硬盘{}盘，以获得更流畅的体验", Letter(chosen),
        Letter(config.install_drive));
    TinyMessageBox::Show(GetHWND(), u"安装建议", utils::Utf8ToUtf16(advice), u"确定", u"");
  }
}

void InstallMainWnd::OnClickButtonInstall() {
  ReportClick("install_start_card", "install_btn");
  StartInstall();
}

void InstallMainWnd::StartInstall() {
  GlobalConfig& config = GlobalConfig::Instance();
  install_start_ticks = SystemTimeTicks();
  // The card switches before the options are read. The controls keep their values while hidden, so
  // the reads below still see the user's choices.
  SwitchCard(config.install_phase.load(), kInstalling);
  config.install_dir = TextOf(install_path_edit);
  config.create_desktop_link = Ticked(desktop_link_option);
  config.create_start_menu_link = Ticked(start_menu_option);
  config.auto_start = Ticked(auto_start_option);

  // On an already installed machine no engine starts; the window goes straight to the complete
  // card.
  if (GlobalConfig::IsInstalledOnce()) {
    MoveToComplete();
    return;
  }

  // The thread holds the engine too, so a window that starts another one (or
  // a process that ends) never pulls it from under a running installation.
  auto engine = std::make_shared<Install>(*this);
  // Kept in install_ so OnExit can cancel this installation.
  install_ = engine;
  // Reset so that this installation's "complete" report may start one store watcher.
  watcher_started_.store(false);
  {
    // Counted before the thread exists, so WaitForInstallThread can never see zero while the
    // thread is still starting.
    std::lock_guard<std::mutex> lock(install_thread_mutex_);
    ++install_threads_;
  }
  try {
    std::thread([this, engine] {
      engine->InstallMain();
      // Decrements under the same mutex the waiter uses and then notifies, so the wait either sees
      // zero or is woken.
      std::lock_guard<std::mutex> lock(install_thread_mutex_);
      --install_threads_;
      install_thread_done_.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    Log("fatal: start install thread fail: {}", e.what());
    {
      std::lock_guard<std::mutex> lock(install_thread_mutex_);
      --install_threads_;
    }
    // Nothing runs: the card says so, and the close button stays the way out.
    Text(installing_precent_label, u"安装失败，请重试");
    TextColor(installing_precent_label, 0xFFFF0055);
  }
}
