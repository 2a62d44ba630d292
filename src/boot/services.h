// Services that start-up and shut-down call but that other parts of the
// program provide. Each call here stands where start-up makes it; a service
// that is not built yet does nothing and records "not built yet: <name>" in
// the machine's calls log (docs/ARCHITECTURE.md lists them).
#pragma once
#include <string>

#include "platform/win/types.h"

namespace boot {

// The small message box; waits until it closes.
void ShowMessageBox(const std::u16string& title, const std::u16string& content, const std::u16string& confirm,
                    const std::u16string& cancel);
// The analytics transport's stop.
void StopTransport();
// The install object of the install mode, and its Begin.
void BeginInstallMode(std::int32_t install_mode);
// The install windows (modes 0 and 1) and their Begin.
void BeginWindowMode(std::int32_t install_mode);

}  // namespace boot
