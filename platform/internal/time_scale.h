// Waits of the emulated machine can run faster than written, so tests of
// programs that wait for seconds stay short: with "ui": {"time_scale_percent": N}
// in the machine's description, the UI kit's timers and Sleep last N percent
// of their period (at least 1 ms). Without it, periods stay as they are.
#pragma once
#include <chrono>

namespace platform {

std::chrono::milliseconds ScaledPeriod(std::chrono::milliseconds period);

}  // namespace platform
