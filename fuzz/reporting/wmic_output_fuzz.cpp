// The wmic output readers on any bytes: the Hyper-V answer is one of three
// values, and the board maker never holds what the reader removes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "reporting/wmic_output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  const int present = ParseHypervisorPresent(output);
  if (present < -1 || present > 1) std::abort();
  const std::string maker = ParseBaseBoardVendor(output);
  if (maker.size() > output.size() || maker.find_first_of("\r\n ") != std::string::npos) std::abort();
  if (!maker.empty() && output.find("Manufacturer") == std::string_view::npos) std::abort();
  return 0;
}
