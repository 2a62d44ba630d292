/*
 * Gives each named section one shared mapping per process: the object name joins a hash of this
 * executable's canonical path with the section name, so runs of the same executable path name the
 * same object. Each name is opened once, and its hold is cached for the process's life. Callers
 * get the body past the header, or null.
 */
#include "platform/image_section.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "platform/internal/named_objects.h"
#include "platform/internal/utf.h"

namespace platform {
namespace {

std::string ExecutableKey() {
  std::error_code ec;
  // On failure `ec` is set and the path is empty, so the empty string is hashed.
  const auto exe = std::filesystem::canonical("/proc/self/exe", ec).string();
  // FNV-1a of the executable's path keeps the object name short.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : exe) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char hex[17];
  static const char* kDigits = "0123456789abcdef";
  // Fills from the last digit using the low nibble first, giving 16 digits, most significant
  // first.
  for (int i = 15; i >= 0; --i) {
    hex[i] = kDigits[h & 15];
    h >>= 4;
  }
  hex[16] = '\0';
  return hex;
}

}  // namespace

void* SharedImageSection(const char* section_name, std::size_t size) {
  static std::mutex mutex;
  static auto* held = new std::map<std::string, std::shared_ptr<NamedHold>>;  // kept for the process's life
  std::lock_guard<std::mutex> lock(mutex);
  const std::string name = section_name != nullptr ? section_name : "";
  auto it = held->find(name);
  if (it == held->end()) {
    const std::u16string object = Utf8To16("Global\\__image_section__" + ExecutableKey() + "_" + name);
    NamedResult r = CreateOrOpenNamed(object, NamedType::kSection, size, nullptr, nullptr);
    if (!r.hold) return nullptr;
    it = held->emplace(name, r.hold).first;
  }
  auto* header = static_cast<NamedHeader*>(it->second->map);
  // A mapping smaller than asked gives null, even when it was already cached.
  if (header->size < size) return nullptr;
  return it->second->Body();
}

}  // namespace platform
