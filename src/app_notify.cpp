/*
 * Registers HandleAppNotify for the app-notify IPC message. The handler checks the packet's JSON,
 * turns it into AppNotifyInfo and passes it to the active installer main window. A null packet,
 * malformed data or no active window makes the handler return false without touching any window.
 */
#include "src/app_notify.h"

#include <nlohmann/json.hpp>

#include "ipc/ipc_manager.h"
#include "src/install_mainwnd.h"

namespace ipc::handler_register {

bool RegisterInstallerWithAppNotifyHandler() {
  return IpcManager::Instance().handler_table()->RegisterHandler({kAppNotifyMsgId, &HandleAppNotify});
}

}  // namespace ipc::handler_register

// All three fields are required with exact JSON types: state and progress as strings, so a numeric
// progress such as 50 is rejected, and is_installing_engine as a boolean. Extra fields are
// ignored.
std::optional<AppNotifyInfo> ParseAppNotify(const nlohmann::json& data) {
  if (!data.is_object()) return std::nullopt;
  const auto state = data.find("state");
  const auto progress = data.find("progress");
  const auto engine = data.find("is_installing_engine");
  if (state == data.end() || !state->is_string() || progress == data.end() || !progress->is_string() ||
      engine == data.end() || !engine->is_boolean())
    return std::nullopt;
  return AppNotifyInfo{state->get<std::string>(), progress->get<std::string>(), engine->get<bool>()};
}

bool HandleAppNotify(std::shared_ptr<ipc::IpcPacket> packet) {
  const std::shared_ptr<ipc::IpcPacket> held = std::move(packet);  // released when the handling ends
  if (!held) return false;
  const auto info = ParseAppNotify(held->data);
  if (!info) return false;
  InstallMainWnd* window = InstallMainWnd::ActiveWindow();
  if (window == nullptr) return false;
  // The handler returns whatever the window's own handling returns.
  return window->OnAppNotify(*info);
}
