// A machine with known identifier inputs: one Ethernet adapter, a disk that
// answers SMART identify, a CPU brand.
#pragma once
#include <openssl/evp.h>

#include <string>

#include "kestor_sdk/src/report/machine_id.h"
#include "kestor_sdk/src/report/seq_id_generator.h"
#include "tests/support/machine_fixture.h"

namespace machine_id_test {

// These are the same values SetUp writes into the machine description, so tests can build expected
// identifiers from them.
inline constexpr const char* kMacText = "001122334455";
inline constexpr const char* kSerial = "S3Z9NB0K123456";
inline constexpr const char* kModel = "Kelvars SSD 512GB";
inline constexpr const char* kFirmware = "RVT01B6Q";
inline constexpr const char* kBrand = "Kelvars Test CPU @ 3.00GHz";

// EVP_Digest fills 16 bytes of MD5. Each byte becomes two lowercase hex digits, high nibble first,
// so a byte 0xa7 gives "a7" and the whole text is 32 characters.
inline std::string Md5Hex(const std::string& text) {
  unsigned char d[16];
  unsigned int n = 16;
  EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Serial, model and firmware are joined with no separator, the same way the disk-query test
// compares them.
inline std::string DiskText() { return std::string(kSerial) + kModel + kFirmware; }

class MachineIdTest : public testing_support::MachineTest {
 protected:
  // After the base SetUp, the description is edited to one adapter of type 6, a disk "0" that
  // answers SMART, and the CPU brand.
  void SetUp() override {
    MachineTest::SetUp();
    EditMachine([](nlohmann::json& d) {
      d["identity"] = nlohmann::json::parse(R"({
        "adapters": [{"name": "{A1}", "description": "wired", "mac": "00:11:22:33:44:55", "type": 6}],
        "disks": {"0": {"serial": "S3Z9NB0K123456", "model": "Kelvars SSD 512GB", "firmware": "RVT01B6Q",
                        "smart": true}}})");
      d["cpu"]["brand"] = "Kelvars Test CPU @ 3.00GHz";
    });
  }
  // The edit sees only the "identity" object of the machine description.
  void EditIdentity(const std::function<void(nlohmann::json&)>& edit) {
    EditMachine([&](nlohmann::json& d) { edit(d["identity"]); });
  }
  // The generator runs on a zero-initialized block, and the first 16 bytes of its id are returned
  // as hex text.
  static std::string Generate() {
    XRMacID::SharedIdBlock block{};
    XRMacID::CSeqIDGenerator().Generate(block);
    return XRMacID::HexText(block.id, 16);
  }
  static std::filesystem::path ProfilePath() {
    return testing_support::HostPath(u"C:\\Users\\user\\AppData\\Roaming\\Morvane\\kestor\\RizaziRov.db");
  }
};

}  // namespace machine_id_test
