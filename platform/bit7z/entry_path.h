// The names inside an archive are outside input: an entry may only name a
// place below the folder it is extracted into.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bit7z {

// The entry's path relative to the extraction folder, folders joined by "\",
// or nothing when the name is absolute ("/x", "\x", "\\server\x"), carries a
// drive letter or any other ":", has a ".." part (or one Windows would read
// as "..", such as ".. " or "..."), a character no Windows name may hold, or
// no name at all. "." parts and doubled separators are dropped.
std::optional<std::u16string> RelativeEntryPath(std::string_view utf8_name);

}  // namespace bit7z
