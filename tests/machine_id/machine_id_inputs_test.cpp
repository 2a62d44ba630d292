// The identifier's inputs: which adapter, which disk query, which texts.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win/registry.h"
#include "tests/machine_id/machine_id_fixture.h"

namespace {

using namespace machine_id_test;

// Expects the address lookup to succeed and returns the chosen adapter's 6 bytes as 12 hex
// characters.
std::string MacOf() {
  std::uint8_t mac[6];
  EXPECT_TRUE(XRMacID::GetMacAddress(mac));
  return XRMacID::HexText(mac, 6);
}

// The adapter's connection key, as the network class keeps it.
void Connection(const std::u16string& adapter, win::DWORD media, const std::u16string& pnp) {
  // The adapter's name, such as "{B}", sits between the network class key and "\Connection".
  const std::u16string key = u"System\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" +
                             adapter + u"\\Connection";
  win::HKEY k = nullptr;
  ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &k,
                                 nullptr),
            win::ERROR_SUCCESS);
  win::RegSetValueExW(k, u"MediaSubType", 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&media), 4);
  // The byte count is 2 per UTF-16 character plus the 2-byte terminating NUL. "ROOT\NET\0000" has
  // 13 characters, giving 28.
  win::RegSetValueExW(k, u"PnpInstanceID", 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(pnp.c_str()),
                      static_cast<win::DWORD>(pnp.size() * 2 + 2));
  win::RegCloseKey(k);
}

TEST_F(MachineIdTest, AdapterChoiceFollowsTypeAndRank) {
  struct Case {
    const char* what;
    const char* adapters;
    const char* chosen;
  };
  const Case cases[] = {
      {"a wired PCI adapter outranks one without a connection key",
       R"([{"name":"{A}","mac":"02:00:00:00:00:0a","type":6},{"name":"{B}","mac":"02:00:00:00:00:0b","type":6}])",
       "02000000000b"},
      {"only Ethernet or PPP replaces the first one",
       R"([{"name":"{A}","mac":"02:00:00:00:00:0a","type":71},{"name":"{B}","mac":"02:00:00:00:00:0b","type":71}])",
       "02000000000a"},
      {"a replacement must rank strictly lower",
       R"([{"name":"{C}","mac":"02:00:00:00:00:0c","type":6},{"name":"{D}","mac":"02:00:00:00:00:0d","type":23}])",
       "02000000000c"},
      {"an all-zero first address is replaced whatever it is",
       R"([{"name":"{Z}","mac":"00:00:00:00:00:00","type":6},{"name":"{Y}","mac":"02:00:00:00:00:0e","type":71}])",
       "02000000000e"},
  };
  // Each case calls SetUp again to start from the fixture's machine, then writes the three
  // connection keys before replacing the adapters.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SetUp();
    // Only {B}, {C} and {D} get connection keys; {A}, {Z} and {Y} have none.
    Connection(u"{B}", 1, u"PCI\\VEN_8086&DEV_15B8");  // rank 0
    Connection(u"{C}", 2, u"ROOT\\NET\\0000");          // rank 1
    Connection(u"{D}", 1, u"USB\\VID_0BDA");            // rank 2
    EditIdentity([&](nlohmann::json& id) { id["adapters"] = nlohmann::json::parse(k.adapters); });
    // A lower rank number wins: {B} at rank 0 replaces {A}. {D} at rank 2 does not replace {C} at
    // rank 1. Two type-71 adapters keep the first, and an all-zero {Z} gives way even to type-71
    // {Y}.
    EXPECT_EQ(MacOf(), k.chosen);
  }
}

TEST_F(MachineIdTest, NetbiosAndThenTheFixedAddressStandInForMissingAdapters) {
  EditIdentity([](nlohmann::json& id) {
    id["adapters"] = nlohmann::json::array();
    id["netbios"] = {"02:00:00:00:00:01", "00:00:00:00:00:00"};  // the last adapter number is asked first
  });
  // The list's last entry is all zero and the first entry's address comes back, so the all-zero
  // answer is passed over.
  EXPECT_EQ(MacOf(), "020000000001");
  EditIdentity([](nlohmann::json& id) { id.erase("netbios"); });
  // With neither adapters nor NetBIOS answers, the fixed address is returned.
  EXPECT_EQ(MacOf(), "1a2b3c4d5e6f");
}

// When a disk answers both SMART and SCSI, the SMART answer is used. No answer at all gives an
// empty optional.
TEST_F(MachineIdTest, DiskQueriesAreTriedInOrder) {
  struct Case {
    const char* what;
    const char* disk;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"SMART identify", R"({"serial":"SER1","model":"M1","firmware":"F1","smart":true,"scsi":true})", "SER1M1F1"},
      {"SCSI miniport identify", R"({"serial":"SER2","model":"M2","firmware":"F2","scsi":true})", "SER2M2F2"},
      // The property serial in hexadecimal with its byte pairs exchanged: "3152534533" -> "1RSE3" -> "R1ES".
      {"storage property query", R"({"model":"M3","firmware":"F3","property":true,"property_serial":"3152534533"})",
       "R1ESM3F3"},
      {"property serial that starts with neither letter nor digit",
       R"({"model":"M4","firmware":"F4","property":true,"property_serial":"-.-."})", std::nullopt},
      {"no query answered", R"({"serial":"S","model":"M","firmware":"F"})", std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SetUp();
    EditIdentity([&](nlohmann::json& id) { id["disks"] = {{"0", nlohmann::json::parse(k.disk)}}; });
    // The result, when present, holds serial, model and firmware, which are compared joined
    // together.
    const auto disk = XRMacID::GetDiskSerial();
    ASSERT_EQ(disk.has_value(), k.text.has_value());
    if (disk) {
      EXPECT_EQ(disk->serial + disk->model + disk->firmware, *k.text);
    }
  }
  // The fixed SMART request alone answers too.
  EditIdentity([&](nlohmann::json& id) {
    id["disks"] = {{"3", nlohmann::json::parse(R"({"serial":"S9","model":"M9","firmware":"F9","smart":true})")}};
  });
  // Only a disk numbered "3" is described, and the fixed request still returns its model.
  const auto fixed = XRMacID::SmartIdentifyFixedRequest();
  ASSERT_TRUE(fixed.has_value());
  EXPECT_EQ(fixed->model, "M9");
}

TEST(DescriptorTextTest, HexadecimalOrPlainTextsAreDecoded) {
  struct Case {
    const char* text;
    bool swap;
    const char* decoded;
  };
  const Case cases[] = {
      {"  WD-WX12  ", false, "WD-WX12"},       // not hexadecimal: the printable text
      {"3132 3334", false, "3132 3334"},       // a blank is the digit 0, giving 0x03: not printable, so plain text
      {"41424344", false, "ABCD"},
      {"41424344", true, "BADC"},
      {"414243", true, "BA"},                  // an odd last byte drops off
      {"4142004344", false, "AB"},             // a decoded NUL ends the text
      {"bad\x01text", false, ""},              // neither hexadecimal nor printable
  };
  for (const Case& k : cases) {
    // The text is copied at offset 8 into a zeroed 64-byte buffer, so it always ends with a NUL,
    // and 8 is passed as the string's offset.
    std::uint8_t descriptor[64] = {};
    std::memcpy(descriptor + 8, k.text, std::strlen(k.text));
    EXPECT_EQ(XRMacID::DecodeDescriptorString(descriptor, sizeof descriptor, 8, k.swap), k.decoded) << k.text;
  }
  std::uint8_t unterminated[8];
  std::memset(unterminated, 'A', sizeof unterminated);
  // Eight 'A' bytes hold no NUL, so both offset 2 and offset 0 give empty text.
  EXPECT_EQ(XRMacID::DecodeDescriptorString(unterminated, sizeof unterminated, 2, false), "");
  EXPECT_EQ(XRMacID::DecodeDescriptorString(unterminated, sizeof unterminated, 0, false), "");
}

TEST(IdentifyTextTest, WordsGiveTheirSecondByteFirst) {
  std::uint8_t identify[512] = {};
  const std::string serial = "AB CD               ";  // 20 characters, blank padded
  // i ^ 1 swaps neighbouring positions: character 0 goes to byte 21 and character 1 to byte 20.
  // Words 10 through 19 then cover bytes 20 to 39, all 20 characters.
  for (std::size_t i = 0; i < serial.size(); ++i) identify[20 + (i ^ 1)] = static_cast<std::uint8_t>(serial[i]);
  // The trailing blanks of the padded field are dropped.
  EXPECT_EQ(XRMacID::IdentifyWordsToText(identify, 10, 19), "AB CD");
  // Character 4 is 'D'. Putting a NUL in its place ends the text after "AB C".
  identify[20 + (4 ^ 1)] = 0;  // a NUL inside ends the text
  EXPECT_EQ(XRMacID::IdentifyWordsToText(identify, 10, 19), "AB C");
}

TEST_F(MachineIdTest, CpuBrandComesFromTheBrandLeaves) {
  EXPECT_EQ(XRMacID::CpuBrand(), kBrand);
  EditMachine([](nlohmann::json& d) { d["cpu"]["brand"] = ""; });
  // An empty brand in the description gives an empty CpuBrand.
  EXPECT_EQ(XRMacID::CpuBrand(), "");
}

}  // namespace
