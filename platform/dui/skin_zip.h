// Files of the skin zip that the kit was given (PaintManager::SetResourceZip).
// The zip's directory is read once, when the zip is handed over: a window
// asks for a layout and many pictures, and a name the skin lacks must not
// cost a walk through every entry.
#pragma once
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

typedef struct zip zip_t;

namespace dui {

// The largest file the kit reads from a skin zip.
inline constexpr std::size_t kMaxSkinFile = 64u << 20;

class SkinZip {
 public:
  // No zip: every file is missing ("no skin zip").
  SkinZip() = default;
  // Reads the directory of `bytes`; a zip that cannot be read answers every
  // request with the reason.
  explicit SkinZip(std::vector<unsigned char> bytes);
  ~SkinZip();
  SkinZip(const SkinZip&) = delete;
  SkinZip& operator=(const SkinZip&) = delete;

  // The bytes of the entry `name` ("kelvar_install_ui.xml", "img/a.png"; "/"
  // and "\" alike, letters compared without regard to case; the first of
  // several with one name). False with a reason when the zip cannot be read,
  // holds no such file, or the file is larger than `max_size`.
  bool Read(std::string_view name, std::size_t max_size, std::string& bytes, std::string& error) const;

  const std::vector<unsigned char>& Bytes() const { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
  zip_t* archive_ = nullptr;
  std::string broken_;  // why the zip cannot be read; empty when it can
  std::map<std::string, unsigned long long> entries_;  // normalised name -> entry index
  mutable std::mutex mutex_;  // libzip reads one file at a time
};

// One file of a zip held in memory, without keeping its directory.
bool ReadZipEntry(const std::vector<unsigned char>& zip, std::string_view name, std::string& bytes,
                  std::string& error);

}  // namespace dui
