#include "reporting/wmic_output.h"

#include "common/utils/text.h"

int ParseHypervisorPresent(std::string_view output) {
  // "FALSE" first: an output that names both is read as no hypervisor.
  if (output.size() >= 5 && output.find("FALSE") != std::string_view::npos) return 0;
  if (output.size() >= 4 && output.find("TRUE") != std::string_view::npos) return 1;
  return -1;
}

std::string ParseBaseBoardVendor(std::string_view output) {
  // Without its column title the output is wmic's message that it has no
  // answer ("No Instance(s) Available.", an error), not a maker's name.
  if (output.find("Manufacturer") == std::string_view::npos) return "";
  std::string text(output);
  for (std::string_view removed : {"\r", "\n", " ", "Manufacturer"}) text = utils::ReplaceAll(text, removed, "");
  return text;
}
