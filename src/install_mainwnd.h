// The main install window (install mode kNormal) and the base of the
// store-replacement install window: the start card with the terms and the
// custom-install panel, the installing card with its carousel and progress,
// and the complete card. The cards follow install_phase of GlobalConfig.
//
// The install engine, the IPC handler threads and the store watcher report to
// the window from their own threads; every change to the window's controls is
// carried out on the window's thread (posted to it), in the order reported.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ui_kit.h"
#include "src/app_notify.h"
#include "src/install_base.h"

// The system time in 100-nanosecond units.
std::int64_t SystemTimeTicks();

class InstallMainWnd : public dui::WindowImplBase, public InstallBase {
 public:
  // The mode-kNormal window; made on first call, never destroyed.
  static InstallMainWnd& GetInstance();
  // The install window of the running install mode once it exists, else nullptr.
  static InstallMainWnd* ActiveWindow();

  std::u16string GetWindowClassName() const override { return u"kelvars_install"; }
  ~InstallMainWnd() override;
  void InitWindow() override;
  std::u16string GetSkinFile() override { return u"kelvar_install_ui.xml"; }
  void Notify(dui::Notification& message) override;

  // From the install engine, on its threads.
  void OnInstallNotify(const nlohmann::json& message) override;
  void Begin() override;

  static const char* CardIdOfPhase(std::int32_t phase);
  void SwitchCard(std::int32_t from, std::int32_t to);
  void UpdateLogoCard(std::int32_t phase);
  void UpdateMainButton(std::int32_t phase, std::int32_t install_priority, bool has_app, bool enabled);
  void ShowCompleteCard();
  void ShowCarousel(int index);

  // Install choices and the start of an installation.
  void OnClickOptionAuthorize();
  void OnClickOptionStartMenu();
  void OnClickOptionDesktopLink();
  void OnClickOptionAutoStart();
  void OnClickLabelAgreement();
  void OnClickLabelPolicy();
  void OnClickButtonBrowse();
  void OnClickButtonInstall();
  void StartInstall();

  // Leaving the window.
  bool ConfirmQuit(std::string_view source_card);
  void OnExit();
  // The system's close (title bar, window manager): leaves as a confirmed quit does.
  void OnSystemClose() override;

  // The store's app progress (message 50001), from an IPC handler thread.
  // False when the message cannot be applied; nothing changes then.
  bool OnAppNotify(const AppNotifyInfo& info);
  // Body of the store watcher thread.
  static void WatchStoreExit(InstallMainWnd* window);

 protected:
  InstallMainWnd();
  // Makes this window the one that message 50001 and the engine's reports reach.
  void MakeActive();
  // Waits a while for a running install thread to leave the engine.
  void WaitForInstallThread();
  // The move to the complete card when the runtime or the store is done.
  void MoveToComplete();

  std::int64_t install_start_ticks = 0;
  dui::CVerticalLayoutUI* main_card = nullptr;
  dui::CButtonUI* mini_btn = nullptr;
  dui::CButtonUI* close_btn = nullptr;
  dui::CVerticalLayoutUI* main_logo_card = nullptr;
  dui::CVerticalLayoutUI* app_logo_card = nullptr;
  dui::CLabelUI* app_install_name_label = nullptr;
  dui::CLabelUI* app_install_tips_label = nullptr;
  dui::CVerticalLayoutUI* carousel_card_0 = nullptr;
  dui::CHorizontalLayoutUI* carousel_card_1 = nullptr;
  dui::CLabelUI* carousel_label = nullptr;
  int carousel_index = 0;
  dui::CButtonUI* carousel_btn[4] = {nullptr, nullptr, nullptr, nullptr};
  dui::CVerticalLayoutUI* install_start_card = nullptr;
  dui::CButtonUI* install_btn = nullptr;
  dui::COptionUI* authorize_option = nullptr;
  dui::CButtonUI* agreement_label = nullptr;
  dui::CButtonUI* policy_label = nullptr;
  dui::CButtonUI* expand_btn = nullptr;
  dui::CButtonUI* expand_label = nullptr;
  dui::CVerticalLayoutUI* custom_install_card = nullptr;
  dui::CEditUI* install_path_edit = nullptr;
  dui::CButtonUI* browse_btn = nullptr;
  dui::COptionUI* start_menu_option = nullptr;
  dui::COptionUI* desktop_link_option = nullptr;
  dui::COptionUI* auto_start_option = nullptr;
  dui::CVerticalLayoutUI* installing_card = nullptr;
  dui::CLabelUI* installing_precent_label = nullptr;
  double progress_share = 1.0;
  dui::CProgressUI* installing_progress = nullptr;
  dui::CButtonUI* feedback_icon = nullptr;
  dui::CButtonUI* feedback_label = nullptr;
  dui::CVerticalLayoutUI* install_complete_card = nullptr;
  dui::CButtonUI* complete_btn = nullptr;

 private:
  // Applies one engine report on the window's thread.
  void ApplyInstallNotify(const nlohmann::json& message);
  void ApplyAppNotify(const AppNotifyInfo& info, double percent);

  static std::atomic<InstallMainWnd*> active_;
  std::atomic<bool> watcher_started_{false};
  std::mutex install_thread_mutex_;
  std::condition_variable install_thread_done_;
  int install_threads_ = 0;
};
