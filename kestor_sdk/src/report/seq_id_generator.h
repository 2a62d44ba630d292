// The derivation of the machine identifier from the network adapter address,
// the first disk that answers the identify queries and the processor's brand,
// remembered in the profile RizaziRov.db with hashes of those inputs.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "kestor_sdk/src/report/machine_id.h"
#include "platform/win/types.h"

namespace XRMacID {

class CSeqIDGenerator {
 public:
  virtual ~CSeqIDGenerator() = default;
  // Computes or reloads the identifier into the block; true on success.
  bool Generate(SharedIdBlock& block);
};

// --- inputs ---

// Always yields an address: the best-ranked adapter, else NetBIOS, else the
// fixed 1A 2B 3C 4D 5E 6F.
bool GetMacAddress(std::uint8_t mac[6]);

struct DiskIdentity {
  std::string serial;
  std::string model;
  std::string firmware;
};
// The first disk that answers: SMART identify, SCSI miniport identify, the
// storage property query, SMART identify with the fixed request.
std::optional<DiskIdentity> GetDiskSerial();
std::optional<DiskIdentity> SmartIdentify();
std::optional<DiskIdentity> ScsiMiniportIdentify();
std::optional<DiskIdentity> StoragePropertyIdentify();
std::optional<DiskIdentity> SmartIdentifyFixedRequest();

// The text of identify words first..last: per word its second byte, then its
// first; trailing blanks removed; the text ends at its first NUL.
std::string IdentifyWordsToText(const std::uint8_t* identify, int first_word, int last_word);
// A text of a storage device descriptor, hexadecimal or plain; `size` bounds
// what may be read.
std::string DecodeDescriptorString(const std::uint8_t* descriptor, std::size_t size, std::uint32_t offset, bool swap);

// The CPU brand of CPUID leaves 0x80000002 to 0x80000004; empty when absent.
std::string CpuBrand();

// --- hashes and profile ---

// MD5 as 32 lower-case hexadecimal digits.
std::string Md5Hex(const std::string& text);

struct ProfileFile {
  win::HANDLE handle = nullptr;  // invalid (INVALID_HANDLE_VALUE) when not opened
  std::string path;              // ANSI
  win::DWORD status = 0;         // 80 existed, 0 created, 1631 not opened or created, 3 no folder
};
// <AppData>\Morvane\kestor\RizaziRov.db, its folders made.
ProfileFile OpenProfileFile();

struct ProfileInputs {
  std::string mac_hash;
  std::string disk_hash;  // empty without disk data
  std::string cpu_hash;   // empty without a brand
  bool mac_found = true;
  bool disk_found = false;
  bool cpu_found = false;
};
// True when the stored identifier (now in `block`) is taken. `older_profile`
// is set when a profile of an older version asks for the brand in the text.
bool ReadProfile(const std::string& path, const ProfileInputs& inputs, SharedIdBlock& block, bool& older_profile);
// Rewrites the profile with the block's identifier.
void WriteProfile(win::HANDLE handle, const std::string& path, const ProfileInputs& inputs, const SharedIdBlock& block);

}  // namespace XRMacID
