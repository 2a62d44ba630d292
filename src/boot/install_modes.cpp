// The install object that the install mode picks.
#include "src/boot/services.h"
#include "src/global_config.h"
#include "src/install_base.h"
#include "src/install_mainwnd.h"
#include "src/install_silent_ui.h"

namespace boot {

// Any value other than kHeadless and kSilentUpdate, including kNormal and an unknown number passed
// through the "mode" option, runs the main-window install.
void BeginInstallMode(std::int32_t install_mode) {
  if (install_mode == static_cast<std::int32_t>(InstallMode::kHeadless)) {
    HeadlessInstall().Begin();
  } else if (install_mode == static_cast<std::int32_t>(InstallMode::kSilentUpdate)) {
    InstallSilent::GetInstance().Begin();
  } else {
    InstallMainWnd::GetInstance().Begin();
  }
}

}  // namespace boot
