#include "platform/dui/skin_zip.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace dui {
namespace {

std::string Normalised(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out += c;
  }
  while (!out.empty() && out[0] == '/') out.erase(0, 1);
  return out;
}

// A skin larger than this is no skin of ours.
constexpr la_int64_t kMaxEntry = 64 << 20;

}  // namespace

bool ReadZipEntry(const std::vector<unsigned char>& zip, std::string_view name, std::string& bytes,
                  std::string& error) {
  bytes.clear();
  if (zip.empty()) {
    error = "no skin zip";
    return false;
  }
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), &archive_read_free);
  archive_read_support_format_zip(a.get());
  if (archive_read_open_memory(a.get(), zip.data(), zip.size()) != ARCHIVE_OK) {
    error = std::string("skin zip unreadable: ") + (archive_error_string(a.get()) ? archive_error_string(a.get()) : "");
    return false;
  }
  const std::string wanted = Normalised(name);
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      error = std::string("skin zip unreadable: ") + (archive_error_string(a.get()) ? archive_error_string(a.get()) : "");
      return false;
    }
    const char* path = archive_entry_pathname(entry);
    if (path == nullptr || Normalised(path) != wanted) continue;
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > kMaxEntry) {
      error = "skin file too large: " + std::string(name);
      return false;
    }
    char buf[16384];
    for (;;) {
      const la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
      if (n == 0) return true;
      if (n < 0) {
        error = std::string("skin file unreadable: ") + (archive_error_string(a.get()) ? archive_error_string(a.get()) : "");
        bytes.clear();
        return false;
      }
      bytes.append(buf, static_cast<std::size_t>(n));
      if (static_cast<la_int64_t>(bytes.size()) > kMaxEntry) {
        error = "skin file too large: " + std::string(name);
        bytes.clear();
        return false;
      }
    }
  }
  error = "skin file not found: " + std::string(name);
  return false;
}

}  // namespace dui
