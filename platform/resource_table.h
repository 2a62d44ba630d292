// The executable's resource table. The build links each resource into the
// program and registers it here before main runs (cmake/resources.cmake).
// A resource can be left out at run time, for tests, by naming it in
// KELVARS_OMIT_RESOURCES ("ZIPRES/102,CUSTOM/103").
#pragma once
#include <cstddef>

namespace platform {

struct ResourceEntry {
  const char* type;  // "ZIPRES", "CUSTOM", ...
  unsigned id;
  const unsigned char* data;
  std::size_t size;
};

// Called from static initialisers of the generated resource units.
bool RegisterResource(const char* type, unsigned id, const unsigned char* begin, const unsigned char* end);

}  // namespace platform
