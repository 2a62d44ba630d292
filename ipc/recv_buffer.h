// One received message as recv hands it out: bytes it owns, or bytes in a
// chunk of shared memory that go back to their storage when released.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ipc {

class recv_buffer {
 public:
  using release_fn = void (*)(void* arg, std::size_t size);

  recv_buffer() = default;  // empty: no data, size 0
  explicit recv_buffer(std::vector<std::uint8_t> bytes)
      : owned_(std::move(bytes)), data_(owned_.data()), size_(owned_.size()) {}
  recv_buffer(void* data, std::size_t size, release_fn release, void* arg)
      : data_(data), size_(size), release_(release), arg_(arg) {}
  ~recv_buffer() { reset(); }
  recv_buffer(recv_buffer&& o) noexcept { *this = std::move(o); }
  recv_buffer& operator=(recv_buffer&& o) noexcept {
    if (this != &o) {
      reset();
      owned_ = std::move(o.owned_);
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      release_ = std::exchange(o.release_, nullptr);
      arg_ = std::exchange(o.arg_, nullptr);
    }
    return *this;
  }
  recv_buffer(const recv_buffer&) = delete;
  recv_buffer& operator=(const recv_buffer&) = delete;

  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(data_); }
  std::size_t size() const { return size_; }
  bool empty() const { return data_ == nullptr || size_ == 0; }

  // Frees owned bytes, or runs the release action (with its argument, or the
  // data address when there is none).
  void reset() {
    if (release_ != nullptr) release_(arg_ != nullptr ? arg_ : data_, size_);
    owned_.clear();
    owned_.shrink_to_fit();
    data_ = nullptr;
    size_ = 0;
    release_ = nullptr;
    arg_ = nullptr;
  }

 private:
  std::vector<std::uint8_t> owned_;
  void* data_ = nullptr;
  std::size_t size_ = 0;
  release_fn release_ = nullptr;
  void* arg_ = nullptr;
};

}  // namespace ipc
