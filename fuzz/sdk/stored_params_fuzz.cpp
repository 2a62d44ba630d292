// A stored request's parameter text, as it comes back from a store file that
// may be damaged: parsing never throws, and what parses dumps and parses back
// to the same map.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestor_sdk/src/report/stored_params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ReportParams params;
  if (!ParseStoredParams(text, &params)) return 0;
  ReportParams again;
  if (!ParseStoredParams(DumpStoredParams(params), &again) || again != params) __builtin_trap();
  return 0;
}
