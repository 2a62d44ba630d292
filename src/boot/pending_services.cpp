// The services of boot/services.h that are not built yet. Each records that it
// was asked for, so a run shows what it skipped.
#include "platform/trace.h"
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
void StopTransport() { NotBuiltYet("TransportMgr::Stop"); }

}  // namespace boot
