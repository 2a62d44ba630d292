// Starting other programs and looking at processes: the shell's "open" verb,
// command lines made of named options, a child whose output is captured, and
// the image path of a running process. None of these logs.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "platform/win/types.h"

namespace utils {

// Option name -> value, in the byte order of the names.
using CommandOptions = std::map<std::string, std::string>;

// Opens `file` through the shell: a program is started with `parameters`, a
// URL goes to the browser. Returns 0, the program's exit code when `wait` is
// set, or the shell's Windows error. Only a full path ("C:\...") or a URL is
// opened: a bare or relative name, which the shell would look up in the
// current folder, gives ERROR_FILE_NOT_FOUND and starts nothing.
std::uint32_t ShellExecuteOpen(const std::u16string& file, const std::u16string& parameters, bool wait,
                               const std::u16string& working_folder);

// "\"value\" " with every backslash doubled and every quote escaped; "\"\" " for an empty value.
std::u16string QuoteArgument(const std::string& value);
// "--name \"value\" " per option, in the map's order; empty for no options.
std::u16string BuildCommandLine(const CommandOptions& options);

// How long RunCommandAndCapture lets a child run before it ends it.
constexpr std::chrono::milliseconds kCaptureTimeLimit{30000};
// Runs a command line (ANSI) with its standard output and error on one pipe
// and returns what it wrote, each read up to its first NUL byte. Empty when
// it cannot start, and when it runs longer than `time_limit`: it is then
// ended, since a cut-off answer would be read as a whole one.
std::string RunCommandAndCapture(const std::string& command_line,
                                 std::chrono::milliseconds time_limit = kCaptureTimeLimit);

// The image path ("C:\dir\name.exe") of a process opened with
// PROCESS_QUERY_INFORMATION; empty when it cannot be queried.
std::u16string GetProcessImagePath(win::HANDLE process);

}  // namespace utils
