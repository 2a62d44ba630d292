// The install configuration appended to the installer's own file: a JSON
// block (NUL-padded) followed by a 40-byte trailer at the very end.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

constexpr std::uint16_t kInstallConfigMagic = 0x0EF4;

#pragma pack(push, 1)
// The last 40 bytes of the file, all fields little-endian.
struct InstallConfigTrailer {
  std::uint16_t magic;    // kInstallConfigMagic
  std::uint32_t length;   // bytes of the JSON block before the trailer, padding included
  char md5[32];           // MD5 of those bytes in hexadecimal, any case
  char md5_end;           // NUL
  char unused;
};
#pragma pack(pop)
static_assert(sizeof(InstallConfigTrailer) == 40);

// The keys of the configuration that GlobalConfig takes over.
struct InstallConfig {
  std::optional<std::int32_t> channel_id = 0;
  std::optional<std::int32_t> build_id = 0;
  std::optional<std::int32_t> app_type = 0;
  std::optional<std::int32_t> install_priority = 0;
  std::optional<std::string> app_id;
  std::optional<std::string> app_param;
  std::optional<std::string> display_name;
};

// Reads the seven keys of an object; any other value yields none. A key of the
// wrong type throws the JSON library's type_error.
void from_json(const nlohmann::json& j, InstallConfig& config);

// How reading the end of a file went.
enum class AppendedConfigStatus {
  kNoSize,       // the file's size is unknown
  kNoTrailer,    // the last 40 bytes cannot be read
  kBadMagic,     // wrong magic or an empty block: no configuration
  kBadBlock,     // the block cannot be read or does not fit the file
  kMd5Mismatch,
  kBadJson,      // `source` is set, `error` says why the rest is not
  kRead,         // `source` and `config` are set
};

struct AppendedConfig {
  AppendedConfigStatus status = AppendedConfigStatus::kNoSize;
  std::string source;  // the block up to its first NUL
  InstallConfig config;
  std::string error;   // the JSON library's text
};

// Reads `length` bytes at `offset`; true only when all of them were read.
using ReadAt = std::function<bool(std::uint64_t offset, void* buffer, std::uint32_t length)>;

// Finds, checks and parses the configuration at the end of a file of `size`
// bytes (nullopt: the size could not be read).
AppendedConfig ReadAppendedConfig(std::optional<std::uint64_t> size, const ReadAt& read_at);
