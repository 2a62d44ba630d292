// Path helpers of the shell's light-weight utility library.
#pragma once
#include "platform/win/files.h"
#include "platform/win/types.h"

namespace win {

// Appends `more` to the path in `path` (a buffer of MAX_PATH characters) with
// one backslash between them; FALSE when the result does not fit.
BOOL PathAppendW(WCHAR* path, LPCWSTR more);

}  // namespace win
