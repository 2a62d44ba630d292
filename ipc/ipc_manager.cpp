#include "ipc/ipc_manager.h"

#include <string>
#include <thread>

namespace ipc {

bool IpcMsgHandler::RegisterHandler(HandlerEntry entry) {
  std::lock_guard lock(mutex_);
  const std::int32_t id = entry.msg_id;
  return entries_.try_emplace(id, std::move(entry)).second;
}

void IpcMsgHandler::Dispatch(const std::shared_ptr<IpcPacket>& packet, std::int32_t own_id) {
  if (packet->to != own_id) return;
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(packet->msg_id);
  if (it == entries_.end()) return;
  std::thread(&IpcMsgHandler::HandlerThreadProc, &it->second, packet).detach();
}

void IpcMsgHandler::HandlerThreadProc(const HandlerEntry* entry, std::shared_ptr<IpcPacket> packet) {
  // The entry is read without the lock: entries are never removed.
  entry->handler(std::move(packet));
}

void IpcReceiver::Wake() {
  std::lock_guard lock(mutex_);
  if (active_ != nullptr) {
    active_->rd_waiter.set_quit(true);
    waiter_broadcast(active_->rd_waiter);
  }
  idle_.notify_all();
}

void IpcReceiver::Run(IpcManager& manager) {
  IpcReceiver& self = manager.receiver_;
  std::unique_ptr<shm_channel> channel;
  const std::string name = GetClientTypeName(manager.own_id_);
  if (!name.empty()) {
    channel = std::make_unique<shm_channel>(name, manager.recv_wait_ms);
    connect_receiver(*channel);  // a failure shows as empty receives
  }
  // Published for Wake; withdrawn before the channel goes, however the task ends.
  struct Published {
    IpcReceiver& receiver;
    ~Published() {
      std::lock_guard lock(receiver.mutex_);
      receiver.active_ = nullptr;
    }
  } published{self};
  {
    std::lock_guard lock(self.mutex_);
    self.active_ = channel.get();
    if (channel && manager.stop_.load()) channel->rd_waiter.set_quit(true);  // stopped before we got here
  }
  for (;;) {
    recv_buffer buffer = channel ? recv(*channel) : recv_buffer();
    if (manager.stop_.load()) return;  // the buffer and then the channel are released on the way out
    if (buffer.empty()) {
      if (!channel || channel->connected_bit == 0 || !channel->rd_waiter.valid()) {
        // Nothing to read from (or to wait on): wait instead of spinning, then try again.
        std::unique_lock lock(self.mutex_);
        self.idle_.wait_for(lock, std::chrono::milliseconds(manager.recv_wait_ms),
                            [&] { return manager.stop_.load(); });
        lock.unlock();
        if (channel) connect_receiver(*channel);
      }
      continue;
    }
    // Copied out of shared memory before it is parsed.
    const auto* bytes = reinterpret_cast<const char*>(buffer.data());
    std::string text(bytes, buffer.size());
    buffer.reset();
    const nlohmann::json value = ParseMessageText(text);
    if (value.is_discarded()) continue;
    std::shared_ptr<IpcPacket> packet = ParseIpcPacket(value);
    if (!packet) continue;
    std::shared_ptr<IpcMsgHandler> table = manager.handler_table_;
    table->Dispatch(packet, manager.own_id_);
  }
}

IpcManager& IpcManager::Instance() {
  static auto* manager = new IpcManager;  // never destroyed: its task may outlive the stop wait
  return *manager;
}

IpcManager::IpcManager() : handler_table_(std::make_shared<IpcMsgHandler>()) {}

void IpcManager::Start(std::int32_t own_id) {
  own_id_ = own_id;
  stop_.exchange(false);
  receiver_.task = std::async(std::launch::async, &IpcReceiver::Run, std::ref(*this));
}

void IpcManager::Stop(std::chrono::milliseconds wait) {
  stop_.exchange(true);
  receiver_.Wake();
  if (receiver_.task.valid() && receiver_.task.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    receiver_.task.wait_for(wait);
}

bool IpcManager::Finished() const {
  return !receiver_.task.valid() || receiver_.task.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
}

}  // namespace ipc
