// Makes a copy of the installer for one app and one channel, the way the
// packaging step does: the configuration JSON, NUL bytes up to a multiple of
// 8, and the 40-byte trailer (magic F4 0E, length, upper-case MD5 text, NUL,
// one unused byte) appended to the executable.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace installer_copy {

// MD5 as the trailer writes it: 32 upper-case hexadecimal characters.
std::string Md5HexUpper(std::string_view bytes);

// What is appended for `json`: the padded block and its trailer.
std::string ConfigBlock(std::string_view json);

// Copies `installer` to `copy` (replacing it, keeping its permissions) with
// the configuration appended; throws std::runtime_error on failure.
void Make(const std::filesystem::path& installer, const std::filesystem::path& copy, std::string_view json);

}  // namespace installer_copy
