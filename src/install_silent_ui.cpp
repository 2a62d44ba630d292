/*
 * Runs the silent-update install mode. A modal announcement with one update button comes first,
 * and only its result 1 (a click on that button) leads to the install. The install folder is then
 * put on the drive of the older product's recorded folder, or C: without one, and the inherited
 * install window runs modally. Engine notifications arrive on the install thread, so this class
 * posts any change to the close button back to the window. After the window closes, the install
 * thread is joined, and only then are two per-user values of the older product deleted.
 */
#include "src/install_silent_ui.h"

#include <memory>

#include "common/log.h"
#include "platform/win/registry.h"
#include "reporting/report_events.h"
#include "src/global_config.h"
#include "src/sibling_product.h"
#include "src/window_controls.h"

using namespace window_controls;

namespace {

constexpr win::DWORD kWindowStyle = 0x96C80000;  // popup, visible, clip siblings and children, caption, system menu
constexpr const char* kAnnouncementId = "old_pcvmo_update_announcement";
// install_phase holds the phase as a plain int32, so both phases are converted once here for load
// and store comparisons.
constexpr std::int32_t kStart = static_cast<std::int32_t>(InstallPhase::kStart);
constexpr std::int32_t kComplete = static_cast<std::int32_t>(InstallPhase::kComplete);

// The modal result is 1 only through the update button; closing it any other way gives another
// value, which Begin takes as a refusal.
class OldPcVMOUpdateAnnouncement : public dui::WindowImplBase {
 public:
  std::u16string GetWindowClassName() const override { return u"kelvar_install_update_announcement"; }
  ~OldPcVMOUpdateAnnouncement() override = default;
  void InitWindow() override {
    update_btn = FindControlAs<dui::CButtonUI>(u"update_btn");
    Text(update_btn, u"立即更新");
  }
  std::u16string GetSkinFile() override { return u"kelvar_install_update_announcement.xml"; }
  void Notify(dui::Notification& message) override {
    // A skin without "update_btn" leaves update_btn null, and the null check on the sender keeps a
    // null sender from matching it.
    if (message.type == "click" && message.sender != nullptr && message.sender == update_btn) {
      // The click is reported before Close, because Close ends the modal loop in Begin.
      ReportImpression(true, kAnnouncementId, "update_btn");
      Close(1);
    }
  }

 private:
  dui::CButtonUI* update_btn = nullptr;
};

// "D:" of "D:\Apps\PhoneManager"; empty when the path has no drive.
std::u16string RootName(const std::u16string& path) {
  // "D:\Apps\PhoneManager" gives "D:"; a share path "\\srv\x" or a lone "D" gives empty, and Begin
  // then falls back to C:.
  if (path.size() >= 2 && path[1] == u':') return path.substr(0, 2);
  return u"";
}

// A key that cannot be opened ends the call quietly; whether the value existed or was deleted is
// not checked.
void DeleteUserValue(const char16_t* name) {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_CURRENT_USER, kSiblingUserKey, 0, win::KEY_ALL_ACCESS, &key) != win::ERROR_SUCCESS)
    return;
  win::RegDeleteValueW(key, name);
  win::RegCloseKey(key);
}

}  // namespace

InstallSilent& InstallSilent::GetInstance() {
  static auto* window = new InstallSilent;  // lives until the process ends: threads may still report to it
  return *window;
}

InstallSilent::~InstallSilent() = default;

void InstallSilent::InitWindow() {
  InstallMainWnd::InitWindow();
  // The close button stays hidden until the phase is complete, so the user cannot close the window
  // mid-install; OnInstallNotify shows it again.
  if (GlobalConfig::Instance().install_phase.load() != kComplete) Show(close_btn, false);
}

void InstallSilent::OnInstallNotify(const nlohmann::json& message) {
  // The base window handles every message first; this class only adds what "complete" and "error"
  // need.
  InstallMainWnd::OnInstallNotify(message);
  const auto state = message.find("state");
  // Messages without a text "state" get the base handling alone.
  if (state == message.end() || !state->is_string()) return;
  if (*state == "complete") {
    UninstallPhoneManager();  // blocks this (the install) thread until the uninstaller ends
    // The close button is touched through Post, which carries the change to the window's thread
    // instead of this install thread.
    Post([this] { Show(close_btn, true); });
  } else if (*state == "error") {
    Post([this] { Show(close_btn, true); });
  }
}

bool InstallSilent::CreateInstallWindow() {
  // Titled by its class, without the window icon of mode 0.
  if (Create(nullptr, u"kelvars_install", kWindowStyle, 0, win::CW_USEDEFAULT, win::CW_USEDEFAULT, 664, 480) ==
      nullptr) {
    // Both callers in Begin return at once on false, so neither phase is stored and no modal loop
    // runs.
    Log("fatal: create install window fail");
    return false;
  }
  CenterWindow();
  MakeActive();
  return true;
}

void InstallSilent::Begin() {
  GlobalConfig& config = GlobalConfig::Instance();
  // With the product already installed, there is no announcement and no engine run; the complete
  // card shows at once, and install_dir is left as it is.
  if (GlobalConfig::IsInstalledOnce()) {
    if (!CreateInstallWindow()) return;
    config.install_phase.store(kComplete);
    ShowCompleteCard();
    ShowModal();
    Log("kelvars already install");
    return;
  }

  win::UINT answer = 0;
  {
    // The announcement lives in this block only, so it is destroyed before the install window is
    // created.
    auto announcement = std::make_unique<OldPcVMOUpdateAnnouncement>();
    if (announcement->Create(nullptr, u"kelvar_install_update_announcement", kWindowStyle, win::WS_EX_WINDOWEDGE) ==
        nullptr) {
      Log("fatal: create announcement window fail");
      return;
    }
    announcement->CenterWindow();
    ReportImpression(true, kAnnouncementId, kAnnouncementId);
    answer = announcement->ShowModal();
  }
  // Closing the announcement any way but the update button ends the run with nothing installed or
  // deleted.
  if (answer != 1) return;

  std::u16string drive = RootName(GetPhoneManagerInstallPath());
  // For example, an older product in "D:\Apps\PhoneManager" gives a folder under "D:\Program
  // Files"; no recorded path gives one under "C:\Program Files".
  if (drive.empty()) drive = u"C:";
  config.install_dir = drive + u"\\Program Files\\Morvane\\Kelvars";
  if (!CreateInstallWindow()) return;
  // The phase is stored before StartInstall, so notifications and InitWindow see the install as
  // running.
  config.install_phase.store(kStart);
  StartInstall();
  ShowModal();
  // ShowModal returns when the window closes; joining here means the older product's values go
  // only after the engine has finished.
  WaitForInstallThread();
  DeleteUserValue(u"UpdatedPath");
  DeleteUserValue(u"UpdatedVersion");
}
