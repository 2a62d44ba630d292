// Libraries: the executable itself, the system libraries a program looks
// functions up in (built-in stand-ins, with the exports the machine's
// description grants), and libraries loaded from files of the machine.
#pragma once
#include "platform/win/files.h"
#include "platform/win/types.h"

namespace win {

// A null name is the executable. A system library counts as loaded when the
// process has it at start (kernel32, user32, ntdll).
HMODULE GetModuleHandleW(LPCWSTR name);
// A bare system name loads the stand-in; a path loads a library file built for
// this layer (it exports KelvarsModuleAbi); anything else fails with 126.
HMODULE LoadLibraryW(LPCWSTR name);
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);

template <typename Fn>
Fn ProcAs(FARPROC p) {
  return reinterpret_cast<Fn>(p);
}

}  // namespace win
