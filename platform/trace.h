// The calls log of the emulated machine (calls.log in its folder): stand-ins
// for system services that have nothing to show here (DPI declarations, COM,
// the UI kit's set-up, windows looked up) append one line per call, so tests
// can see what a program asked for and in which order.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace platform {

void RecordCall(std::string_view line);
// Lines of the calls log written by the given process id (0: all).
std::vector<std::string> RecordedCalls(unsigned pid = 0);

}  // namespace platform
