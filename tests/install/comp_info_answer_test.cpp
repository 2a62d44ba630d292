// The component-list answer: names and numbers that the engine may use.
#include <gtest/gtest.h>

#include "src/comp_info_answer.h"

namespace {

// The good names include non-ASCII text, a space, and names such as CONSOLE and COM10 that only
// begin like device names; the bad names cover empty and dot names, separators, drive colons,
// device names with an extension or trailing space, a trailing dot or space, wildcard characters
// and a tab.
TEST(CompInfoAnswerTest, ComponentNamesMustBePlainFileNames) {
  for (const char* good : {"Kelvars", "Image_x64", "kelvars.runtime", "组件", "CONSOLE", "COM10", "a b"})
    EXPECT_TRUE(IsPlainFileName(good)) << good;
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "C:x", "x:", "CON", "con.7z", "Nul", "COM1", "lpt9.txt",
                          "AUX ", "name.", "name ", "a*b", "a?b", "a|b", "a\"b", "a<b", "tab\there"})
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
}

TEST(CompInfoAnswerTest, SizesMustFitUnsignedSixtyFourBits) {
  struct Case {
    const char* size;
    bool ok;
    std::uint64_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"18446744073709551615", true, 18446744073709551615ull},
      {"3.99", true, 3},
      {"-0.5", true, 0},
      {"-1", false, 0},
      {"1e30", false, 0},
      {"18446744073709551616.0", false, 0},
      {"true", false, 0},
      {"\"10\"", false, 0},
  };
  for (const Case& k : cases) {
    // The size is spliced unquoted into an otherwise valid one-component answer, so a fraction is
    // cut toward zero (3.99 gives 3, -0.5 gives 0), while -1, values past 2^64-1, booleans and
    // quoted numbers fail.
    const std::string body = std::string(R"({"code":0,"data":{"version":"1","components":[)") +
                             R"({"type":1,"name":"a","url":"u","md5":"m","version":"1","size":)" + k.size + "}]}}";
    CompInfoAnswer answer;
    const CompInfoStatus status = ParseCompInfoAnswer(body, answer);
    EXPECT_EQ(status == CompInfoStatus::kOk, k.ok) << k.size;
    if (k.ok) {
      ASSERT_EQ(answer.comps.size(), 1u);
      EXPECT_EQ(answer.comps[0].size, k.value) << k.size;
    }
  }
  // A total that would wrap around is refused too.
  const std::string two = R"({"code":0,"data":{"version":"1","components":[)"
                          R"({"type":1,"name":"a","url":"u","md5":"m","version":"1","size":18446744073709551615},)"
                          R"({"type":1,"name":"b","url":"u","md5":"m","version":"1","size":1}]}})";
  CompInfoAnswer answer;
  // Each size fits on its own, but 18446744073709551615 + 1 would wrap the sum to 0, so the whole
  // answer fails with kBadComponent.
  EXPECT_EQ(ParseCompInfoAnswer(two, answer), CompInfoStatus::kBadComponent);
}

TEST(CompInfoAnswerTest, TheVersionIsKeptOnceRead) {
  CompInfoAnswer answer;
  EXPECT_EQ(ParseCompInfoAnswer(R"({"code":0,"data":{"version":"5.0","components":[]}})", answer),
            CompInfoStatus::kEmpty);
  // The version is kept even though the empty list makes the status kEmpty.
  EXPECT_EQ(answer.version, "5.0");
  EXPECT_EQ(ParseCompInfoAnswer(R"({"code":0,"data":{"version":5,"components":[]}})", answer),
            CompInfoStatus::kBadShape);
  // A numeric version clears the value left by the previous call, so the reused answer carries
  // nothing stale.
  EXPECT_FALSE(answer.version.has_value());
  // Input that is not an object fails on the code check, while an object with a good code but
  // array data fails on its shape.
  EXPECT_EQ(ParseCompInfoAnswer(R"([0])", answer), CompInfoStatus::kBadCode);
  EXPECT_EQ(ParseCompInfoAnswer(R"({"code":0,"data":[]})", answer), CompInfoStatus::kBadShape);
}

}  // namespace
