// The process's handle table: every HANDLE and HKEY the layer gives out names a
// kernel object here, so closing, waiting and type checks behave as on Windows.
#pragma once
#include <memory>

#include "platform/win/types.h"

namespace platform {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // WaitForSingleObject on this object; objects that cannot be waited on fail.
  virtual win::DWORD Wait(win::DWORD /*timeout_ms*/) { return win::WAIT_FAILED; }
  // The signalling half of SignalObjectAndWait (a mutex is released, a
  // semaphore posted once); 0 on success, else the Windows error.
  virtual win::DWORD Signal() { return win::ERROR_INVALID_HANDLE; }
};

win::HANDLE AddHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(win::HANDLE h);
bool RemoveHandle(win::HANDLE h);

template <typename T>
std::shared_ptr<T> HandleAs(win::HANDLE h) {
  return std::dynamic_pointer_cast<T>(LookupHandle(h));
}

}  // namespace platform
