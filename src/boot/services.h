// Services that start-up and shut-down call but that other parts of the
// program provide. Each call here stands where start-up makes it; a service
// that is not built yet does nothing and records "not built yet: <name>" in
// the machine's calls log (docs/ARCHITECTURE.md lists them).
#pragma once
#include <string>

#include "platform/win/types.h"

namespace boot {

// The analytics transport's stop.
void StopTransport();
// The install object of the install mode, and its Begin (install_modes.cpp).
void BeginInstallMode(std::int32_t install_mode);

}  // namespace boot
