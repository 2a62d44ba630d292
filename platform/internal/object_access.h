// Who may open a named object, from the security attributes it was created
// with: the file mode of its object file (0600 the user's, 0666 everyone's).
#pragma once
#include <cstdint>

#include "platform/win/files.h"

namespace platform {

constexpr std::uint32_t kOwnerOnlyMode = 0600;
constexpr std::uint32_t kEveryoneMode = 0666;

std::uint32_t ObjectFileMode(const win::SECURITY_ATTRIBUTES* sa);

}  // namespace platform
