// The main install window: set-up, cards, logo card, main button, carousel
// and the dispatch of the kit's notifications.
#include "src/install_mainwnd.h"

#include <fmt/format.h>

#include <chrono>

#include "common/log.h"
#include "common/utils/text.h"
#include "reporting/report_events.h"
#include "src/feedback.h"
#include "src/global_config.h"
#include "src/launch_market.h"
#include "src/window_controls.h"

using namespace window_controls;

namespace {

// Builds and drives the installer's main window. Begin creates and centres the window, makes it
// the active target, and picks the start or complete card before it runs the modal loop and then
// waits briefly for the install thread. InitWindow stores each named skin control in a member
// pointer, and the rest of the code reaches controls only through those pointers. SwitchCard moves
// between the start, custom, installing and complete cards: it resizes the client area, swaps
// backgrounds, toggles visibility, reports impressions and then stores the new phase in
// GlobalConfig. Notify routes clicks by comparing the sender with those pointers, and it advances
// the carousel on each timer tick.
constexpr std::int32_t kStart = static_cast<std::int32_t>(InstallPhase::kStart);
constexpr std::int32_t kCustom = static_cast<std::int32_t>(InstallPhase::kCustom);
constexpr std::int32_t kInstalling = static_cast<std::int32_t>(InstallPhase::kInstalling);
constexpr std::int32_t kComplete = static_cast<std::int32_t>(InstallPhase::kComplete);

constexpr win::DWORD kMainWindowStyle = 0x96C80000;  // popup, visible, clip siblings and children, caption, system menu
constexpr win::UINT kCarouselTimer = 1;
constexpr win::UINT kCarouselPeriodMs = 5000;

// Converts the UTF-8 display name into the UTF-16 text the UI takes. An empty configured name
// gives an empty string, so callers that need a title check for emptiness first.
std::u16string DisplayName() { return utils::Utf8ToUtf16(GlobalConfig::Instance().display_name); }

}  // namespace

// Starts as null, so ActiveWindow returns nullptr until Begin has created a window and called
// MakeActive. It is atomic because reporting threads read it while the window's thread writes it.
std::atomic<InstallMainWnd*> InstallMainWnd::active_{nullptr};

InstallMainWnd::InstallMainWnd() = default;

InstallMainWnd::~InstallMainWnd() = default;

InstallMainWnd& InstallMainWnd::GetInstance() {
  static auto* window = new InstallMainWnd;  // lives until the process ends: threads may still report to it
  return *window;
}

InstallMainWnd* InstallMainWnd::ActiveWindow() { return active_.load(); }

void InstallMainWnd::MakeActive() { active_.store(this); }

// Maps a phase to the card id used in click reports. Start and custom share the start card because
// the custom panel opens inside it. A phase outside the listed cases gives an empty id.
const char* InstallMainWnd::CardIdOfPhase(std::int32_t phase) {
  switch (phase) {
    case kStart:
    case kCustom: return "install_start_card";
    case kInstalling: return "installing_card";
    case kComplete: return "install_complete_card";
    case 4: return "quit_install_card";
    default: return "";
  }
}

void InstallMainWnd::InitWindow() {
  main_card = FindControlAs<dui::CVerticalLayoutUI>(u"main_card");
  mini_btn = FindControlAs<dui::CButtonUI>(u"mini_btn");
  close_btn = FindControlAs<dui::CButtonUI>(u"close_btn");
  main_logo_card = FindControlAs<dui::CVerticalLayoutUI>(u"main_logo_card");
  app_logo_card = FindControlAs<dui::CVerticalLayoutUI>(u"app_logo_card");
  app_install_name_label = FindControlAs<dui::CLabelUI>(u"app_install_name_label");
  app_install_tips_label = FindControlAs<dui::CLabelUI>(u"app_install_tips_label");
  carousel_card_0 = FindControlAs<dui::CVerticalLayoutUI>(u"carousel_card_0");
  carousel_card_1 = FindControlAs<dui::CHorizontalLayoutUI>(u"carousel_card_1");
  carousel_label = FindControlAs<dui::CLabelUI>(u"carousel_label");
  // Looks up carousel_0_btn through carousel_3_btn. ShowCarousel relies on exactly these four
  // slots.
  for (int i = 0; i < 4; ++i)
    carousel_btn[i] = FindControlAs<dui::CButtonUI>(utils::Utf8ToUtf16(fmt::format("carousel_{}_btn", i)));
  install_start_card = FindControlAs<dui::CVerticalLayoutUI>(u"install_start_card");
  install_btn = FindControlAs<dui::CButtonUI>(u"install_btn");
  authorize_option = FindControlAs<dui::COptionUI>(u"authorize_option");
  agreement_label = FindControlAs<dui::CButtonUI>(u"agreement_label");
  policy_label = FindControlAs<dui::CButtonUI>(u"policy_label");
  expand_btn = FindControlAs<dui::CButtonUI>(u"expand_btn");
  expand_label = FindControlAs<dui::CButtonUI>(u"expand_label");
  custom_install_card = FindControlAs<dui::CVerticalLayoutUI>(u"custom_install_card");
  install_path_edit = FindControlAs<dui::CEditUI>(u"install_path_edit");

  // The edit starts with the configured folder. StartInstall reads the edit back into install_dir,
  // so anything typed or browsed replaces this value.
  Text(install_path_edit, GlobalConfig::Instance().install_dir);

  browse_btn = FindControlAs<dui::CButtonUI>(u"browse_btn");
  start_menu_option = FindControlAs<dui::COptionUI>(u"start_menu_option");
  desktop_link_option = FindControlAs<dui::COptionUI>(u"desktop_link_option");
  auto_start_option = FindControlAs<dui::COptionUI>(u"auto_start_option");
  installing_card = FindControlAs<dui::CVerticalLayoutUI>(u"installing_card");
  installing_precent_label = FindControlAs<dui::CLabelUI>(u"installing_precent_label");

  // With a nonzero install_priority, the runtime's download fills only the first 18% of the bar
  // and the store's app download fills the rest (see OnAppNotify). Otherwise the runtime owns the
  // whole bar. Example: runtime progress 50 shows 50 × 0.18 = 9.
  progress_share = GlobalConfig::Instance().install_priority.load() != 0 ? 0.18 : 1.0;

  installing_progress = FindControlAs<dui::CProgressUI>(u"installing_progress");
  feedback_icon = FindControlAs<dui::CButtonUI>(u"feedback_icon");
  feedback_label = FindControlAs<dui::CButtonUI>(u"feedback_label");
  install_complete_card = FindControlAs<dui::CVerticalLayoutUI>(u"install_complete_card");
  complete_btn = FindControlAs<dui::CButtonUI>(u"complete_btn");
}

void InstallMainWnd::Begin() {
  GlobalConfig& config = GlobalConfig::Instance();
  // An empty configured display name falls back to a fixed title.
  const std::u16string title = config.display_name.empty() ? u"墨岚云匣" : DisplayName();
  // If creation fails, the failure is logged and Begin returns. No modal loop runs, no
  // installation starts and WaitForInstallThread is never reached.
  if (Create(nullptr, title, kMainWindowStyle, 0, win::CW_USEDEFAULT, win::CW_USEDEFAULT, 664, 480) == nullptr) {
    Log("fatal: create install window fail");
    return;
  }
  SetIcon(101);
  CenterWindow();
  // Made active before any card is shown or any installation starts, so engine reports and store
  // messages posted later reach this window.
  MakeActive();
  // After a previous installation the start card is skipped: the phase jumps straight to complete
  // and the complete card is shown.
  if (GlobalConfig::IsInstalledOnce()) {
    config.install_phase.store(kComplete);
    Log("kelvars already install");
    ShowCompleteCard();
  } else {
    config.install_phase.store(kStart);
    UpdateLogoCard(kStart);
    // The main button starts disabled (last argument false). It stays disabled until the agreement
    // box is ticked in OnClickOptionAuthorize.
    UpdateMainButton(kStart, config.install_priority.load(), !config.app_id.empty(), false);
    Show(install_start_card, true);
    Show(custom_install_card, false);
    ReportStartCardImpression(true);
    // With skip_user_config, the installation starts at once, before the modal loop runs. It uses
    // the values already in the path edit and the tick boxes.
    if (config.skip_user_config) OnClickButtonInstall();
  }
  // ShowModal blocks until the window closes. Only then does the bounded wait for a running
  // install thread begin.
  ShowModal();
  WaitForInstallThread();
}

void InstallMainWnd::SwitchCard(std::int32_t from, std::int32_t to) {
  // A move to the same phase does nothing, so repeated requests never report impressions twice.
  if (from == to) return;
  // On the way to installing, the logo area gives way to the carousel.
  auto start_carousel = [this] {
    Show(main_logo_card, false);
    Show(app_logo_card, false);
    Show(carousel_card_0, true);
    Show(carousel_card_1, true);
  };
  auto start_timer = [this] {
    // The timer belongs to the installing card. Its ticks reach Notify every 5 seconds as "timer"
    // notifications with this id.
    if (installing_card != nullptr) installing_card->SetTimer(kCarouselTimer, kCarouselPeriodMs);
  };
  // Pairs not listed here change no controls but still store the target phase below. Start to
  // complete is one such pair.
  if (from == kStart && to == kCustom) {
    // The custom panel adds 100 pixels of height. The custom-to-start and custom-to-installing
    // paths restore 480.
    ResizeClient(664, 580);
    Background(main_card, u"img/bkg_custom_install.png");
    Images(expand_btn, u"img/expand_up_btn_normal.png", u"img/expand_up_btn_hover.png");
    Show(install_start_card, true);
    Show(custom_install_card, true);
    ReportCustomCardImpression(true);
  } else if (from == kCustom && to == kStart) {
    ResizeClient(664, 480);
    Background(main_card, u"img/bkg_main.png");
    Images(expand_btn, u"img/expand_down_btn_normal.png", u"img/expand_down_btn_hover.png");
    Show(install_start_card, true);
    Show(custom_install_card, false);
    ReportCustomCardImpression(false);
  } else if (from == kStart && to == kInstalling) {
    start_carousel();
    Show(install_start_card, false);
    Show(installing_card, true);
    start_timer();
    ReportStartCardImpression(false);
    ReportInstallingCardImpression(true);
  } else if (from == kCustom && to == kInstalling) {
    ResizeClient(664, 480);
    Background(main_card, u"img/bkg_main.png");
    start_carousel();
    Show(install_start_card, false);
    Show(custom_install_card, false);
    Show(installing_card, true);
    start_timer();
    ReportStartCardImpression(false);
    ReportCustomCardImpression(false);
    ReportInstallingCardImpression(true);
  } else if (from == kInstalling && to == kComplete) {
    Show(carousel_card_0, false);
    Show(carousel_card_1, false);
    Show(installing_card, false);
    ReportInstallingCardImpression(false);
    ShowCompleteCard();
  }
  // Stored last, so the reports above still see the old phase. Notify's card id and the next
  // SwitchCard call both read this stored value.
  GlobalConfig::Instance().install_phase.store(to);
}

void InstallMainWnd::UpdateLogoCard(std::int32_t phase) {
  const GlobalConfig& config = GlobalConfig::Instance();
  if (config.app_id.empty()) {
    Show(main_logo_card, true);
    Show(app_logo_card, false);
    return;
  }
  Show(main_logo_card, false);
  Show(app_logo_card, true);
  Text(app_install_name_label, DisplayName());
  // The "open now" tip is used only on the complete card when install_priority is 1. Every other
  // case uses the install tip. Because the format is picked at run time, it goes through
  // fmt::runtime.
  const char* tips = phase == kComplete && config.install_priority.load() == 1 ? "点击立即打开，自动为您打开{}"
                                                                               : "安装墨岚云匣，在电脑端使用{}";
  Text(app_install_tips_label, utils::Utf8ToUtf16(fmt::format(fmt::runtime(tips), config.display_name)));
}

void InstallMainWnd::UpdateMainButton(std::int32_t phase, std::int32_t install_priority, bool has_app, bool enabled) {
  if (phase == kStart || phase == kCustom) {
    // Only the start and custom phases touch install_btn. Phases other than these and complete
    // change nothing.
    if (install_btn == nullptr) return;
    install_btn->SetEnabled(enabled);
    if (has_app) {
      Images(install_btn, enabled ? u"img/main_app_btn_normal.png" : u"img/main_app_btn_disable.png",
             enabled ? u"img/main_app_btn_hover.png" : u"img/main_app_btn_disable.png");
      // The app-styled button moves its text 25 pixels to the right. The plain button keeps the
      // skin's padding.
      install_btn->SetTextPadding({25, 0, 0, 0});
    } else {
      Images(install_btn, enabled ? u"img/main_btn_normal.png" : u"img/main_btn_disable.png",
             enabled ? u"img/main_btn_hover.png" : u"img/main_btn_disable.png");
    }
    // The text is white when enabled and grey when disabled.
    install_btn->SetTextColor(enabled ? 0xFFFFFFFF : 0xFFA9A9A9);
  } else if (phase == kComplete) {
    if (has_app) {
      Images(complete_btn, u"img/main_app_btn_normal.png", u"img/main_app_btn_hover.png");
      TextPadding(complete_btn, {25, 0, 0, 0});
      // With install_priority 1 the complete button's text is replaced. Otherwise it keeps the
      // text from the skin.
      if (install_priority == 1) Text(complete_btn, u"立即打开");
    } else {
      Images(complete_btn, u"img/main_btn_normal.png", u"img/main_btn_hover.png");
    }
  }
}

void InstallMainWnd::ShowCompleteCard() {
  const GlobalConfig& config = GlobalConfig::Instance();
  UpdateLogoCard(kComplete);
  // The complete card's button is always passed as enabled.
  UpdateMainButton(kComplete, config.install_priority.load(), !config.app_id.empty(), true);
  // Hides the start and custom cards but not the carousel or the installing card. Callers coming
  // from installing hide those first (SwitchCard, MoveToComplete).
  Show(install_start_card, false);
  Show(custom_install_card, false);
  Show(install_complete_card, true);
  ReportCompleteCardImpression(true);
}

void InstallMainWnd::ShowCarousel(int index) {
  // Clears the highlight on the current slot before moving. Masking with 3 keeps both indices
  // within the four buttons. Example: a timer tick passes carousel_index + 1 = 4, which becomes 0
  // and wraps back to the first picture.
  Background(carousel_btn[carousel_index & 3], u"img/carousel_disable_btn.png");
  index &= 3;
  Background(carousel_btn[index], u"img/carousel_enable_btn.png");
  Background(carousel_label, utils::Utf8ToUtf16(fmt::format("img/carousel_{}.png", index)));
  carousel_index = index;
}

void InstallMainWnd::Notify(dui::Notification& message) {
  GlobalConfig& config = GlobalConfig::Instance();
  if (message.type == "click" && message.sender != nullptr) {
    const dui::CControlUI* sender = message.sender;
    // The card id comes from the phase at click time, so the same title buttons report from
    // whichever card is showing.
    const char* card = CardIdOfPhase(config.install_phase.load());
    if (sender == close_btn) {
      ReportClick(card, "close_btn");
      // The window closes only after the user confirms. OnExit runs first, so the engine is
      // cancelled and impressions end before the modal loop returns.
      if (ConfirmQuit(card)) {
        OnExit();
        Close(1);
      }
    } else if (sender == mini_btn) {
      ReportClick(card, "mini_btn");
      SendMessage(win::WM_SYSCOMMAND, win::SC_MINIMIZE, 0);
    } else if (sender == install_btn) {
      OnClickButtonInstall();
    } else if (sender == agreement_label) {
      OnClickLabelAgreement();
    } else if (sender == policy_label) {
      OnClickLabelPolicy();
    } else if (sender == expand_btn || sender == expand_label) {
      ReportClick("install_start_card", "expand_btn");
      const std::int32_t phase = config.install_phase.load();
      // Toggles the panel: from start it opens the custom panel, and from custom it returns to
      // start.
      SwitchCard(phase, phase == kStart ? kCustom : kStart);
    } else if (sender == browse_btn) {
      OnClickButtonBrowse();
    } else if (sender == complete_btn) {
      ReportClick("install_complete_card", "complete_btn");
      // With an app id, the store is launched for that app. Otherwise the store is launched
      // directly. In both cases the window then leaves the same way as a confirmed quit.
      if (!config.app_id.empty()) {
        LaunchMarket();
      } else {
        DirectlyLaunchMarket();
      }
      OnExit();
      Close(1);
    } else if (sender == authorize_option) {
      OnClickOptionAuthorize();
    } else if (sender == start_menu_option) {
      OnClickOptionStartMenu();
    } else if (sender == desktop_link_option) {
      OnClickOptionDesktopLink();
    } else if (sender == auto_start_option) {
      OnClickOptionAutoStart();
    } else if (sender == feedback_icon || sender == feedback_label) {
      OnClickFeedback();
    } else {
      // Any other click is checked against the four carousel buttons, so the user can pick a
      // picture by hand. The timer then continues from that index.
      for (int i = 0; i < 4; ++i)
        if (sender == carousel_btn[i]) {
          ShowCarousel(i);
          break;
        }
    }
  }
  if (message.type == "timer" && message.timer_id == kCarouselTimer) ShowCarousel(carousel_index + 1);
}

void InstallMainWnd::WaitForInstallThread() {
  // The process ends when this returns; a cancelled installation gets a
  // moment to leave its downloads and requests first.
  std::unique_lock<std::mutex> lock(install_thread_mutex_);
  // Waits at most 5 seconds and returns earlier once install_threads_ is 0. StartInstall's thread
  // decrements it after InstallMain returns. The predicate also covers spurious wakeups and a
  // notify that arrived before the wait began.
  install_thread_done_.wait_for(lock, std::chrono::milliseconds(5000), [this] { return install_threads_ == 0; });
}
