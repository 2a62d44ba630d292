// Where a component's archive and folder lie. Its name becomes a path part
// through the machine's ANSI code page, the same way for the download and the
// unpacking, so both name the same files.
#pragma once
#include <optional>
#include <string>

// The name as a path part; nothing when the code page cannot read it.
std::optional<std::u16string> ComponentPathName(const std::string& name);
// <temp_dir>\<name>.7z
std::optional<std::u16string> ComponentArchivePath(const std::u16string& temp_dir, const std::string& name);
// <data_dir>\Component\<name>
std::optional<std::u16string> ComponentFolder(const std::u16string& data_dir, const std::string& name);
