/*
 * Derives the machine identifier as the MD5 of the adapter address text, the disk identity text
 * and, for older profiles, the CPU brand, unless the stored profile supplies one. Generate gathers
 * the inputs and hashes each into ProfileInputs. It then either takes the identifier ReadProfile
 * puts in the block, or computes the identifier itself and writes the profile back.
 */
#include "kestor_sdk/src/report/seq_id_generator.h"

#include <cstring>

#include "common/md5.h"
#include "platform/win/cpuid.h"
#include "platform/win/handles.h"
#include "platform/win/os_version.h"

namespace XRMacID {
namespace {

void Md5(const std::string& text, std::uint8_t digest[16]) {
  MD5 md5;
  md5.Update(text.data(), static_cast<std::uint32_t>(text.size()));
  md5.Final(digest);
}

}  // namespace

std::string Md5Hex(const std::string& text) {
  std::uint8_t digest[16];
  Md5(text, digest);
  return HexText(digest, 16);
}

std::string CpuBrand() {
  // Three leaves of 16 bytes fill 48 bytes, and the 49th stays zero so the text always ends.
  char brand[49] = {};
  for (int i = 0; i < 3; ++i) {
    int regs[4];
    win::CpuIdEx(regs, static_cast<int>(0x80000002u + static_cast<unsigned>(i)), 0);
    std::memcpy(brand + i * 16, regs, 16);
  }
  return std::string(brand);  // up to the first NUL
}

bool CSeqIDGenerator::Generate(SharedIdBlock& block) {
  std::uint8_t mac[6];
  GetMacAddress(mac);
  const std::string mac_text = HexText(mac, 6);

  std::optional<DiskIdentity> disk;
  win::OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  // Disk identity is queried on NT-family platforms; elsewhere the disk text stays empty and
  // disk_found false.
  if (win::GetVersionExW(&version) && version.dwPlatformId == win::VER_PLATFORM_WIN32_NT) disk = GetDiskSerial();
  const std::string disk_text = disk ? disk->serial + disk->model + disk->firmware : std::string();
  const std::string brand = CpuBrand();

  ProfileInputs inputs;
  inputs.mac_hash = Md5Hex(mac_text);
  inputs.disk_found = disk.has_value();
  inputs.cpu_found = !brand.empty();
  if (inputs.disk_found) inputs.disk_hash = Md5Hex(disk_text);
  if (inputs.cpu_found) inputs.cpu_hash = Md5Hex(brand);

  ProfileFile profile = OpenProfileFile();
  const bool opened = profile.handle != nullptr && profile.handle != win::INVALID_HANDLE_VALUE;
  bool older_profile = false;
  // Status 80 means the profile file already existed, so a stored identifier can be read from it.
  if (opened && profile.status == 80 && ReadProfile(profile.path, inputs, block, older_profile)) {
    win::CloseHandle(profile.handle);
    return true;
  }
  // The identifier text is the adapter address, then the disk identity when found, then the brand
  // when an older profile asks for it.
  std::string text = mac_text;
  if (inputs.disk_found) text += disk_text;
  if (older_profile) text += brand;
  Md5(text, block.id);
  if (opened) {
    WriteProfile(profile.handle, profile.path, inputs, block);
    win::CloseHandle(profile.handle);
  }
  return true;
}

}  // namespace XRMacID
