// Replacing a file's contents so that readers find the old contents or the
// new, never a part, and never write through a link planted in the folder.
#pragma once
#include <filesystem>
#include <string_view>

namespace platform {

// Writes `bytes` into a new file beside `file` (made exclusively under a name
// of its own, so nothing that lies there is followed) and renames it over
// `file` once every byte is written. False when a write fails (a full disk):
// `file` is then as it was and nothing is left behind.
bool ReplaceFileWhole(const std::filesystem::path& file, std::string_view bytes);

}  // namespace platform
