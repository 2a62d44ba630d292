/*
 * Answers processor-feature and processor-count queries from the machine description's "processor"
 * section, falling back to the host. Feature asks Described first: a boolean figure wins, a figure
 * whose lookup fails reads FALSE, and otherwise HostHasAny scans the first processor block of
 * /proc/cpuinfo for any of the listed flags. Nothing is cached, so each host query rereads
 * /proc/cpuinfo.
 */
#include "platform/win/processor_features.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/internal/description.h"
#include "platform/internal/errors.h"

namespace win {
namespace {

// The flags of the host's first processor ("flags" and "vmx flags" lines).
std::set<std::string> HostCpuFlags() {
  std::set<std::string> flags;
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // Only the first processor's flags are collected; later blocks are never read.
    if (line.empty()) break;  // the end of the first processor's block
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The key loses the spaces and tabs before the colon, so "flags\t\t: fpu vme" gives the key
    // "flags".
    const std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
    if (key != "flags" && key != "vmx flags") continue;
    std::istringstream words(line.substr(colon + 1));
    std::string w;
    while (words >> w) flags.insert(w);
  }
  return flags;
}

bool HostHasAny(std::initializer_list<const char*> names) {
  const std::set<std::string> flags = HostCpuFlags();
  for (const char* n : names)
    if (flags.count(n) != 0) return true;
  return false;
}

// "processor": {"<key>": true|false}; absent: the host's answer.
BOOL Feature(const char* key, std::initializer_list<const char*> host_flags) {
  const platform::DescribedFigure f = platform::Described("processor", key);
  // A figure that is present but not a boolean falls through to the failure check and then to the
  // host.
  if (f.present && f.value->is_boolean()) return f.value->get<bool>() ? TRUE : FALSE;
  if (f.fails()) return FALSE;
  return HostHasAny(host_flags) ? TRUE : FALSE;
}

}  // namespace

BOOL IsProcessorFeaturePresent(DWORD feature) {
  switch (feature) {
    // Linux shows vmx/svm only while the firmware leaves the extension on.
    case PF_VIRT_FIRMWARE_ENABLED: return Feature("virt_firmware_enabled", {"vmx", "svm"});
    case PF_SECOND_LEVEL_ADDRESS_TRANSLATION: return Feature("second_level_address_translation", {"ept", "npt"});
    default: return FALSE;
  }
}

DWORD GetActiveProcessorCount(WORD group) {
  // Groups other than 0 and ALL_PROCESSOR_GROUPS fail, since only one group exists.
  if (group != 0 && group != ALL_PROCESSOR_GROUPS) {
    platform::Fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const platform::DescribedFigure f = platform::Described("processor", "active_processors");
  // Only an unsigned number is taken; otherwise hardware_concurrency answers, and the standard
  // lets it return 0 when the count is unknown.
  if (f.present && f.value->is_number_unsigned()) return f.value->get<DWORD>();
  return std::thread::hardware_concurrency();
}

}  // namespace win
