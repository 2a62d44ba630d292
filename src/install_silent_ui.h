// Install mode kSilentUpdate: the store replaces the maker's older
// phone-manager product. An announcement with one update button comes first;
// confirmed, an install window installs at once onto the drive of the older
// product, removes that product when the engine completes, and the older
// product's per-user values go when the window closes.
#pragma once
#include "src/install_mainwnd.h"

class InstallSilent : public InstallMainWnd {
 public:
  // The mode-kSilentUpdate window; made on first call, never destroyed.
  static InstallSilent& GetInstance();

  ~InstallSilent() override;
  void InitWindow() override;
  void OnInstallNotify(const nlohmann::json& message) override;
  void Begin() override;

 private:
  InstallSilent() = default;
  bool CreateInstallWindow();
};
