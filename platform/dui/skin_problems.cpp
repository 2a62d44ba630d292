#include "platform/dui/skin_problems.h"

#include <mutex>
#include <set>

#include "platform/trace.h"

namespace dui::detail {
namespace {

// A skin could name endless faults; past this many the rest go unlogged.
constexpr std::size_t kMaxProblems = 256;

}  // namespace

void ReportSkinProblemOnce(const std::string& line) {
  static auto* mutex = new std::mutex;  // never destroyed: windows may draw while the process ends
  static auto* seen = new std::set<std::string>;
  // Names from the skin may hold anything; the log keeps one line per call.
  std::string clean = line;
  for (char& c : clean)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  {
    std::lock_guard<std::mutex> lock(*mutex);
    if (seen->size() > kMaxProblems || !seen->insert(clean).second) return;
    if (seen->size() > kMaxProblems) clean = "more faults of the skin, not logged";
  }
  platform::RecordCall("dui.skin " + clean);
}

}  // namespace dui::detail
