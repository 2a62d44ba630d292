// MAC addresses written as text ("00:11:22:aa:bb:cc", "00-11-22-AA-BB-CC").
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace platform {
bool ParseMacText(const std::string& text, std::array<std::uint8_t, 6>& mac);
}  // namespace platform
