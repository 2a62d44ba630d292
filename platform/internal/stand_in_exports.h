// Exports of system stand-ins that live in their own files, for the table in
// system_stand_ins.cpp.
#pragma once
#include "platform/win/types.h"

namespace platform {
win::FARPROC StandInGetAdaptersInfo();  // iphlpapi.dll
}  // namespace platform
