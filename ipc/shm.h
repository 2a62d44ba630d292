// Named shared memory of the channel. Every name gets the prefix
// "Global\__IPC_SHM__"; the first acquire of a name creates a zero-filled
// section of the requested size, later ones open it as it is.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/win/types.h"

namespace ipc::shm {

constexpr char kPrefix[] = "Global\\__IPC_SHM__";

struct id_info {
  win::HANDLE h = nullptr;  // the file-mapping handle
  void* mem = nullptr;      // the mapped view, none until mapped
  std::size_t size = 0;     // requested size, then the mapped region's size
};
using id = id_info*;

// Creates or opens the mapping; null (with its line printed) on failure.
id acquire(std::string_view name, std::size_t size);
// Unmaps, closes and frees; 0, or -1 without a record.
int release(id i);

// One named mapping as the channel holds it.
class handle {
 public:
  handle() = default;
  ~handle() { reset(); }
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;

  void* get() const { return mem_; }
  std::size_t size() const { return size_; }
  const std::string& name() const { return name_; }
  bool valid() const { return mem_ != nullptr; }
  void reset();

 private:
  friend bool get_mem(handle& h, std::string_view name, std::size_t size);
  id id_ = nullptr;
  void* mem_ = nullptr;
  std::string name_;
  std::size_t size_ = 0;
};

// Releases what the handle held, then acquires and maps the whole section.
// True when at least `size` bytes are mapped; `size` of the handle becomes
// the mapped region's size.
bool get_mem(handle& h, std::string_view name, std::size_t size);

}  // namespace ipc::shm
