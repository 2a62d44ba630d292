#include "tools/ipc_sender/store_sender.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

#include "common/utils/text.h"
#include "ipc/chunk_storage.h"
#include "ipc/security_attributes.h"
#include "ipc/spin_lock.h"
#include "ipc/tsan_alias.h"
#include "platform/win/error.h"
#include "platform/win/handles.h"
#include "platform/win/sync.h"

namespace store_ipc {
namespace {

template <typename T>
std::atomic_ref<T> Atomic(T& v) {
  return std::atomic_ref<T>(v);
}

// The 4 bytes after a chunk's release bits, which receivers do not use: a
// sequence number that every sender taking the chunk changes.
constexpr std::size_t kChunkSequenceOffset = 4;

// rc with a new epoch and no receiver bits.
std::uint64_t NextEpoch(std::uint64_t rc) { return ipc::rc_update(rc, ipc::kRcReceivers); }

// A slot is free for `position` once every reader of its previous element is
// done (the last one leaves the mark), or before the ring's first round.
bool SlotFree(std::uint64_t commit, std::uint32_t position) { return ipc::slot_free_for(commit, position); }

}  // namespace

std::string MessageText(std::int32_t from, std::int32_t to, std::int32_t msg_id, const nlohmann::json& data) {
  nlohmann::json j = nlohmann::json::object();
  j["from"] = from;
  j["to"] = to;
  j["msg_id"] = msg_id;
  j["data"] = data;
  std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\0');
  return text;
}

Sender::Sender(const std::string& channel, std::chrono::milliseconds timeout)
    : channel_(channel, static_cast<std::uint32_t>(timeout.count())), timeout_(timeout) {
  const std::u16string name = utils::Utf8ToUtf16(LockName(channel));
  lock_ = win::CreateMutexW(ipc::owner_only_security_attributes(), win::FALSE, name.c_str());
  if (!ready()) error_ = "the channel's objects cannot be opened";
}

Sender::~Sender() {
  WaitForChunks();
  if (lock_ != nullptr) win::CloseHandle(lock_);
}

bool Sender::Released(const SentChunk& c) const {
  // Bits all clear, or the chunk went round the free list to a new message.
  return Atomic(*reinterpret_cast<std::uint32_t*>(c.chunk + ipc::kChunkFlagsOffset)).load() == 0 ||
         Atomic(*reinterpret_cast<std::uint32_t*>(c.chunk + kChunkSequenceOffset)).load() != c.sequence;
}

bool Sender::WaitForChunks() {
  deadline_ = std::chrono::steady_clock::now() + timeout_;
  for (unsigned k = 0;; ipc::backoff(k)) {
    std::erase_if(sent_chunks_, [&](const SentChunk& c) { return Released(c); });
    if (sent_chunks_.empty()) return true;
    if (TimedOut()) return Fail("receivers did not release " + std::to_string(sent_chunks_.size()) + " chunks");
  }
}

bool Sender::Fail(std::string text) {
  error_ = std::move(text);
  return false;
}

std::uint32_t Sender::LeftMs() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  return static_cast<std::uint32_t>(std::max<std::int64_t>(left.count(), 0));
}

std::uint32_t Sender::NewMsgId() { return Atomic(channel_.elems->next_msg_id).fetch_add(1); }

bool Sender::WaitForReceiver(int count) {
  if (!ready()) return Fail("the channel's objects cannot be opened");
  deadline_ = std::chrono::steady_clock::now() + timeout_;
  auto mask = Atomic(channel_.elems->conn_mask);
  auto enough = [&] { return std::popcount(mask.load()) >= count; };
  if (enough()) return true;
  ipc::waiter& cc = channel_.cc_waiter;
  if (!cc.lock().lock()) return Fail("the connect waiter cannot be locked");
  bool connected = false;
  while (!(connected = enough()) && !TimedOut()) cc.cond().wait(cc.lock(), LeftMs());
  cc.lock().unlock();
  return connected || Fail("no receiver is connected");
}

bool Sender::Send(std::string_view bytes, Carrier carrier) {
  if (!ready()) return Fail("the channel's objects cannot be opened");
  const bool chunk = carrier == Carrier::kChunk || (carrier == Carrier::kAuto && bytes.size() > kElementsLimit);
  const std::size_t limit = chunk ? kMaxChunkMessageBytes : static_cast<std::size_t>(ipc::kMaxMessageBytes);
  if (bytes.empty() || bytes.size() > limit)
    return Fail("a message " + std::string(chunk ? "in a chunk" : "in elements") + " has 1 to " +
                std::to_string(limit) + " bytes");
  deadline_ = std::chrono::steady_clock::now() + timeout_;
  const std::uint32_t msg_id = NewMsgId();
  return chunk ? SendChunk(bytes, msg_id) : SendElements(bytes, msg_id);
}

bool Sender::SendElements(std::string_view bytes, std::uint32_t msg_id) {
  if (!LockSenders()) return false;
  const auto size = static_cast<std::int64_t>(bytes.size());
  bool ok = true;
  for (std::int64_t at = 0; ok && at < size; at += ipc::kElementPayload) {
    ipc::element_head e{};
    e.conn_id = channel_.conn_id;
    e.msg_id = msg_id;
    e.remain = static_cast<std::int32_t>(size - at - ipc::kElementPayload);
    std::memcpy(e.payload, bytes.data() + at, static_cast<std::size_t>(std::min<std::int64_t>(64, size - at)));
    ok = PutLocked(e, nullptr);
  }
  UnlockSenders();
  ipc::waiter_broadcast(channel_.rd_waiter);
  return ok;
}

bool Sender::SendChunk(std::string_view bytes, std::uint32_t msg_id) {
  const std::size_t chunk_size = ipc::chunk_size_of(bytes.size());
  auto* storage = static_cast<std::uint8_t*>(ipc::chunk_storages(chunk_size));
  if (storage == nullptr) return Fail("the chunk storage cannot be mapped");
  auto* header = reinterpret_cast<ipc::chunk_storage_header*>(storage);
  std::uint8_t id = ipc::kNoChunk;
  for (unsigned k = 0; id == ipc::kNoChunk; ipc::backoff(k)) {
    {
      ipc::spin_guard guard(header->free_lock);
      if (header->free_list_built != 1) {  // a fresh storage: every chunk free
        for (std::uint8_t i = 0; i < ipc::kChunksPerStorage; ++i)
          header->next[i] = i + 1u < ipc::kChunksPerStorage ? static_cast<std::uint8_t>(i + 1) : ipc::kNoChunk;
        header->head = 0;
        header->free_list_built = 1;
      }
      if (header->head < ipc::kChunksPerStorage) {
        id = header->head;
        header->head = header->next[id];
      }
    }
    if (id == ipc::kNoChunk && TimedOut()) return Fail("no free chunk in the storage of " + std::to_string(chunk_size));
  }
  std::uint8_t* chunk = storage + sizeof(ipc::chunk_storage_header) + static_cast<std::size_t>(id) * chunk_size;
  const std::uint32_t sequence =
      Atomic(*reinterpret_cast<std::uint32_t*>(chunk + kChunkSequenceOffset)).fetch_add(1) + 1;
  std::memcpy(chunk + ipc::kChunkDataOffset, bytes.data(), bytes.size());
  ipc::element_head e{};
  e.conn_id = channel_.conn_id;
  e.msg_id = msg_id;
  e.remain = static_cast<std::int32_t>(bytes.size()) - static_cast<std::int32_t>(ipc::kElementPayload);
  e.in_storage = 1;
  const std::uint32_t buf_id = id;
  std::memcpy(e.payload, &buf_id, sizeof buf_id);
  auto* flags = reinterpret_cast<std::uint32_t*>(chunk + ipc::kChunkFlagsOffset);
  if (Put(e, flags)) {
    std::erase_if(sent_chunks_, [&](const SentChunk& c) { return Released(c); });
    sent_chunks_.push_back({chunk, sequence});
    return true;
  }
  // Not delivered: the chunk goes back at once.
  Atomic(*flags).store(0);
  ipc::spin_guard guard(header->free_lock);
  header->next[id] = header->head;
  header->head = id;
  return false;
}

bool Sender::SendElement(const RawElement& raw) {
  if (!ready()) return Fail("the channel's objects cannot be opened");
  deadline_ = std::chrono::steady_clock::now() + timeout_;
  ipc::element_head e{};
  e.conn_id = raw.conn_id.value_or(channel_.conn_id);
  e.msg_id = raw.msg_id;
  e.remain = raw.remain;
  e.in_storage = raw.in_storage;
  if (!raw.payload.empty())
    std::memcpy(e.payload, raw.payload.data(), std::min<std::size_t>(raw.payload.size(), ipc::kElementPayload));
  return Put(e, nullptr);
}

bool Sender::Put(const ipc::element_head& head, std::uint32_t* chunk_flags) {
  if (!LockSenders()) return false;
  const bool ok = PutLocked(head, chunk_flags);
  UnlockSenders();
  ipc::waiter_broadcast(channel_.rd_waiter);
  return ok;
}

bool Sender::PutLocked(const ipc::element_head& head, std::uint32_t* chunk_flags) {
  ipc::queue* q = channel_.elems;
  const std::uint32_t position = Atomic(q->write_cursor).load();
  if (!WaitForSlot(position)) return false;
  ipc::element& el = q->elems[position % ipc::kRingSlots];
  std::memcpy(&el, &head, ipc::kElementHead);
  // Claim the position before reading who is connected: a receiver that
  // connects after this reads from the next position on, so every receiver
  // that reads this element is among those it names.
  Atomic(q->write_cursor).store(position + 1);
  if (after_claim_) std::exchange(after_claim_, nullptr)();
  const std::uint32_t receivers = Atomic(q->conn_mask).load();
  if (chunk_flags != nullptr) Atomic(*chunk_flags).store(receivers);
  auto rc = Atomic(el.rc);
  rc.store(NextEpoch(rc.load()) | receivers);
  auto commit = Atomic(el.commit);
  if (receivers == 0) {
    commit.store(ipc::freed_mark(position), std::memory_order_release);  // nobody to read it: the slot stays usable
    return Fail("no receiver is connected");
  }
  ipc::tsan_before_commit(position);
  commit.store(ipc::ready_mark(position));
  // A receiver that left since may have given up its unread elements before
  // this one was committed: give up its share here.
  if ((receivers & ~Atomic(q->conn_mask).load()) != 0) ReleaseDeparted(position);
  return true;
}

bool Sender::LockSenders() {
  const win::DWORD r = win::WaitForSingleObject(lock_, LeftMs());
  if (r != win::WAIT_OBJECT_0 && r != win::WAIT_ABANDONED) return Fail("the senders' lock was not free in time");
  // A sender may have died holding it (abandoned, or gone with the lock
  // object itself when it was the only sender).
  RepairAbandonedSlot();
  return true;
}

void Sender::UnlockSenders() { win::ReleaseMutex(lock_); }

void Sender::RepairAbandonedSlot() {
  // Claims and commits happen under the senders' lock: holding it, the
  // position before the write cursor is committed unless its sender died.
  ipc::queue* q = channel_.elems;
  const std::uint32_t next = Atomic(q->write_cursor).load();
  const std::uint32_t position = next - 1;
  ipc::element& el = q->elems[position % ipc::kRingSlots];
  auto commit = Atomic(el.commit);
  const std::uint64_t c = commit.load(std::memory_order_acquire);
  // Still the mark it had before it was claimed: the dead sender claimed the
  // position and never committed it, and readers would stop there for good.
  // Fill it with an empty message they drop.
  if (!SlotFree(c, position)) return;
  ipc::element_head filler{};
  filler.conn_id = channel_.conn_id;
  filler.msg_id = NewMsgId();
  filler.remain = 1 - static_cast<std::int32_t>(ipc::kElementPayload);
  std::memcpy(&el, &filler, ipc::kElementHead);
  const std::uint32_t receivers = Atomic(q->conn_mask).load();
  auto rc = Atomic(el.rc);
  rc.store(NextEpoch(rc.load()) | receivers);
  ipc::tsan_before_commit(position);
  commit.store(receivers != 0 ? ipc::ready_mark(position) : ipc::freed_mark(position), std::memory_order_release);
}

bool Sender::WaitForSlot(std::uint32_t position) {
  auto commit = Atomic(channel_.elems->elems[position % ipc::kRingSlots].commit);
  if (SlotFree(commit.load(std::memory_order_acquire), position)) return true;
  ipc::waiter_broadcast(channel_.rd_waiter);  // receivers may still sleep through what was just committed
  ipc::waiter& wt = channel_.wt_waiter;
  if (!wt.lock().lock()) return Fail("the write waiter cannot be locked");
  bool free = false;
  for (;;) {
    ReleaseDeparted(position - ipc::kRingSlots);
    if ((free = SlotFree(commit.load(std::memory_order_acquire), position)) || TimedOut()) break;
    wt.cond().wait(wt.lock(), LeftMs());
  }
  wt.lock().unlock();
  return free || Fail("the ring is full: position " + std::to_string(position) + " is still being read");
}

void Sender::ReleaseDeparted(std::uint32_t position) {
  // Receivers that left the channel will never read this element.
  ipc::element& el = channel_.elems->elems[position % ipc::kRingSlots];
  auto rc = Atomic(el.rc);
  auto commit = Atomic(el.commit);
  const std::uint32_t connected = Atomic(channel_.elems->conn_mask).load();
  std::uint64_t cur = rc.load();  // before commit: a reused slot has a new epoch
  for (unsigned k = 0; commit.load() == ipc::ready_mark(position); ipc::backoff(k)) {
    const std::uint64_t departed = cur & ipc::kRcReceivers & ~static_cast<std::uint64_t>(connected);
    if (departed == 0) return;
    const std::uint64_t next = ipc::rc_update(cur, departed);
    if (rc.compare_exchange_weak(cur, next)) {
      if ((next & ipc::kRcReceivers) == 0) commit.store(ipc::freed_mark(position), std::memory_order_release);
      return;
    }
  }
}

bool Sender::ClaimSlotAndStop() {
  if (!ready()) return Fail("the channel's objects cannot be opened");
  deadline_ = std::chrono::steady_clock::now() + timeout_;
  if (!LockSenders()) return false;
  ipc::queue* q = channel_.elems;
  const std::uint32_t position = Atomic(q->write_cursor).load();
  if (!WaitForSlot(position)) return false;
  Atomic(q->write_cursor).store(position + 1);
  return true;  // the lock stays held and the slot uncommitted
}

}  // namespace store_ipc
