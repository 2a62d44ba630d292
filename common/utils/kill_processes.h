// Ending every running process of a given executable name, with the debug
// privilege switched on meanwhile.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace utils {

// Enables or disables a privilege of this process's token; failures are silent.
void SetTokenPrivilege(bool enable, const std::u16string& privilege);
// KillProcesses of one name given in UTF-8.
std::uint32_t KillProcessesByName(const std::string& exe_name, const std::u16string& image_path_filter);
// Terminates, in snapshot order, every process whose executable name equals
// one of `exe_names` exactly (case matters) and waits up to 5000 ms for each.
// With a filter, only processes whose image path contains it (compared in the
// ANSI code page, case-sensitive) are ended; one whose path cannot be read is
// ended all the same. 0, or the Windows error that stopped the scan.
std::uint32_t KillProcesses(const std::vector<std::u16string>& exe_names, const std::u16string& image_path_filter);

}  // namespace utils
