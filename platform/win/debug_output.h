// The debugger output of a program. Nobody listens on the emulated machine
// unless a benchmark turns the timing trace on (platform/internal/timing_trace.h),
// which then takes each text as one event.
#pragma once
#include "platform/win/files.h"

namespace win {

void OutputDebugStringA(const char* text);
void OutputDebugStringW(LPCWSTR text);

}  // namespace win
