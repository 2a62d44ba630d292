// The services of boot/services.h that are not built yet. Each records that it
// was asked for, so a run shows what it skipped.
#include "common/utils/text.h"
#include "platform/trace.h"
#include "src/app_notify.h"
#include "src/boot/services.h"
#include "src/global_config.h"

namespace boot {
namespace {
void NotBuiltYet(const std::string& name) { platform::RecordCall("not built yet: " + name); }
}  // namespace

void InitReport() { NotBuiltYet("param::InitReport"); }
void EnvStatusThread() { NotBuiltYet("EnvStatusThread"); }
// The line names what the error event will carry: the codes and the component.
void ReportInstallError() {
  const GlobalConfig& config = GlobalConfig::Instance();
  std::string line = "not built yet: ReportInstallError error_code " + std::to_string(config.ErrorCode()) +
                     " detail_codes";
  for (const auto& code : config.detail_code) line += " " + std::to_string(code.load());
  platform::RecordCall(line + " current_component \"" + config.current_component.Get() + "\"");
}
void ShowMessageBox(const std::u16string& title, const std::u16string& content, const std::u16string&,
                    const std::u16string&) {
  platform::RecordCall("not built yet: TinyMessageBox::Show " + utils::Utf16ToUtf8(title) + " " +
                       utils::Utf16ToUtf8(content));
}
void BeginWindowMode(std::int32_t install_mode) {
  NotBuiltYet(install_mode == 1 ? "InstallSilent::Begin" : "InstallMainWnd::Begin");
}

}  // namespace boot

// The install window's handler for message 50001 (the windows): records the
// message's data, so a run shows what it received.
bool HandleAppNotify(std::shared_ptr<ipc::IpcPacket> packet) {
  platform::RecordCall("not built yet: HandleAppNotify " +
                       packet->data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return false;
}
