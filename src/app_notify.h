// The store's app progress: message 50001 in the IPC handler table, and the
// data it carries.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ipc/ipc_packet.h"

namespace ipc::handler_register {

// Registers HandleAppNotify for message 50001; false when 50001 has a handler
// already (the first stays).
bool RegisterInstallerWithAppNotifyHandler();

}  // namespace ipc::handler_register

constexpr std::int32_t kAppNotifyMsgId = 50001;

// The "data" of message 50001.
struct AppNotifyInfo {
  std::string state;     // "app_downloading", "app_install_complete", "kelvars_store_exit", ...
  std::string progress;  // the app's download progress, a decimal fraction 0 to 1 as text
  bool is_installing_engine = false;
};

// Nothing when a key is missing or of another JSON type.
std::optional<AppNotifyInfo> ParseAppNotify(const nlohmann::json& data);

// Runs on the thread the IPC layer starts for each message 50001 and hands the
// app's progress to the install window of the running install mode; ignored
// (false) in the headless mode and before that window exists.
bool HandleAppNotify(std::shared_ptr<ipc::IpcPacket> packet);
