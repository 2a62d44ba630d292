/*
 * Keeps the process's handle table, mapping handle values to shared kernel objects, and each
 * thread's last Windows error. A lookup takes the shared lock and returns a shared pointer, which
 * keeps the object alive even if another thread closes the handle meanwhile.
 */
#include "platform/internal/handles.h"

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/win/error.h"

namespace platform {
namespace {

struct Table {
  std::shared_mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Values run 0x100, 0x104, 0x108 and on, and are never handed out twice, so a closed handle's
  // value never reaches a later object.
  std::uintptr_t next = 0x100;
};

Table& TheTable() {
  static auto* t = new Table;  // never destroyed: detached threads may close handles at exit
  return *t;
}

}  // namespace

win::HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
  Table& t = TheTable();
  std::unique_lock lock(t.mutex);
  const std::uintptr_t v = t.next;
  t.next += 4;  // handle values are multiples of four, as on Windows
  t.objects.emplace(v, std::move(object));
  return reinterpret_cast<win::HANDLE>(v);
}

std::shared_ptr<KernelObject> LookupHandle(win::HANDLE h) {
  Table& t = TheTable();
  std::shared_lock lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(h));
  return it == t.objects.end() ? nullptr : it->second;
}

bool RemoveHandle(win::HANDLE h) {
  std::shared_ptr<KernelObject> doomed;  // destroyed outside the lock
  Table& t = TheTable();
  std::unique_lock lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(h));
  if (it == t.objects.end()) return false;
  doomed = std::move(it->second);
  t.objects.erase(it);
  // Unlocking before doomed is destroyed means a destructor that waits, such as FileObject's on
  // SpawnGate, does not hold up other handle calls.
  lock.unlock();
  return true;
}

}  // namespace platform

namespace win {

namespace {
// Each thread has its own last error, and it starts at 0.
thread_local DWORD t_last_error = 0;
}

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD code) { t_last_error = code; }

}  // namespace win
