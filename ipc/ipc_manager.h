// The message layer: the process-wide manager with the installer's client id,
// the receive task that reads the installer's channel until it is stopped,
// and the handler table that runs each message's handler on its own new
// detached thread. The installer only receives.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "ipc/ipc_packet.h"
#include "ipc/shm_channel.h"

namespace ipc {

using IpcHandler = std::function<bool(std::shared_ptr<IpcPacket>)>;

struct HandlerEntry {
  std::int32_t msg_id = 0;
  IpcHandler handler;
};

// Message id -> handler. Entries are never removed.
class IpcMsgHandler {
 public:
  // False (keeping the first) when the id has a handler already.
  bool RegisterHandler(HandlerEntry entry);
  // Packets for another client id, or without a handler, are dropped; else
  // the handler runs on a new detached thread.
  void Dispatch(const std::shared_ptr<IpcPacket>& packet, std::int32_t own_id);

 private:
  static void HandlerThreadProc(const HandlerEntry* entry, std::shared_ptr<IpcPacket> packet);

  std::mutex mutex_;
  std::map<std::int32_t, HandlerEntry> entries_;
};

class IpcManager;

// The receive task and what it takes to wake it from another thread.
class IpcReceiver {
 public:
  static void Run(IpcManager& manager);
  // Makes a receive task that is waiting return at once.
  void Wake();

  std::future<void> task;

 private:
  friend class IpcManager;
  std::mutex mutex_;
  shm_channel* active_ = nullptr;  // the task's channel while it has one
  std::condition_variable idle_;   // waited on while the channel is not connected
};

class IpcManager {
 public:
  // The process's manager, made on first use, never destroyed.
  static IpcManager& Instance();
  IpcManager();

  // own_id := id, stop cleared, the receive task started.
  void Start(std::int32_t own_id);
  // stop set and the task woken; then at most `wait` for it to finish.
  void Stop(std::chrono::milliseconds wait = std::chrono::milliseconds(5000));

  std::int32_t own_id() const { return own_id_; }
  const std::shared_ptr<IpcMsgHandler>& handler_table() const { return handler_table_; }
  bool Finished() const;  // the receive task has ended (or never started)

  // Longest single wait of the receive task; tests shorten it.
  std::uint32_t recv_wait_ms = kDefaultWaitMs;

 private:
  friend class IpcReceiver;
  std::int32_t own_id_ = 0;
  std::atomic<bool> stop_{false};
  std::shared_ptr<IpcMsgHandler> handler_table_;
  IpcReceiver receiver_;
};

}  // namespace ipc
