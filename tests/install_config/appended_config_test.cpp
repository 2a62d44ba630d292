// Reading the end of a file: trailer checks, the MD5 over the padded block,
// the text up to the first NUL, and the JSON keys with their conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "src/install_config.h"
#include "tools/make_installer_copy/installer_copy.h"

namespace {

using Status = AppendedConfigStatus;

// A file held in memory; reads past its end come back short.
AppendedConfig ReadFrom(const std::string& file, std::optional<std::uint64_t> size_override = std::nullopt) {
  return ReadAppendedConfig(size_override ? size_override : std::optional<std::uint64_t>(file.size()),
                            [&](std::uint64_t offset, void* buffer, std::uint32_t length) {
                              if (offset > file.size() || file.size() - offset < length) return false;
                              std::memcpy(buffer, file.data() + offset, length);
                              return true;
                            });
}

std::string Copy(const std::string& json) { return std::string("MZ program bytes") + installer_copy::ConfigBlock(json); }

void SetLength(std::string& file, std::uint32_t length) { std::memcpy(&file[file.size() - 38], &length, 4); }

TEST(AppendedConfig, TrailerAndBlockChecks) {
  const std::string json = R"({"channel_id":7})";  // 16 bytes: no padding needed
  const std::string odd = R"({"channel_id":77})";  // 17 bytes: 7 NULs of padding

  EXPECT_EQ(ReadFrom(Copy(json)).status, Status::kRead);
  EXPECT_EQ(ReadFrom(Copy(odd)).source, odd);

  // The size could not be read.
  EXPECT_EQ(ReadAppendedConfig(std::nullopt, [](std::uint64_t, void*, std::uint32_t) { return true; }).status,
            Status::kNoSize);
  // Fewer than 40 bytes, or a trailer that reads short.
  EXPECT_EQ(ReadFrom(std::string(39, '\0')).status, Status::kNoTrailer);
  EXPECT_EQ(ReadFrom(Copy(json), Copy(json).size() + 1).status, Status::kNoTrailer);

  std::string wrong_magic = Copy(json);
  wrong_magic[wrong_magic.size() - 40] = 0x00;
  EXPECT_EQ(ReadFrom(wrong_magic).status, Status::kBadMagic);
  std::string empty = Copy(json);
  SetLength(empty, 0);
  EXPECT_EQ(ReadFrom(empty).status, Status::kBadMagic);

  std::string too_long = Copy(json);
  SetLength(too_long, static_cast<std::uint32_t>(too_long.size() - 39));
  EXPECT_EQ(ReadFrom(too_long).status, Status::kBadBlock);
  std::string whole_file = Copy(json);  // L = size - 40 is allowed; the MD5 then decides
  SetLength(whole_file, static_cast<std::uint32_t>(whole_file.size() - 40));
  EXPECT_EQ(ReadFrom(whole_file).status, Status::kMd5Mismatch);
  std::string huge = Copy(json);
  SetLength(huge, 0xFFFFFFFFu);
  EXPECT_EQ(ReadFrom(huge).status, Status::kBadBlock);
}

// Case and the MD5 over the padding are covered by the installer runs; here,
// a changed byte anywhere in the block is found.
TEST(AppendedConfig, Md5CoversEveryByteOfTheBlock) {
  const std::string json = R"({"app_id":"com.example.app"})";
  ASSERT_NE(json.size() % 8, 0u);
  std::string tampered = Copy(json);
  tampered[tampered.size() - 41] = ' ';  // the last padding byte
  EXPECT_EQ(ReadFrom(tampered).status, Status::kMd5Mismatch);
  std::string first = Copy(json);
  first[first.size() - 40 - 32] = '[';
  EXPECT_EQ(ReadFrom(first).status, Status::kMd5Mismatch);
}

struct KeyCase {
  const char* json;
  std::optional<std::int32_t> channel_id;  // nullopt: a type or parse error
  const char* error_part = "";
};

class KeyConversion : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyConversion, NumbersAndTypes) {
  const KeyCase& c = GetParam();
  const AppendedConfig r = ReadFrom(Copy(c.json));
  if (c.channel_id) {
    ASSERT_EQ(r.status, Status::kRead) << r.error;
    EXPECT_EQ(r.config.channel_id, c.channel_id);
  } else {
    ASSERT_EQ(r.status, Status::kBadJson);
    EXPECT_NE(r.error.find(c.error_part), std::string::npos) << r.error;
    EXPECT_EQ(r.source, c.json);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AppendedConfig, KeyConversion,
    testing::Values(KeyCase{R"({"channel_id":1.9})", 1}, KeyCase{R"({"channel_id":-1.9})", -1},
                    KeyCase{R"({"channel_id":true})", 1}, KeyCase{R"({"channel_id":false})", 0},
                    KeyCase{R"({"channel_id":2147483647})", 2147483647},
                    KeyCase{R"({"channel_id":-2147483648})", -2147483647 - 1},
                    KeyCase{R"({"channel_id":2147483647.9})", 2147483647}, KeyCase{R"({})", 0},
                    KeyCase{R"([1,2])", 0}, KeyCase{R"(42)", 0}, KeyCase{R"(null)", 0},
                    // Integers beyond int32 wrap modulo 2^32; floating-point values beyond it give
                    // INT32_MIN, as the x86 conversion does.
                    KeyCase{R"({"channel_id":4294967295})", -1}, KeyCase{R"({"channel_id":4294967296})", 0},
                    KeyCase{R"({"channel_id":2147483648})", -2147483647 - 1},
                    KeyCase{R"({"channel_id":-2147483649})", 2147483647},
                    KeyCase{R"({"channel_id":-4294967297})", -1},
                    KeyCase{R"({"channel_id":18446744073709551615})", -1},
                    KeyCase{R"({"channel_id":9223372036854775807})", -1},
                    KeyCase{R"({"channel_id":-9223372036854775808})", 0},
                    KeyCase{R"({"channel_id":-2147483648.9})", -2147483647 - 1},
                    KeyCase{R"({"channel_id":2147483648.0})", -2147483647 - 1},
                    KeyCase{R"({"channel_id":4294967295.0})", -2147483647 - 1},
                    KeyCase{R"({"channel_id":1e10})", -2147483647 - 1},
                    KeyCase{R"({"channel_id":1e20})", -2147483647 - 1},
                    KeyCase{R"({"channel_id":-2147483649.5})", -2147483647 - 1},
                    KeyCase{R"({"channel_id":-1.5e300})", -2147483647 - 1},
                    KeyCase{R"({"channel_id":18446744073709551616})", -2147483647 - 1},
                    KeyCase{R"({"channel_id":"5"})", std::nullopt, "type must be number, but is string"},
                    KeyCase{R"({"build_id":null})", std::nullopt, "type must be number, but is null"},
                    KeyCase{R"({"app_id":5})", std::nullopt, "type must be string, but is number"},
                    KeyCase{R"({"display_name":null})", std::nullopt, "type must be string, but is null"},
                    KeyCase{R"({"channel_id":1e999})", std::nullopt, "out_of_range"},
                    KeyCase{"{\"channel_id\":", std::nullopt, "parse_error"}));

// A number beyond int32 is wrapped, not refused, so the rest of the copy's
// configuration still applies.
TEST(AppendedConfig, WideIntegersKeepTheOtherKeys) {
  const AppendedConfig r = ReadFrom(Copy(
      R"({"channel_id":4294967295,"build_id":4294967298,"app_type":-4294967295,"install_priority":1,)"
      R"("app_id":"com.example.game","display_name":"Example"})"));
  ASSERT_EQ(r.status, Status::kRead) << r.error;
  EXPECT_EQ(r.config.channel_id, -1);
  EXPECT_EQ(r.config.build_id, 2);
  EXPECT_EQ(r.config.app_type, 1);
  EXPECT_EQ(r.config.install_priority, 1);
  EXPECT_EQ(r.config.app_id, "com.example.game");
  EXPECT_EQ(r.config.display_name, "Example");
}

// So is a floating-point number beyond int32, and an integer beyond 64 bits,
// which the JSON library reads as one.
TEST(AppendedConfig, WideFloatingPointNumbersKeepTheOtherKeys) {
  const AppendedConfig r = ReadFrom(Copy(
      R"({"channel_id":1e20,"build_id":18446744073709551616,"app_type":-2.5e9,"install_priority":1.9,)"
      R"("app_id":"com.example.game","display_name":"Example"})"));
  ASSERT_EQ(r.status, Status::kRead) << r.error;
  EXPECT_EQ(r.config.channel_id, -2147483647 - 1);
  EXPECT_EQ(r.config.build_id, -2147483647 - 1);
  EXPECT_EQ(r.config.app_type, -2147483647 - 1);
  EXPECT_EQ(r.config.install_priority, 1);
  EXPECT_EQ(r.config.app_id, "com.example.game");
  EXPECT_EQ(r.config.display_name, "Example");
}

TEST(AppendedConfig, AllKeysAndOthersIgnored) {
  const AppendedConfig r = ReadFrom(Copy(
      R"({"channel_id":11,"build_id":22,"app_type":3,"install_priority":1,"app_id":"com.example.game",)"
      R"("app_param":"p=1","display_name":"示例游戏","extra_info":{"apk_channel":"x"},"report_info":{},"other":[]})"));
  ASSERT_EQ(r.status, Status::kRead) << r.error;
  EXPECT_EQ(r.config.channel_id, 11);
  EXPECT_EQ(r.config.build_id, 22);
  EXPECT_EQ(r.config.app_type, 3);
  EXPECT_EQ(r.config.install_priority, 1);
  EXPECT_EQ(r.config.app_id, "com.example.game");
  EXPECT_EQ(r.config.app_param, "p=1");
  EXPECT_EQ(r.config.display_name, "示例游戏");
}

}  // namespace
