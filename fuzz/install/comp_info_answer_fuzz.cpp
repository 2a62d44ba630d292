// Any answer text: the parser returns a status and keeps only sound components.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/comp_info_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CompInfoAnswer answer;
  const CompInfoStatus status = ParseCompInfoAnswer(std::string_view(reinterpret_cast<const char*>(data), size), answer);
  if (status == CompInfoStatus::kOk) {
    std::uint64_t total = 0;
    for (const auto& comp : answer.comps) {
      // Every component of an accepted answer must be type 1 with a plain file name, and the sizes
      // must add up to total_size.
      if (comp.type != 1 || !IsPlainFileName(comp.name)) std::abort();
      total += comp.size;
    }
    if (total != answer.total_size) std::abort();
  } else if (!answer.comps.empty()) {
    // A refused answer must keep no components at all.
    std::abort();
  }
  return 0;
}
