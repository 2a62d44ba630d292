// The shared memory of a channel and of a chunk storage, byte for byte: every
// process of the machine that speaks on a channel maps these layouts, so the
// offsets and sizes below are fixed (little-endian).
#pragma once
#include <cstddef>
#include <cstdint>

namespace ipc {

constexpr std::uint32_t kRingSlots = 256;
constexpr std::uint32_t kElementPayload = 64;
constexpr std::uint32_t kMaxReceivers = 32;

// One element of the ring.
struct element {
  std::uint32_t conn_id;            // the sender's connection id
  std::uint32_t msg_id;             // the same in every element of one message
  std::int32_t remain;              // bytes after this element's 64; <= 0 in the last one
  std::uint8_t in_storage;          // 1: the body lies in a chunk, `payload` starts with its id
  std::uint8_t padding[3];
  std::uint8_t payload[kElementPayload];
  std::uint64_t rc;                 // bits 0-31 receivers still to read, 32-55 epoch, 56-63 untouched
  std::uint64_t commit;             // ~position: ready to read; position + 256: read by all
};
static_assert(sizeof(element) == 96);
static_assert(offsetof(element, conn_id) == 0 && offsetof(element, msg_id) == 4 && offsetof(element, remain) == 8);
static_assert(offsetof(element, in_storage) == 12 && offsetof(element, payload) == 16);
static_assert(offsetof(element, rc) == 80 && offsetof(element, commit) == 88);

// rc's parts: receivers still to read, the epoch that every update moves on.
constexpr std::uint64_t kRcReceivers = 0xFFFFFFFFull;
constexpr std::uint64_t kRcEpoch = 0x00FFFFFF00000000ull;
// rc after one update: the next epoch, `cleared` receiver bits gone, bits
// 56-63 as they were.
constexpr std::uint64_t rc_update(std::uint64_t rc, std::uint64_t cleared) {
  return (rc & ~(kRcReceivers | kRcEpoch)) | ((rc + (1ull << 32)) & kRcEpoch) | (rc & kRcReceivers & ~cleared);
}
static_assert(rc_update(0xAB00000500000003ull, 1) == 0xAB00000600000002ull);
static_assert(rc_update(0xABFFFFFF00000001ull, 1) == 0xAB00000000000000ull);  // the epoch wraps alone

// The part of an element a receiver copies out before it releases the slot.
constexpr std::size_t kElementHead = offsetof(element, rc);
struct element_head {
  std::uint32_t conn_id;
  std::uint32_t msg_id;
  std::int32_t remain;
  std::uint8_t in_storage;
  std::uint8_t padding[3];
  std::uint8_t payload[kElementPayload];
};
static_assert(sizeof(element_head) == kElementHead);

// The queue mapping of a channel (0x6100 bytes).
struct queue {
  std::uint32_t conn_mask;          // one bit per connected receiver
  std::uint32_t init_lock;          // spin word of the one-time construction
  std::uint8_t constructed;         // 1 once the header was constructed
  std::uint8_t unused_a[55];
  std::uint32_t write_cursor;       // position of the next element a sender writes
  // Senders' own area (free for senders to use; receivers ignore it).
  std::uint32_t next_msg_id;        // message ids handed out to senders
  std::uint8_t unused_b[120];
  element elems[kRingSlots];
  std::uint8_t unused_c[64];
};
static_assert(sizeof(queue) == 0x6100);
static_assert(offsetof(queue, conn_mask) == 0 && offsetof(queue, init_lock) == 4 && offsetof(queue, constructed) == 8);
static_assert(offsetof(queue, write_cursor) == 64 && offsetof(queue, next_msg_id) == 68);
static_assert(offsetof(queue, elems) == 192 && offsetof(queue, unused_c) == 24768);

// The header of a chunk storage; chunk i follows at 40 + i * chunk_size:
// its release bits (u32), 4 unused bytes, then chunk_size - 8 data bytes.
constexpr std::uint32_t kChunksPerStorage = 32;
constexpr std::uint8_t kNoChunk = 0xFF;  // end of the free list (senders' convention)
struct chunk_storage_header {
  std::uint8_t next[kChunksPerStorage];  // free-list links
  std::uint8_t head;                     // first free chunk id
  std::uint8_t free_list_built;          // senders' flag: 1 once the free list was first built
  std::uint8_t unused[2];
  std::uint32_t free_lock;               // spin word guarding next and head
};
static_assert(sizeof(chunk_storage_header) == 40);
static_assert(offsetof(chunk_storage_header, head) == 32 && offsetof(chunk_storage_header, free_lock) == 36);
constexpr std::size_t kChunkFlagsOffset = 0;
constexpr std::size_t kChunkDataOffset = 8;

}  // namespace ipc
