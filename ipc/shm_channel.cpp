#include "ipc/shm_channel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ipc/chunk_storage.h"
#include "ipc/spin_lock.h"
#include "ipc/tsan_alias.h"

namespace ipc {
namespace {

// A message arriving in pieces: its whole size and the bytes so far. The bytes
// grow with the pieces, so memory follows what was really sent.
struct partial_message {
  std::uint32_t size = 0;
  std::vector<std::uint8_t> bytes;
};
using partial_map = std::unordered_map<std::uint32_t, partial_message>;

partial_map& partial_messages() {
  thread_local partial_map map;
  return map;
}

constexpr std::size_t kMaxPending = 1024;
constexpr std::uint32_t kPruneDistance = 8192;

void construct_header(queue* q) {
  std::atomic_ref<std::uint8_t> constructed(q->constructed);
  if (constructed.load(std::memory_order_acquire) != 0) return;
  spin_guard guard(q->init_lock);
  if (constructed.load(std::memory_order_acquire) == 0) {
    std::atomic_ref<std::uint32_t>(q->conn_mask).store(0);
    constructed.store(1, std::memory_order_release);
  }
}

// The longest single sleep on the read waiter. A sender's wake-up is posted
// for the number of threads waiting, not to them: a receiver of the same
// channel that begins to wait just after the post can take the wake of one
// that was already asleep, which then sleeps through a committed element. So
// a waiter looks at the ring again at least this often.
constexpr std::uint32_t kRecheckMs = 50;

// One element for recv: try with up to 32 yields, then wait on the read waiter
// (at most ch.wait_ms in all).
bool get_element(shm_channel& ch, element_head& e) {
  for (unsigned yields = 0;; ++yields) {
    if (pop_element(ch, e)) return true;
    if (yields >= 32) break;
    std::this_thread::yield();
  }
  waiter& rd = ch.rd_waiter;
  if (!rd.lock().lock()) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ch.wait_ms);
  for (;;) {
    if (rd.quit()) {
      rd.lock().unlock();
      return false;
    }
    if (pop_element(ch, e)) {
      rd.lock().unlock();
      return true;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      rd.lock().unlock();
      return false;
    }
    bool timed_out = false;
    if (!rd.cond().wait(rd.lock(), static_cast<std::uint32_t>(std::min<std::int64_t>(left, kRecheckMs)), &timed_out) &&
        !timed_out) {
      rd.lock().unlock();  // prints its line when it fails
      return false;
    }
  }
}

// The message size an element announces (its remain + 64).
std::int32_t message_size(const element_head& e) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(e.remain) + kElementPayload);
}

// A chunk is read in place and needs no buffer here, so the cap applies only
// to messages put together from elements.
bool size_taken(const element_head& e, std::int32_t r_size) {
  return r_size > 0 && (e.in_storage == 1 || r_size <= kMaxMessageBytes);
}

void release_chunk(void* arg, std::size_t size) { recycle_storage(static_cast<chunk_release*>(arg), size); }

std::uint32_t distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

// The element of `position` was claimed before this receiver connected, so the
// receiver starts after it and never reads it; a sender that read the
// connected receivers after the receiver set its bit named it anyway. Gives
// up that share as a reader would (the slot freed when no receiver is left,
// the chunk's bit too). False while the element is claimed and not committed.
bool give_up_claimed_before_connect(shm_channel& ch, std::uint32_t position) {
  element& el = ch.elems->elems[position % kRingSlots];
  std::atomic_ref<std::uint64_t> rc(el.rc);
  std::atomic_ref<std::uint64_t> commit(el.commit);
  const std::uint64_t c = commit.load(std::memory_order_acquire);
  if (slot_free_for(c, position)) return false;
  if (c != ready_mark(position)) return true;  // read by all, or a later element
  const std::uint64_t bit = ch.connected_bit;
  std::uint64_t cur = rc.load();
  // rc is read before commit again: an rc of a later element in the slot
  // comes with a commit that is no longer this position's.
  if ((cur & bit) == 0 || commit.load() != ready_mark(position)) return true;
  // Named for this receiver: nobody can free the slot until it lets go.
  tsan_after_commit_seen(position);
  element_head e;
  std::memcpy(&e, &el, kElementHead);
  for (unsigned k = 0;; backoff(k)) {
    const std::uint64_t next = rc_update(cur, bit);
    if (rc.compare_exchange_weak(cur, next, std::memory_order_acq_rel, std::memory_order_acquire)) {
      if ((next & kRcReceivers) == 0) commit.store(freed_mark(position), std::memory_order_release);
      break;
    }
  }
  const std::int32_t r_size = message_size(e);
  std::uint32_t buf_id;
  std::memcpy(&buf_id, e.payload, sizeof buf_id);
  if (e.in_storage == 1 && size_taken(e, r_size) && buf_id < kChunksPerStorage) {
    const std::uint32_t mask_now = std::atomic_ref<std::uint32_t>(ch.elems->conn_mask).load();
    recycle_storage(new chunk_release{buf_id, mask_now, ch.connected_bit}, static_cast<std::size_t>(r_size));
  }
  return true;
}

// Gives up the share in those of them that were committed since.
void settle_claimed_before_connect(shm_channel& ch) {
  std::erase_if(ch.claimed_before_connect,
                [&](std::uint32_t position) { return give_up_claimed_before_connect(ch, position); });
}

}  // namespace

std::string queue_name(const std::string& channel) {
  return "__QU_CONN__" + std::to_string(kElementPayload) + "__" + std::to_string(sizeof(std::uint64_t)) + "__" +
         channel;
}

std::uint32_t take_conn_id() {
  static shm::handle* counter = [] {
    auto* h = new shm::handle;  // kept until the process ends
    shm::get_mem(*h, "__CA_CONN__", sizeof(std::uint32_t));
    return h;
  }();
  if (!counter->valid()) return 0;
  return std::atomic_ref<std::uint32_t>(*static_cast<std::uint32_t*>(counter->get())).fetch_add(1);
}

shm_channel::shm_channel(std::string channel_name, std::uint32_t wait)
    : name(std::move(channel_name)), conn_id(take_conn_id()), wait_ms(wait) {
  cc_waiter.open("__CC_CONN__" + name);
  wt_waiter.open("__WT_CONN__" + name);
  rd_waiter.open("__RD_CONN__" + name);
  shm::get_mem(ac_word, "__AC_CONN__" + name, sizeof(std::uint32_t));
  if (shm::get_mem(queue_handle, queue_name(name), kQueueBytes)) {
    elems = static_cast<queue*>(queue_handle.get());
    construct_header(elems);
  }
}

shm_channel::~shm_channel() {
  disconnect(*this);
  elems = nullptr;
  queue_handle.reset();
  ac_word.reset();
  cc_waiter.close();
  wt_waiter.close();
  rd_waiter.close();
}

bool connect_receiver(shm_channel& ch) {
  if (ch.elems == nullptr) return false;
  if (ch.connected_bit == 0) {
    std::atomic_ref<std::uint32_t> mask(ch.elems->conn_mask);
    std::uint32_t old = mask.load();
    std::uint32_t bit = 0;
    for (unsigned k = 0;; backoff(k)) {
      const std::uint32_t next = old | (old + 1);  // the lowest free bit
      if (mask.compare_exchange_weak(old, next)) {
        bit = next ^ old;
        break;
      }
    }
    if (bit == 0) return false;  // 32 receivers already
    ch.connected_bit = bit;
    // Only what is written from now on.
    const std::uint32_t start = std::atomic_ref<std::uint32_t>(ch.elems->write_cursor).load();
    ch.read_cursor = start;
    // A sender between claiming a slot and reading the connected receivers
    // when the bit was set names this receiver in an element before `start`.
    // Such an element is at most a round back (its slot is not free before).
    ch.claimed_before_connect.clear();
    for (std::uint32_t position = start - kRingSlots; position != start; ++position) {
      if (!give_up_claimed_before_connect(ch, position)) ch.claimed_before_connect.push_back(position);
    }
  }
  waiter_broadcast(ch.cc_waiter);
  return true;
}

namespace {

// Gives up this receiver's share of the committed elements it has not read,
// so that a receiver leaving with messages unread never holds up the ring
// (nor the next receiver that takes its bit). An element committed after the
// sweep is taken care of by its sender, which sees the bit gone.
void release_unread(shm_channel& ch) {
  queue* q = ch.elems;
  const std::uint32_t end = std::atomic_ref<std::uint32_t>(q->write_cursor).load();
  const std::uint64_t bit = ch.connected_bit;
  for (std::uint32_t position = ch.read_cursor; position != end && position - ch.read_cursor < kRingSlots; ++position) {
    element& el = q->elems[position % kRingSlots];
    std::atomic_ref<std::uint64_t> rc(el.rc);
    std::atomic_ref<std::uint64_t> commit(el.commit);
    std::uint64_t cur = rc.load();
    // rc is read before commit: a slot reused after the check has a new epoch,
    // so the exchange below cannot touch the new element.
    for (unsigned k = 0; (cur & bit) != 0 && commit.load() == ready_mark(position);
         backoff(k)) {
      const std::uint64_t next = rc_update(cur, bit);
      if (rc.compare_exchange_weak(cur, next)) {
        if ((next & kRcReceivers) == 0) commit.store(freed_mark(position), std::memory_order_release);
        break;
      }
    }
  }
}

}  // namespace

void disconnect(shm_channel& ch) {
  bool left = false;
  if (ch.elems != nullptr && ch.connected_bit != 0) {
    std::atomic_ref<std::uint32_t>(ch.elems->conn_mask).fetch_and(~ch.connected_bit);
    release_unread(ch);
    // Committed from now on, they are left to their senders, which see the bit gone.
    settle_claimed_before_connect(ch);
    ch.claimed_before_connect.clear();
    ch.connected_bit = 0;
    left = true;
  }
  for (waiter* w : {&ch.cc_waiter, &ch.wt_waiter, &ch.rd_waiter}) {
    w->set_quit(true);
    waiter_broadcast(*w);
  }
  if (left) partial_messages().clear();
}

bool pop_element(shm_channel& ch, element_head& out) {
  if (!ch.claimed_before_connect.empty()) settle_claimed_before_connect(ch);
  element& el = ch.elems->elems[ch.read_cursor % kRingSlots];
  std::atomic_ref<std::uint64_t> commit(el.commit);
  if (commit.load(std::memory_order_acquire) != ready_mark(ch.read_cursor)) return false;
  const std::uint32_t position = ch.read_cursor++;
  tsan_after_commit_seen(position);
  std::memcpy(&out, &el, kElementHead);
  std::atomic_ref<std::uint64_t> rc(el.rc);
  std::uint64_t cur = rc.load(std::memory_order_acquire);
  for (unsigned k = 0;; backoff(k)) {
    if ((cur & kRcReceivers) == 0) {
      commit.store(freed_mark(position), std::memory_order_release);
      return true;
    }
    const std::uint64_t next = rc_update(cur, ch.connected_bit);
    if (rc.compare_exchange_weak(cur, next, std::memory_order_acq_rel, std::memory_order_acquire)) {
      // Free the slot only once this receiver's update stands: a sender may
      // reuse it the moment it is marked.
      if ((next & kRcReceivers) == 0) commit.store(freed_mark(position), std::memory_order_release);
      return true;
    }
  }
}

recv_buffer recv(shm_channel& ch) {
  if (ch.elems == nullptr) {
    std::fprintf(stderr, "fail: recv, queue_of(h) == nullptr\n");
    return {};
  }
  if (ch.connected_bit == 0) return {};
  partial_map& partials = partial_messages();
  for (;;) {
    element_head e;
    if (!get_element(ch, e)) return {};
    waiter_broadcast(ch.wt_waiter);
    if (ch.ac_word.valid() && e.conn_id == ch.conn_id) continue;  // our own message

    const std::int32_t r_size = message_size(e);
    if (!size_taken(e, r_size)) {
      std::fprintf(stderr, "fail: recv, r_size = %d\n", r_size);
      return {};
    }
    const auto size = static_cast<std::uint32_t>(r_size);

    if (e.in_storage == 1) {
      std::uint32_t buf_id;
      std::memcpy(&buf_id, e.payload, sizeof buf_id);
      if (void* data = find_storage(static_cast<std::int32_t>(buf_id), size)) {
        const std::uint32_t mask_now = std::atomic_ref<std::uint32_t>(ch.elems->conn_mask).load();
        return recv_buffer(data, size, release_chunk, new chunk_release{buf_id, mask_now, ch.connected_bit});
      }
      std::fprintf(stdout, "fail: shm::handle for large message. msg_id: %zd, buf_id: %zd, size: %zd\n",
                   static_cast<std::ptrdiff_t>(e.msg_id), static_cast<std::ptrdiff_t>(buf_id),
                   static_cast<std::ptrdiff_t>(size));
      continue;
    }

    auto it = partials.find(e.msg_id);
    if (it != partials.end()) {
      partial_message& m = it->second;
      const std::size_t room = m.size - m.bytes.size();
      if (e.remain > 0) {  // a middle piece
        m.bytes.insert(m.bytes.end(), e.payload, e.payload + std::min<std::size_t>(kElementPayload, room));
        continue;
      }
      // The last piece; pieces that never came stay zero.
      m.bytes.insert(m.bytes.end(), e.payload, e.payload + std::min<std::size_t>(size, room));
      m.bytes.resize(m.size);
      recv_buffer whole(std::move(m.bytes));
      partials.erase(it);
      return whole;
    }
    if (size <= kElementPayload) return recv_buffer(std::vector<std::uint8_t>(e.payload, e.payload + size));

    // The first piece of a longer message.
    if (partials.size() > kMaxPending) {
      for (auto p = partials.begin(); p != partials.end();) {
        p = distance(p->first, e.msg_id) > kPruneDistance ? partials.erase(p) : std::next(p);
      }
    }
    partial_message& m = partials[e.msg_id];
    m.size = size;
    m.bytes.assign(e.payload, e.payload + kElementPayload);
  }
}

std::size_t partial_message_count() { return partial_messages().size(); }

}  // namespace ipc
