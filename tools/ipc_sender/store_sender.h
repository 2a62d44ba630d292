// The store's side of a channel, for the store stand-in and the tests: writes
// messages into the ring (one element, several elements, or one element that
// names a chunk) by the sender rules of docs/ARCHITECTURE.md ("Sending on a
// channel"), so that several senders and any number of receivers can never
// lose or corrupt a message: a send either arrives whole or reports failure.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/layout.h"
#include "ipc/shm_channel.h"
#include "platform/win/types.h"

namespace store_ipc {

enum class Carrier { kAuto, kElements, kChunk };

// Messages up to this size go as elements when the carrier is kAuto; longer
// ones through a chunk.
constexpr std::size_t kElementsLimit = 4096;
// The longest message this sender puts into a chunk (its storage of 32 such
// chunks takes 2 GiB of address space); element messages end at the
// receivers' kMaxMessageBytes.
constexpr std::size_t kMaxChunkMessageBytes = std::size_t{64} << 20;

// One element exactly as a test wants it in the ring (malformed ones too).
struct RawElement {
  std::optional<std::uint32_t> conn_id;  // default: the sender's own
  std::uint32_t msg_id = 0;
  std::int32_t remain = 0;
  std::uint8_t in_storage = 0;
  std::vector<std::uint8_t> payload;  // at most 64 bytes
};

// The text of a message: {"from","to","msg_id","data"} and its NUL.
std::string MessageText(std::int32_t from, std::int32_t to, std::int32_t msg_id, const nlohmann::json& data);

class Sender {
 public:
  explicit Sender(const std::string& channel = "UNKNOWN",
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  ~Sender();
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  bool ready() const { return channel_.elems != nullptr && lock_ != nullptr; }
  std::uint32_t conn_id() const { return channel_.conn_id; }
  const std::string& error() const { return error_; }
  ipc::shm_channel& channel() { return channel_; }

  // Waits (at most the time-out) until at least `count` receivers are connected.
  bool WaitForReceiver(int count = 1);
  // Waits (at most the time-out) until the receivers released every chunk this
  // sender filled: a chunk storage exists only while some process maps it, so
  // a sender keeps it until they have it. The destructor does this too.
  bool WaitForChunks();
  // Sends one message of the given bytes; false (with error()) when it could
  // not be delivered to the receivers connected when it was written.
  bool Send(std::string_view bytes, Carrier carrier = Carrier::kAuto);
  // Writes one element as given, by the same slot rules.
  bool SendElement(const RawElement& element);
  // A message id no other message in transit carries.
  std::uint32_t NewMsgId();

  // Test hooks. Takes the senders' lock, claims the next slot and returns
  // without committing it (the caller then dies holding the lock).
  bool ClaimSlotAndStop();
  // Runs `pause` once, at the next element: after its slot is claimed (the
  // write cursor moved on) and before the connected receivers are read.
  void PauseAfterNextClaim(std::function<void()> pause) { after_claim_ = std::move(pause); }
  // The name of the senders' lock of a channel.
  static std::string LockName(const std::string& channel) { return "__SD_CONN__" + channel; }

 private:
  bool SendElements(std::string_view bytes, std::uint32_t msg_id);
  bool SendChunk(std::string_view bytes, std::uint32_t msg_id);
  // Writes one element into the next slot and commits it; `chunk_flags`, when
  // given, gets the same receivers as the element. Put takes the senders' lock
  // and wakes the receivers; PutLocked is for a caller that holds the lock
  // (all elements of a message go in one hold) and wakes them afterwards.
  bool Put(const ipc::element_head& head, std::uint32_t* chunk_flags);
  bool PutLocked(const ipc::element_head& head, std::uint32_t* chunk_flags);
  bool LockSenders();
  void UnlockSenders();
  // Fills a slot that a dead sender claimed and never committed.
  void RepairAbandonedSlot();
  bool WaitForSlot(std::uint32_t position);
  // Clears the bits of receivers that left from the element of `position`
  // (while it is committed and unread); frees its slot when none remain.
  void ReleaseDeparted(std::uint32_t position);
  bool Fail(std::string text);
  bool TimedOut() const { return std::chrono::steady_clock::now() >= deadline_; }
  std::uint32_t LeftMs() const;

  // A chunk this sender filled, until its receivers released it.
  struct SentChunk {
    std::uint8_t* chunk;      // its release bits; its sequence word follows
    std::uint32_t sequence;   // what this sender wrote there
  };
  bool Released(const SentChunk& c) const;

  ipc::shm_channel channel_;
  std::vector<SentChunk> sent_chunks_;
  win::HANDLE lock_ = nullptr;
  std::chrono::milliseconds timeout_;
  std::chrono::steady_clock::time_point deadline_{};
  std::string error_;
  std::function<void()> after_claim_;
};

}  // namespace store_ipc
