// The machine identifier: 16 bytes that stay the same for one machine across
// runs, shown as 32 lower-case hexadecimal characters. It is derived at most
// once while any process of the installer's executable runs, in a 32-byte
// block that all those processes share (the image's ".XRGuid" section).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

// The identifier text; computed (or loaded from the profile) on the first call
// of the process and cached for its life.
std::string GetMachineId();

namespace XRMacID {

// The shared block: once-flag (0 not computed, 255 being computed, 1
// computed), 12 reserved bytes, the identifier.
struct SharedIdBlock {
  std::uint32_t once_flag;
  std::uint8_t reserved[12];
  std::uint8_t id[16];
};
static_assert(sizeof(SharedIdBlock) == 32);

constexpr std::uint32_t kNotComputed = 0;
constexpr std::uint32_t kComputing = 255;
constexpr std::uint32_t kComputed = 1;

// The block of this executable's processes.
SharedIdBlock& SharedBlock();

// The once-protocol: the caller that turns the flag from 0 to 255 runs
// `generate` on the block and sets the flag to 1; every other caller yields
// while the flag reads 255, at most `wait_limit_ms` (a holder that died would
// block them forever), then computes the identifier itself. Returns the 16
// identifier bytes.
void ObtainIdentifier(SharedIdBlock& block, const std::function<void(SharedIdBlock&)>& generate,
                      std::uint8_t out[16], std::uint64_t wait_limit_ms = 10000);

// 32 lower-case hexadecimal digits.
std::string HexText(const std::uint8_t* bytes, std::size_t count);

}  // namespace XRMacID
