// A channel: a named ring of 256 elements in shared memory that senders write
// and every connected receiver reads. This is the receiving end: the channel's
// objects, connecting as a receiver, reading elements and putting messages
// back together (up to 64 bytes in one element, longer ones from several, very
// long ones from a chunk storage). Senders open the same objects and never
// connect.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ipc/layout.h"
#include "ipc/recv_buffer.h"
#include "ipc/shm.h"
#include "ipc/sync_objects.h"

namespace ipc {

constexpr std::uint32_t kQueueBytes = 0x6100;
constexpr std::uint32_t kDefaultWaitMs = 5000;
// The longest message a receiver puts together from elements; longer sizes
// are dropped unread. A chunk message is read in place, at any size.
constexpr std::int32_t kMaxMessageBytes = 1 << 20;

std::string queue_name(const std::string& channel);  // "__QU_CONN__64__8__" + channel

// The next connection id from the machine-wide counter "__CA_CONN__" (the
// value before the increment); 0 when the counter cannot be mapped.
std::uint32_t take_conn_id();

class shm_channel {
 public:
  // Opens the channel's objects; `wait_ms` bounds each wait of recv.
  explicit shm_channel(std::string channel_name, std::uint32_t wait_ms = kDefaultWaitMs);
  // Disconnects and closes everything.
  ~shm_channel();
  shm_channel(const shm_channel&) = delete;
  shm_channel& operator=(const shm_channel&) = delete;

  std::string name;
  std::uint32_t conn_id = 0;
  waiter cc_waiter;  // receivers connected or left
  waiter wt_waiter;  // an element was read: space for senders
  waiter rd_waiter;  // an element was written
  shm::handle ac_word;
  std::uint32_t connected_bit = 0;
  shm::handle queue_handle;
  queue* elems = nullptr;
  std::uint32_t read_cursor = 0;
  std::uint32_t wait_ms;
  // Positions claimed before this receiver connected and not yet committed
  // when it looked: it gives up its share in each once its commit comes.
  std::vector<std::uint32_t> claimed_before_connect;
};

bool connect_receiver(shm_channel& ch);
// Leaves the channel, tells its waiters to quit, drops this thread's partial
// messages.
void disconnect(shm_channel& ch);
// Reads the element at the read cursor when it is committed.
bool pop_element(shm_channel& ch, element_head& out);
// The next whole message for this receiver, or an empty buffer after waiting
// at most wait_ms for an element (or when told to quit, or on a failure, whose
// line is printed).
recv_buffer recv(shm_channel& ch);

// Positions are 32-bit; a slot is free for position p once its commit is p
// (the value the last reader of position p - 256 leaves), or 0 before first use.
inline std::uint64_t ready_mark(std::uint32_t position) { return ~static_cast<std::uint64_t>(position); }
inline std::uint64_t freed_mark(std::uint32_t position) {
  return static_cast<std::uint32_t>(position + kRingSlots);
}
// The commit of a slot that is free for `position`, or that a sender claimed
// for it and has not committed yet.
inline bool slot_free_for(std::uint64_t commit, std::uint32_t position) {
  return commit == static_cast<std::uint64_t>(position) || (commit == 0 && position < kRingSlots);
}

// Pending partial messages of the calling thread (for tests).
std::size_t partial_message_count();

}  // namespace ipc
