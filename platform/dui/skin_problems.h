// Faults of the skin that the kit draws around (a missing or broken picture,
// a font face the machine lacks): each is written to the calls log once per
// process, however often the window is drawn.
#pragma once
#include <string>

namespace dui::detail {

void ReportSkinProblemOnce(const std::string& line);

}  // namespace dui::detail
