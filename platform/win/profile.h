// Private profile files (INI texts in the ANSI code page): reading a value the
// way GetPrivateProfileStringA and GetPrivateProfileIntA do. Section and key
// names ignore case; the first match wins; values lose surrounding blanks and
// one pair of surrounding quotes.
#pragma once
#include "platform/win/types.h"

namespace win {

// Copies at most size - 1 characters and a NUL; returns the characters
// copied. A missing file, section or key gives the default (its trailing
// blanks removed). Naming no section or no key is not supported here and
// gives an empty text.
DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* default_value, char* buffer,
                               DWORD size, const char* file_name);
// The value's leading decimal number (a sign allowed); 0 when it has none,
// the default when the key is missing.
UINT GetPrivateProfileIntA(const char* section, const char* key, int default_value, const char* file_name);

}  // namespace win
