// File and path utilities of the downloader. Paths are UTF-8 Windows paths.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "downloader/file_stream.h"

namespace segdl {

// Nothing when either text is empty or the file cannot be opened.
std::unique_ptr<FileStream> open_file_utf8(const std::string& path, const std::string& mode);
// -1 when the file cannot be opened.
std::int64_t file_size_of(const std::string& path);
// The text before the last "\"; empty without one.
std::string parent_directory_of(const std::string& path);
// Creates every missing folder of the path; true when the folder exists afterwards.
bool create_directories_for(const std::string& directory);
// True when a file of exactly `size` bytes exists afterwards. Its space is
// reserved now; an existing file keeps its bytes up to the size.
bool create_fixed_size_file(const std::string& path, std::int64_t size);
// Refuses an empty file name or one with <>:"/\|?*; gives the full path.
bool check_target_path(const std::string& path, std::string& normalized);
std::u16string utf8_to_wide(const std::string& text);
std::string wide_to_utf8(const std::u16string& text);

// True when the path names an existing regular file that may be read and written.
bool is_writable_regular_file(const std::string& path);
// Deletes a file; false when it stays.
bool remove_file(const std::string& path);

}  // namespace segdl
