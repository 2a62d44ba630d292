// The device-identifier library: "a" takes the analytics application key,
// "b" gives the device identifier, 36 lower-case characters in the 8-4-4-4-12
// form of a GUID. The identifier is a SHA-256 digest of what names this
// device: the machine's computer name, the "tovix" section's "serial" in
// machine.json, and the host's machine-id; so it stays the same for one
// machine across runs and tells machines apart. It never depends on the key.
//
// machine.json may also script the exports' results for tests:
//   "tovix": {"init_result": <int>, "id_result": <int>, "serial": "<text>"}
#include <openssl/evp.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#define KELVARS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::int32_t kNotInitialised = 1;
constexpr std::int32_t kBadKey = 2;
constexpr std::int32_t kBadBuffer = 3;
constexpr std::int32_t kNoDigest = 4;
constexpr std::int32_t kIdBytes = 37;  // 36 characters and the NUL

std::atomic<bool> g_initialised{false};

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The description of the machine this process runs on; empty when unreadable.
nlohmann::json Description() {
  const char* root = std::getenv("KELVARS_MACHINE");
  if (root == nullptr || *root == '\0') return nlohmann::json::object();
  nlohmann::json d = nlohmann::json::parse(ReadWholeFile(std::string(root) + "/machine.json"), nullptr, false);
  return d.is_object() ? d : nlohmann::json::object();
}

// A scripted result of the "tovix" section, when it sets one.
bool Scripted(const nlohmann::json& d, const char* key, std::int32_t& result) {
  auto section = d.find("tovix");
  if (section == d.end() || !section->is_object()) return false;
  auto v = section->find(key);
  if (v == section->end() || !v->is_number_integer()) return false;
  result = v->get<std::int32_t>();
  return true;
}

std::string Field(const nlohmann::json& d, const char* section, const char* key) {
  const nlohmann::json* s = &d;
  if (section != nullptr) {
    auto it = d.find(section);
    if (it == d.end() || !it->is_object()) return "";
    s = &*it;
  }
  auto v = s->find(key);
  return v != s->end() && v->is_string() ? v->get<std::string>() : "";
}

bool KeyLooksRight(const char* key) {
  const std::size_t n = std::strlen(key);
  if (n != 16) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (!((key[i] >= 'A' && key[i] <= 'Z') || (key[i] >= '0' && key[i] <= '9'))) return false;
  return true;
}

bool DeviceId(const nlohmann::json& d, char out[kIdBytes]) {
  std::string input = "tovix device";
  for (const std::string& part :
       {Field(d, nullptr, "computer_name"), Field(d, "tovix", "serial"), ReadWholeFile("/etc/machine-id")}) {
    input.push_back('\0');
    input += part;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 16) return false;
  static const char kHex[] = "0123456789abcdef";
  std::size_t pos = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[pos++] = '-';
    out[pos++] = kHex[digest[i] >> 4];
    out[pos++] = kHex[digest[i] & 0xF];
  }
  out[pos] = '\0';
  return true;
}

}  // namespace

// Tells win::LoadLibraryW that this library is built for the layer.
KELVARS_EXPORT const std::uint32_t KelvarsModuleAbi = 1;

// Initialises the library with the application key (16 upper-case letters and digits): 0 on success.
KELVARS_EXPORT std::int32_t a(const char* key) {
  const nlohmann::json d = Description();
  std::int32_t result = 0;
  if (Scripted(d, "init_result", result) && result != 0) return result;
  if (key == nullptr || !KeyLooksRight(key)) return kBadKey;
  g_initialised.store(true);
  return 0;
}

// Writes the identifier and its NUL into `buffer` of `size` bytes (37 or more): 0 on success.
KELVARS_EXPORT std::int32_t b(char* buffer, std::int32_t size) {
  if (!g_initialised.load()) return kNotInitialised;
  if (buffer == nullptr || size < kIdBytes) return kBadBuffer;
  const nlohmann::json d = Description();
  std::int32_t result = 0;
  if (Scripted(d, "id_result", result) && result != 0) return result;
  char id[kIdBytes];
  if (!DeviceId(d, id)) return kNoDigest;
  std::memcpy(buffer, id, kIdBytes);
  return 0;
}
