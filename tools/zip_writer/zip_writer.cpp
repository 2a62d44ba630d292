/*
 * Builds an uncompressed zip in a fixed memory buffer with libarchive, one regular 0644 entry per
 * map item in key order, and returns only the bytes written.
 */
#include "tools/zip_writer/zip_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <vector>

namespace testing_support {

std::string MakeZip(const std::map<std::string, std::string>& files) {
  std::size_t total = 4096;
  // Buffer is sized up front, e.g. one 5-character name with 10 bytes gives 4096 + 10 + 10 + 256 =
  // 4372.
  for (const auto& [name, bytes] : files) total += name.size() * 2 + bytes.size() + 256;
  std::vector<char> buffer(total);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_zip_set_compression_store(a);
  bool ok = archive_write_open_memory(a, buffer.data(), buffer.size(), &used) == ARCHIVE_OK;
  for (const auto& [name, bytes] : files) {
    if (!ok) break;
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
    ok = archive_write_header(a, e) == ARCHIVE_OK &&
         archive_write_data(a, bytes.data(), bytes.size()) == static_cast<la_ssize_t>(bytes.size());
    archive_entry_free(e);
  }
  // Close runs before the && so it happens even after a failed entry.
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok ? std::string(buffer.data(), used) : std::string();
}

}  // namespace testing_support
