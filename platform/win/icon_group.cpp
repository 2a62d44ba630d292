#include "platform/win/icon_group.h"

namespace win {

// Placeholder until the executable carries its icon group.
std::vector<IconImage> LoadIconGroupImages(UINT) { return {}; }

}  // namespace win
