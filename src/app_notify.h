// The store's app progress: message 50001 in the IPC handler table.
#pragma once
#include <memory>

#include "ipc/ipc_packet.h"

namespace ipc::handler_register {

// Registers HandleAppNotify for message 50001; false when 50001 has a handler
// already (the first stays).
bool RegisterInstallerWithAppNotifyHandler();

}  // namespace ipc::handler_register

constexpr std::int32_t kAppNotifyMsgId = 50001;

// Runs on the thread the IPC layer starts for each message 50001 and hands the
// app's progress to the install window of the running install mode. The
// install windows are not built yet: until they are, the stand-in in
// boot/pending_services.cpp takes each message and records it.
bool HandleAppNotify(std::shared_ptr<ipc::IpcPacket> packet);
