// Registry helpers over the 64-bit view: strings as REG_SZ with their NUL,
// numbers as REG_QWORD.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/win/registry.h"

namespace utils {

// A REG_SZ or REG_EXPAND_SZ value under HKEY_LOCAL_MACHINE (not expanded), up to
// its first NUL; the default when missing, of another type, or not a whole
// NUL-terminated UTF-16 text.
std::u16string ReadRegString(const std::u16string& key_path, const std::u16string& value_name,
                             const std::u16string& default_value);
// A REG_QWORD value read as 8 bytes; nothing when the key or value is missing,
// of another type, or longer than 8 bytes.
std::optional<std::uint64_t> ReadRegQword(win::HKEY root, const std::u16string& key_path,
                                          const std::u16string& value_name);
// Empty name and value: only makes sure the key exists.
bool WriteRegString(win::HKEY root, const std::u16string& key_path, const std::u16string& value_name,
                    const std::u16string& value);
bool WriteRegQword(win::HKEY root, const std::u16string& key_path, const std::u16string& value_name,
                   std::uint64_t value);
// Deletes a key under HKEY_LOCAL_MACHINE with all its subkeys; a missing key is success.
bool DeleteRegTree(const std::u16string& key_path);

}  // namespace utils
