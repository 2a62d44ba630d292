/*
 * Runs the headless install mode and acts on its reports. Begin sends the "start" report, sets the
 * phase and, unless the runtime is already installed, creates an Install that reports back to this
 * object and runs it to the end on the calling thread. OnInstallNotify reacts only to "complete"
 * and "error". On completion it makes sure the sibling uninstall key exists, sets the phase, sends
 * the report and starts the store, by app id when one is configured.
 */
#include "src/install_base.h"

#include "platform/win/registry.h"
#include "reporting/report_events.h"
#include "src/global_config.h"
#include "src/launch_market.h"
#include "src/sibling_product.h"

namespace {

void ReportCommonAction(const char* state) {
  // Every common_action report also carries the shared fields added by AddCommonReportFields.
  ReportParams params{{"state", state}};
  AddCommonReportFields(params);
  KestorClient::Report("common_action", params);
}

}  // namespace

InstallBase& HeadlessInstall() {
  static auto* headless = new InstallBase;  // lives until the process ends
  return *headless;
}

InstallBase::~InstallBase() = default;

void InstallBase::Begin() {
  GlobalConfig& config = GlobalConfig::Instance();
  ReportCommonAction("start");
  config.install_phase.store(static_cast<std::int32_t>(InstallPhase::kStart));
  if (GlobalConfig::IsInstalledOnce()) return;
  install_ = std::make_unique<Install>(*this);
  install_->InstallMain();
}

void InstallBase::OnInstallNotify(const nlohmann::json& message) {
  const auto state = message.find("state");
  // Reports without a string state are ignored, as are "download" and "install" states below.
  if (state == message.end() || !state->is_string()) return;
  GlobalConfig& config = GlobalConfig::Instance();
  if (*state == "complete") {
    // The sibling product's uninstall key exists after a completion (left as it is when present).
    win::HKEY key = nullptr;
    if (win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, kSiblingUninstallKey, 0, nullptr, 0,
                             win::KEY_READ | win::KEY_WRITE, nullptr, &key, nullptr) == win::ERROR_SUCCESS)
      win::RegCloseKey(key);
    config.install_phase.store(static_cast<std::int32_t>(InstallPhase::kComplete));
    ReportCommonAction("complete");
    // The pull-up type is kept only when the command line gave one; otherwise it becomes kNone
    // before the store starts.
    if (!config.cmd_parser.exist("pullup-type")) config.pullup_type = static_cast<std::int32_t>(PullupType::kNone);
    if (!config.app_id.empty()) {
      LaunchMarket();
    } else {
      DirectlyLaunchMarket();
    }
  } else if (*state == "error") {
    ReportInstallError();
  }
}
