/*
 * Derives the 16-byte machine identifier and keeps it in a block shared by processes of the same
 * executable. SharedBlock maps that section, or falls back to a private block. ObtainIdentifier
 * runs the once-protocol on the block's flag. GetMachineId serializes callers within the process,
 * runs CSeqIDGenerator through that protocol and caches the hexadecimal text.
 */
#include "kestor_sdk/src/report/machine_id.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "kestor_sdk/src/report/seq_id_generator.h"
#include "platform/image_section.h"
#include "platform/win/environment.h"

namespace XRMacID {

SharedIdBlock& SharedBlock() {
  static SharedIdBlock* block = [] {
    void* shared = platform::SharedImageSection(".XRGuid", sizeof(SharedIdBlock));
    // Without a shared mapping the process keeps its own block.
    return shared != nullptr ? static_cast<SharedIdBlock*>(shared) : new SharedIdBlock{};
  }();
  return *block;
}

void ObtainIdentifier(SharedIdBlock& block, const std::function<void(SharedIdBlock&)>& generate, std::uint8_t out[16],
                      std::uint64_t wait_limit_ms) {
  std::atomic_ref<std::uint32_t> flag(block.once_flag);
  std::uint32_t expected = kNotComputed;
  // A failed exchange means the flag read 255 or 1; with 1 the loop below exits at once and the
  // stored identifier is copied.
  if (!flag.compare_exchange_strong(expected, kComputing)) {
    const std::uint64_t start = win::GetTickCount64();
    bool gave_up = false;
    while (flag.load() == kComputing) {
      if (win::GetTickCount64() - start > wait_limit_ms) {
        gave_up = true;
        break;
      }
      std::this_thread::yield();
    }
    if (!gave_up) {
      std::memcpy(out, block.id, 16);
      return;
    }
  }
  // The result of the computation is not looked at: a failed one leaves the block as it is.
  generate(block);
  std::memcpy(out, block.id, 16);
  // Set even when this caller took over from a stalled holder, which releases any later waiters.
  flag.exchange(kComputed);
}

std::string HexText(const std::uint8_t* bytes, std::size_t count) {
  static const char* kDigits = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    // High nibble first: byte 0xA7 gives "a7".
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

}  // namespace XRMacID

std::string GetMachineId() {
  static std::mutex mutex;
  static std::string cache;
  std::lock_guard<std::mutex> lock(mutex);
  // Sixteen bytes always give 32 characters, so after the first call the cache is never empty.
  if (!cache.empty()) return cache;
  std::uint8_t id[16] = {};
  XRMacID::ObtainIdentifier(XRMacID::SharedBlock(),
                            [](XRMacID::SharedIdBlock& block) { XRMacID::CSeqIDGenerator().Generate(block); }, id);
  cache = XRMacID::HexText(id, 16);
  return cache;
}
