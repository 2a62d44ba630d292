/*
 * Maps each chunk size's shared storage once per process, then finds or returns its chunks.
 * storage_handle finds or adds a size's handle in a process-wide table, and map_storage maps that
 * handle on first use. find_storage and recycle_storage then bound-check a chunk id before
 * touching the chunk. Table lookups and first mappings share one reader-writer spin word. A chunk
 * rejoins its storage's free list only when a release clears its last release bit.
 */
#include "ipc/chunk_storage.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "ipc/layout.h"
#include "ipc/shm.h"
#include "ipc/spin_lock.h"

namespace ipc {
namespace {

// The process's mapped storages, guarded by a reader-writer spin word: bit 31
// a writer, bits 0-30 the readers.
struct storage_table {
  std::uint32_t rw = 0;
  std::map<std::size_t, std::unique_ptr<shm::handle>> storages;
};

storage_table& table() {
  static auto* t = new storage_table;  // never destroyed: chunks may be released until exit
  return *t;
}

constexpr std::uint32_t kWriter = 0x80000000u;

void lock_shared(std::atomic_ref<std::uint32_t> rw) {
  for (unsigned k = 0;;) {
    std::uint32_t w = rw.load();
    // Readers enter only while bit 31 is clear; a failed exchange, from a changed count or a
    // writer, backs off and reloads.
    if ((w & kWriter) == 0 && rw.compare_exchange_weak(w, w + 1)) return;
    backoff(k);
  }
}

// Takes bit 31 first so no new reader can enter, then waits out the readers already counted.
void lock_unique(std::atomic_ref<std::uint32_t> rw) {
  for (unsigned k = 0;;) {
    std::uint32_t w = rw.load();
    if ((w & kWriter) == 0 && rw.compare_exchange_weak(w, w | kWriter)) break;
    backoff(k);
  }
  for (unsigned k = 0; (rw.load() & ~kWriter) != 0;) backoff(k);  // let the readers leave
}

// The chunk's start (its release bits), when the storage really holds it.
std::uint8_t* chunk_at(void* storage, std::uint32_t id, std::size_t chunk_size, std::size_t mapped) {
  const std::size_t start = sizeof(chunk_storage_header) + static_cast<std::size_t>(id) * chunk_size;
  // E.g. with chunk_size 2048, id 3 starts 6144 bytes past the header; an id past the storage or a
  // chunk ending beyond the mapping gives null.
  if (id >= kChunksPerStorage || start + chunk_size > mapped) return nullptr;
  return static_cast<std::uint8_t*>(storage) + start;
}

shm::handle* storage_handle(std::size_t chunk_size) {
  storage_table& t = table();
  std::atomic_ref<std::uint32_t> rw(t.rw);
  lock_shared(rw);
  auto it = t.storages.find(chunk_size);
  // When the size is missing, the read hold is dropped, the writer hold is taken and the lookup is
  // repeated, since another thread may have added the size in between.
  if (it == t.storages.end()) {
    rw.fetch_sub(1);
    lock_unique(rw);
    it = t.storages.find(chunk_size);
    if (it == t.storages.end()) it = t.storages.emplace(chunk_size, std::make_unique<shm::handle>()).first;
    shm::handle* h = it->second.get();
    // With the readers gone and bit 31 held, the word is exactly kWriter, so storing 0 releases
    // the writer hold.
    rw.store(0);
    return h;
  }
  // The handle outlives the read hold because this file never erases entries and the table is
  // never destroyed.
  shm::handle* h = it->second.get();
  rw.fetch_sub(1);
  return h;
}

// The mapping of one storage; its first get_mem runs under the table's writer hold.
struct mapped_storage {
  void* mem = nullptr;
  std::size_t size = 0;
};

mapped_storage map_storage(std::size_t chunk_size) {
  shm::handle* h = storage_handle(chunk_size);
  storage_table& t = table();
  std::atomic_ref<std::uint32_t> rw(t.rw);
  lock_shared(rw);
  const bool mapped = h->valid();
  rw.fetch_sub(1);
  if (!mapped) {
    lock_unique(rw);
    // valid() is checked again under the writer hold, so threads that both saw the handle unmapped
    // map it only once.
    if (!h->valid() && !shm::get_mem(*h, "__CHUNK_INFO__" + std::to_string(chunk_size), storage_bytes(chunk_size))) {
      rw.store(0);
      std::fprintf(stderr, "[chunk_storages] chunk_shm.id_info_.acquire failed: chunk_size = %zd\n",
                   static_cast<std::ptrdiff_t>(chunk_size));
      return {};
    }
    rw.store(0);
  }
  if (h->get() == nullptr) {
    std::fprintf(stderr, "[chunk_storages] chunk_shm.id_info_.get failed: chunk_size = %zd\n",
                 static_cast<std::ptrdiff_t>(chunk_size));
    return {};
  }
  return {h->get(), h->size()};
}

}  // namespace

void* chunk_storages(std::size_t chunk_size) { return map_storage(chunk_size).mem; }

void* find_storage(std::int32_t id, std::size_t size) {
  if (id < 0 || id >= static_cast<std::int32_t>(kChunksPerStorage)) {
    std::fprintf(stderr, "[find_storage] id is invalid: id = %ld, size = %zd\n", static_cast<long>(id),
                 static_cast<std::ptrdiff_t>(size));
    return nullptr;
  }
  // E.g. 1000 bytes gives (1007 & ~1023) + 1024 = 1024, while 1020 bytes needs 1028 and gets 2048.
  const std::size_t chunk_size = chunk_size_of(size);
  const mapped_storage s = map_storage(chunk_size);
  if (s.mem == nullptr) return nullptr;
  std::uint8_t* chunk = chunk_at(s.mem, static_cast<std::uint32_t>(id), chunk_size, s.size);
  if (chunk == nullptr) {
    std::fprintf(stderr, "[find_storage] id is invalid: id = %ld, size = %zd\n", static_cast<long>(id),
                 static_cast<std::ptrdiff_t>(size));
    return nullptr;
  }
  return chunk + kChunkDataOffset;
}

void recycle_storage(chunk_release* record, std::size_t size) {
  // Owning the record at once frees it on every return, the early ones included.
  std::unique_ptr<chunk_release> owned(record);
  const std::uint32_t id = record->buf_id;
  if (id >= kChunksPerStorage) {
    std::fprintf(stderr, "[recycle_storage] id is invalid: id = %ld, size = %zd\n",
                 static_cast<long>(static_cast<std::int32_t>(id)), static_cast<std::ptrdiff_t>(size));
    return;
  }
  const std::size_t chunk_size = chunk_size_of(size);
  const mapped_storage s = map_storage(chunk_size);
  if (s.mem == nullptr) return;
  std::uint8_t* chunk = chunk_at(s.mem, id, chunk_size, s.size);
  if (chunk == nullptr) return;
  std::atomic_ref<std::uint32_t> flags(*reinterpret_cast<std::uint32_t*>(chunk + kChunkFlagsOffset));
  // E.g. conn_mask 0b0111 and own_bit 0b0010 give keep 0b0101, so the bits of receivers not
  // connected at receipt are cleared too.
  const std::uint32_t keep = record->conn_mask & ~record->own_bit;
  std::uint32_t old = flags.load();
  for (unsigned k = 0; !flags.compare_exchange_weak(old, old & keep);) backoff(k);
  // Only the release that takes the bits to 0 returns the chunk: a chunk whose
  // bits were 0 already is free, and a second return would corrupt the list.
  if (old == 0 || (old & keep) != 0) return;
  auto* header = static_cast<chunk_storage_header*>(s.mem);
  // The free list threads ids through next[] from head; free_lock keeps two returns from both
  // reading the same head.
  spin_guard guard(header->free_lock);
  header->next[id] = header->head;
  header->head = static_cast<std::uint8_t>(id);
}

}  // namespace ipc

