// The end-of-file reader of the appended install configuration. Each input is
// read twice: as a whole file (trailer checks), and as the JSON block of a
// file whose trailer is correct, so the JSON and key reading get reached
// without the fuzzer having to forge an MD5.
#include <cstdint>
#include <cstring>
#include <string>

#include "common/md5.h"
#include "src/install_config.h"

namespace {

void ReadFile(const std::string& file) {
  const auto read_at = [&](std::uint64_t offset, void* buffer, std::uint32_t length) {
    if (offset > file.size() || file.size() - offset < length) return false;
    std::memcpy(buffer, file.data() + offset, length);
    return true;
  };
  const AppendedConfig r = ReadAppendedConfig(file.size(), read_at);
  if (r.status == AppendedConfigStatus::kRead && r.source.find('\0') != std::string::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  ReadFile(bytes);

  MD5 md5;
  md5.Update(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  std::uint8_t digest[16];
  md5.Final(digest);
  InstallConfigTrailer trailer{};
  trailer.magic = kInstallConfigMagic;
  trailer.length = static_cast<std::uint32_t>(bytes.size());
  std::memcpy(trailer.md5, ToHexUpper(digest, 16).data(), 32);
  bytes.append(reinterpret_cast<const char*>(&trailer), sizeof trailer);
  ReadFile(bytes);
  return 0;
}
