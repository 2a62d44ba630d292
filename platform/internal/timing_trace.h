// A timing trace for benchmarks: when the environment variable KELVARS_TRACE
// names a host file, every program of the machine appends one line per event
// to it, "<microseconds since 1970> <pid> <event>", and writes nothing
// otherwise. The layer records each program's start and end and each program
// it starts; the debugger output of programs (OutputDebugString) goes there too.
#pragma once
#include <string_view>

namespace platform {

constexpr const char* kTimingTraceEnv = "KELVARS_TRACE";

bool TimingTraceOn();
void TimingTrace(std::string_view event);

}  // namespace platform
