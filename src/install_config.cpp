/*
 * Reads the install configuration appended to the installer's own executable. ReadAppendedConfig
 * works back from the end of the file: trailer, magic and length, JSON block, MD5, then parsing.
 * Each stage sets the status before its check, so a failure returns the stage it reached. The
 * ReadAt callback is its only file access. ReadInstallConfig supplies the file size and a
 * positioned reader, logs the outcome and copies the parsed keys into GlobalConfig.
 */
#include "src/install_config.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/log.h"
#include "common/md5.h"
#include "platform/win/environment.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "src/global_config.h"

// The trailer is copied byte for byte into the struct, which gives the right field values only on
// a little-endian machine.
static_assert(std::endian::native == std::endian::little, "the trailer is read as it lies in the file");

namespace {

using json = nlohmann::json;

// Booleans give 0 and 1, fractions are cut toward zero, integers are taken
// modulo 2^32 (4294967295 is -1, which the channel's readers send unsigned
// again). A floating-point value outside int32 (also an integer too large for
// 64 bits, which the JSON library keeps as one) gives INT32_MIN, as the x86
// conversion does, so the rest of the configuration still applies. Anything
// that is no number is a type error.
std::int32_t ToInt32(const json& v) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  switch (v.type()) {
    case json::value_t::boolean:
      return v.get<bool>() ? 1 : 0;
    case json::value_t::number_integer:
      // Keeps the low 32 bits. Example: 4294967295 becomes 0xFFFFFFFF and then -1, and 4294967301
      // becomes 5.
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(v.get<std::int64_t>()));
    case json::value_t::number_unsigned:
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(v.get<std::uint64_t>()));
    case json::value_t::number_float: {
      const double d = std::trunc(v.get<double>());
      // Example: 3.9 gives 3, -2.5 gives -2, and 3e9 gives INT32_MIN.
      return std::isfinite(d) && d >= kMin && d <= kMax ? static_cast<std::int32_t>(d) : kMin;
    }
    default:
      return v.get<std::int32_t>();  // throws the library's "type must be number" error
  }
}

void ReadNumber(const json& j, const char* key, std::optional<std::int32_t>& field) {
  // An absent key leaves the field as it was, which is 0 for the number fields of InstallConfig.
  if (auto it = j.find(key); it != j.end()) field = ToInt32(*it);
}

void ReadText(const json& j, const char* key, std::optional<std::string>& field) {
  // A non-string value throws type_error, which ReadAppendedConfig catches as a json::exception
  // and reports as kBadJson.
  if (auto it = j.find(key); it != j.end()) field = it->get<std::string>();
}

// Compares exactly computed.size() characters of text, 32 for an MD5, and uppercases only text,
// because the computed digest comes from ToHexUpper.
bool EqualHexNoCase(const std::string& computed, const char* text) {
  for (std::size_t i = 0; i < computed.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != computed[i]) return false;
  }
  return true;
}

// The running executable's path, however long it is.
std::u16string OwnPath() {
  std::vector<win::WCHAR> buffer(win::MAX_PATH);
  for (;;) {
    const win::DWORD n = win::GetModuleFileNameW(nullptr, buffer.data(), static_cast<win::DWORD>(buffer.size()));
    if (n == 0) return {};
    // A truncated name makes GetModuleFileNameW return the full buffer size, so a count below it
    // means the path is complete; otherwise the buffer doubles from MAX_PATH until it passes
    // 32768.
    if (n < buffer.size()) return std::u16string(buffer.data(), n);
    if (buffer.size() >= 32768) return {};  // longer than any Windows path
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

void from_json(const json& j, InstallConfig& config) {
  // A non-object leaves every field at its default.
  if (!j.is_object()) return;
  ReadNumber(j, "channel_id", config.channel_id);
  ReadNumber(j, "build_id", config.build_id);
  ReadNumber(j, "app_type", config.app_type);
  ReadNumber(j, "install_priority", config.install_priority);
  ReadText(j, "app_id", config.app_id);
  ReadText(j, "app_param", config.app_param);
  ReadText(j, "display_name", config.display_name);
}

AppendedConfig ReadAppendedConfig(std::optional<std::uint64_t> size, const ReadAt& read_at) {
  AppendedConfig out;
  if (!size) return out;

  out.status = AppendedConfigStatus::kNoTrailer;
  constexpr std::uint64_t kTrailer = sizeof(InstallConfigTrailer);
  // A file shorter than the 40-byte trailer stays at kNoTrailer.
  if (*size < kTrailer) return out;
  InstallConfigTrailer trailer;
  std::uint8_t raw[kTrailer];
  if (!read_at(*size - kTrailer, raw, kTrailer)) return out;
  std::memcpy(&trailer, raw, kTrailer);

  out.status = AppendedConfigStatus::kBadMagic;
  if (trailer.magic != kInstallConfigMagic || trailer.length == 0) return out;

  out.status = AppendedConfigStatus::kBadBlock;
  // Comparing against size minus the trailer keeps the block offset from going below zero.
  // Example: in a 1000-byte file a length of 960 starts the block at offset 0, while 961 gives
  // kBadBlock.
  if (trailer.length > *size - kTrailer) return out;
  std::string block(trailer.length, '\0');
  if (!read_at(*size - kTrailer - trailer.length, block.data(), trailer.length)) return out;

  out.status = AppendedConfigStatus::kMd5Mismatch;
  MD5 md5;
  md5.Update(block.data(), trailer.length);
  std::uint8_t digest[16];
  md5.Final(digest);
  if (!EqualHexNoCase(ToHexUpper(digest, sizeof digest), trailer.md5)) return out;

  // The digest covers the whole block, padding included, but only the text before the first NUL is
  // parsed.
  out.source = block.substr(0, block.find('\0'));
  try {
    out.config = json::parse(out.source).get<InstallConfig>();
    out.status = AppendedConfigStatus::kRead;
  } catch (const json::exception& e) {
    out.status = AppendedConfigStatus::kBadJson;
    out.error = e.what();
  }
  return out;
}

void GlobalConfig::ReadInstallConfig() {
  const std::u16string exe = OwnPath();
  win::UniqueHandle file(win::CreateFileW(exe.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                          win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr));
  std::optional<std::uint64_t> size;
  win::LARGE_INTEGER file_size{};
  // A negative size is treated as unknown, so ReadAppendedConfig returns kNoSize without calling
  // the reader.
  if (file && win::GetFileSizeEx(file.get(), &file_size) && file_size.QuadPart >= 0)
    size = static_cast<std::uint64_t>(file_size.QuadPart);

  const AppendedConfig found = ReadAppendedConfig(size, [&](std::uint64_t offset, void* buffer, std::uint32_t length) {
    win::OVERLAPPED at{};
    // The offset goes in OVERLAPPED, so each read happens at its own position and never depends on
    // the handle's file pointer.
    at.Offset = static_cast<win::DWORD>(offset);
    at.OffsetHigh = static_cast<win::DWORD>(offset >> 32);
    win::DWORD got = 0;
    return win::ReadFile(file.get(), buffer, length, &got, &at) && got == length;
  });

  switch (found.status) {
    case AppendedConfigStatus::kNoSize:
      Log("GetFileSizeEx failed.");
      return;
    case AppendedConfigStatus::kNoTrailer:
      Log("ReadFile read magic block failed.");
      return;
    case AppendedConfigStatus::kBadMagic:
      Log("compare magic failed.");
      return;
    case AppendedConfigStatus::kBadBlock:
      Log("ReadFile failed.");
      return;
    case AppendedConfigStatus::kMd5Mismatch:
      Log("install json md5 mismatch");
      return;
    case AppendedConfigStatus::kBadJson:
    case AppendedConfigStatus::kRead:
      break;
  }

  install_source = found.source;
  Log("install source: {}", install_source);
  // With bad JSON the source is kept for the log, while every other GlobalConfig field keeps its
  // earlier value.
  if (found.status == AppendedConfigStatus::kBadJson) {
    Log("parse install json failed: {}", found.error);
    return;
  }
  const InstallConfig& c = found.config;
  // Absent text keys become empty strings; absent numbers become 0.
  app_id = c.app_id.value_or("");
  app_type = c.app_type.value_or(0);
  install_priority = c.install_priority.value_or(0);
  app_param = c.app_param.value_or("");
  build_id = c.build_id.value_or(0);
  channel_id = c.channel_id.value_or(0);
  display_name = c.display_name.value_or("");
}
