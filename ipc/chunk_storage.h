// Chunk storages for messages too long for the ring: one shared storage of 32
// chunks per chunk size, named "__CHUNK_INFO__<chunk size>". A receiver reads
// a chunk in place and, when it is done, clears its bit in the chunk's release
// bits; the last one returns the chunk to the storage's free list.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ipc {

// The smallest multiple of 1024 that is at least size + 8.
constexpr std::size_t chunk_size_of(std::size_t size) { return (((size + 7) & ~std::size_t{1023}) + 1024) & ~std::size_t{7}; }
constexpr std::size_t storage_bytes(std::size_t chunk_size) { return chunk_size * 32 + 40; }

// The mapped storage of a chunk size (mapped once per process, kept until
// exit), or null.
void* chunk_storages(std::size_t chunk_size);
// The data of chunk `id` of the storage for messages of `size` bytes, or null.
void* find_storage(std::int32_t id, std::size_t size);

// What a chunk buffer's release needs.
struct chunk_release {
  std::uint32_t buf_id;     // the chunk id
  std::uint32_t conn_mask;  // the connection mask at receipt
  std::uint32_t own_bit;    // the receiver's own connection bit
};
// Clears the receiver's bit (and those of receivers not connected at
// receipt); the last one returns the chunk. Frees the record.
void recycle_storage(chunk_release* record, std::size_t size);

}  // namespace ipc
