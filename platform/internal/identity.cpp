/*
 * Finds one figure under the description's "identity" object, or null when that object or key is
 * missing.
 */
#include "platform/internal/identity.h"

#include "platform/machine.h"

namespace platform {

const nlohmann::json* IdentityFigure(const char* key) {
  const auto& d = Machine::Current().Description();
  if (!d.contains("identity") || !d["identity"].is_object() || !d["identity"].contains(key)) return nullptr;
  return &d["identity"][key];
}

}  // namespace platform
