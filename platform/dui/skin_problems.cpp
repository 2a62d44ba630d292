#include "platform/dui/skin_problems.h"

#include <mutex>
#include <set>

#include "platform/trace.h"

namespace dui::detail {

void ReportSkinProblemOnce(const std::string& line) {
  static auto* mutex = new std::mutex;  // never destroyed: windows may draw while the process ends
  static auto* seen = new std::set<std::string>;
  {
    std::lock_guard<std::mutex> lock(*mutex);
    if (!seen->insert(line).second) return;
  }
  platform::RecordCall("dui.skin " + line);
}

}  // namespace dui::detail
