// The system libraries' stand-ins: a name and a table of exports, all listed in
// system_stand_ins.cpp. A machine can drop an export or a whole library through
// its description:
//   "system": {"missing_modules": ["shcore.dll"],
//              "missing_exports": ["user32.dll!SetProcessDpiAwarenessContext"]}
#pragma once
#include <vector>

#include "platform/win/types.h"

namespace platform {

struct StandInExport {
  const char* module;  // lower case with extension: "user32.dll"
  const char* name;
  win::FARPROC fn;
  bool preloaded;      // the library is in every process from its start
};

const std::vector<StandInExport>& SystemStandIns();

}  // namespace platform
