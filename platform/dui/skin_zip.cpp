/*
 * Reads files from a skin zip held in memory with libzip. The constructor opens the archive over
 * the object's own byte vector and indexes every entry under a normalised name. Read looks a name
 * up in that map, then streams the entry under the mutex and stops at a size limit. A zip that
 * cannot be opened keeps its reason in broken_, and every Read returns that reason. ReadZipEntry
 * builds a throwaway SkinZip for one read.
 */
#include "platform/dui/skin_zip.h"

#include <zip.h>

namespace dui {
namespace {

// Both the directory and each request pass through this, so they meet. "\IMG\A.png" becomes
// "img/a.png": slashes unified, ASCII capitals lowered, leading slashes dropped.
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

std::string TooLarge(std::string_view name) { return "skin file too large: " + std::string(name); }

}  // namespace

SkinZip::SkinZip(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {
  if (bytes_.empty()) return;
  zip_error_t error;
  zip_error_init(&error);
  // The source points into bytes_ and, with the 0 flag, does not free it, so bytes_ must stay
  // unchanged while archive_ lives.
  zip_source_t* source = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error);
  if (source != nullptr) {
    archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    // On failure the source is still ours to free; once opened, the archive owns it.
    if (archive_ == nullptr) zip_source_free(source);
  }
  if (archive_ == nullptr) {
    broken_ = std::string("skin zip unreadable: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    return;
  }
  zip_error_fini(&error);
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), 0);
    // emplace keeps the first entry under a name and drops later ones that normalise the same;
    // Read serves the first of several this way.
    if (name != nullptr) entries_.emplace(Normalised(name), static_cast<unsigned long long>(i));
  }
}

SkinZip::~SkinZip() {
  if (archive_ != nullptr) zip_discard(archive_);
}

bool SkinZip::Read(std::string_view name, std::size_t max_size, std::string& bytes, std::string& error) const {
  bytes.clear();
  if (bytes_.empty()) {
    error = "no skin zip";
    return false;
  }
  if (archive_ == nullptr) {
    error = broken_;
    return false;
  }
  const auto entry = entries_.find(Normalised(name));
  if (entry == entries_.end()) {
    error = "skin file not found: " + std::string(name);
    return false;
  }
  // The lock is taken only after the lookup: entries_ is only read once construction is over.
  std::lock_guard<std::mutex> lock(mutex_);
  zip_stat_t stat;
  zip_stat_init(&stat);
  // The directory's size gives a quick refusal. When stat fails or reports no size, reading goes
  // on and the loop below enforces the limit.
  if (zip_stat_index(archive_, entry->second, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0 &&
      stat.size > max_size) {
    error = TooLarge(name);
    return false;
  }
  zip_file_t* file = zip_fopen_index(archive_, entry->second, 0);
  if (file == nullptr) {
    error = std::string("skin file unreadable: ") + zip_strerror(archive_);
    return false;
  }
  // The directory's size may lie: the reading stops at the limit whatever it says.
  bool ok = true;
  char buf[16384];
  for (;;) {
    const zip_int64_t n = zip_fread(file, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      error = std::string("skin file unreadable: ") + zip_file_strerror(file);
      ok = false;
      break;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
    // With max_size at 8 MB, reading stops at the first 16 KB chunk that passes it, so at most
    // max_size + 16384 bytes are held.
    if (bytes.size() > max_size) {
      error = TooLarge(name);
      ok = false;
      break;
    }
  }
  zip_fclose(file);
  // The caller never sees part of a file.
  if (!ok) bytes.clear();
  return ok;
}

bool ReadZipEntry(const std::vector<unsigned char>& zip, std::string_view name, std::string& bytes,
                  std::string& error) {
  // The temporary copies `zip` and indexes its whole directory for this single read.
  return SkinZip(zip).Read(name, kMaxSkinFile, bytes, error);
}

}  // namespace dui
