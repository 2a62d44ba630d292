/*
 * Looks up the current machine's description: a missing section or key gives an absent figure, and
 * a found one gives a pointer to its JSON value.
 */
#include "platform/internal/description.h"

#include "platform/machine.h"

namespace platform {

DescribedFigure DescribedSection(const char* section) {
  const nlohmann::json& d = Machine::Current().Description();
  auto it = d.find(section);
  if (it == d.end()) return {};
  return {true, &*it};
}

DescribedFigure Described(const char* section, const char* key) {
  const DescribedFigure s = DescribedSection(section);
  if (!s.present) return {};
  if (s.value->is_null()) return s;
  // A section that is neither null nor an object answers no key at all.
  if (!s.value->is_object()) return {};
  auto it = s.value->find(key);
  if (it == s.value->end()) return {};
  return {true, &*it};
}

}  // namespace platform
