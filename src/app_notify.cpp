#include "src/app_notify.h"

#include "ipc/ipc_manager.h"

namespace ipc::handler_register {

bool RegisterInstallerWithAppNotifyHandler() {
  return IpcManager::Instance().handler_table()->RegisterHandler({kAppNotifyMsgId, &HandleAppNotify});
}

}  // namespace ipc::handler_register
