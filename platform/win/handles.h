// Closing and waiting on handles.
#pragma once
#include <utility>

#include "platform/win/error.h"
#include "platform/win/types.h"

namespace win {

// Fails with ERROR_INVALID_HANDLE when the handle is not in the table, so a second close of the
// same handle fails.
BOOL CloseHandle(HANDLE h);
DWORD WaitForSingleObject(HANDLE h, DWORD timeout_ms);

// Closes a handle when it goes out of scope.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  ~UniqueHandle() { reset(); }
  // The moved-from object is left empty, so only one destructor closes the handle.
  UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return h_; }
  // Both null and INVALID_HANDLE_VALUE count as empty, and neither is ever passed to CloseHandle.
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  explicit operator bool() const { return valid(); }
  // Gives up ownership without closing, so the caller must close the handle.
  HANDLE release() { return std::exchange(h_, nullptr); }
  // The old handle is closed first, and a failure from CloseHandle is ignored.
  void reset(HANDLE h = nullptr) {
    if (valid()) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace win
