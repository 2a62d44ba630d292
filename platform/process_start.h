// What a program of the emulated machine does first: record its arguments and
// command line, and take the machine's environment as its own.
#pragma once

namespace platform {

// The environment variable through which the layer hands a started program the
// Windows command line it was given (argv alone loses the quoting).
constexpr const char* kCommandLineEnv = "KELVARS_COMMAND_LINE";

void InitProcess(int argc, char** argv);

}  // namespace platform
