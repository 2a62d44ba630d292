// UTF-8 <-> UTF-16 with the system conversions' rules, and command-line splitting.
#include <gtest/gtest.h>

#include "platform/cmdline.h"
#include "platform/cmdline_split.h"
#include "platform/win/strings.h"

namespace {

std::u16string ToWide(std::string_view s) {
  int n = win::MultiByteToWideChar(win::CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  win::MultiByteToWideChar(win::CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

TEST(TextTest, Utf8DecodingReplacesMalformedInput) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},  // explicit lengths keep NULs
      {"\xE4\xB8\xAD", u"\u4E2D"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xFF", u"\uFFFD"},
      {"\xE4\xB8", u"\uFFFD"},          // truncated sequence: one replacement
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate is not UTF-8
      {"\xC0\x80", u"\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToWide(c.in), c.out);
  // A lone surrogate becomes U+FFFD on the way back.
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  char out[16];
  int n = win::WideCharToMultiByte(win::CP_UTF8, 0, lone, 3, out, sizeof out, nullptr, nullptr);
  EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), "a\xEF\xBF\xBD" "b");
  // -1: the terminating NUL is converted and counted.
  EXPECT_EQ(win::MultiByteToWideChar(win::CP_UTF8, 0, "ab", -1, nullptr, 0), 3);
}

TEST(TextTest, CommandLineSplitsByWindowsRules) {
  struct Case {
    std::u16string line;
    std::vector<std::u16string> args;
  } cases[] = {
      {u"\"C:\\Program Files\\a.exe\" x y", {u"C:\\Program Files\\a.exe", u"x", u"y"}},
      {u"prog \"a b\" c", {u"prog", u"a b", u"c"}},
      {u"prog a\\\\\\\"b", {u"prog", u"a\\\"b"}},
      {u"prog \"a\\\\\" b", {u"prog", u"a\\", u"b"}},
      {u"prog a\\b\\ c", {u"prog", u"a\\b\\", u"c"}},
      {u"prog \"\"", {u"prog", u""}},
      {u"prog \"a\"\"b\"", {u"prog", u"a\"b"}},
      {u"C:\\x\\prog.exe   /S  ", {u"C:\\x\\prog.exe", u"/S"}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.line), c.args) << std::string(c.line.begin(), c.line.end());
  for (std::u16string arg : {u"", u"plain", u"with space", u"q\"uote", u"tail\\", u"tail space\\", u"\\\\\"x"}) {
    auto split = platform::SplitCommandLine(u"p " + platform::QuoteCommandLineArgument(arg));
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[1], arg);
  }
}

TEST(TextTest, OptionKitTakesLongIntegerOptions) {
  cmdline::parser p;
  for (const char* n : {"mode", "pullup-type", "force-channel", "skip-user-config"}) p.add<int>(n, '\0', "", true, 0);
  p.parse({"prog", "--mode=2", "/S", "--pullup-type", "x1", "--force-channel", "1234", "--bogus", "--skip-user-config"});
  EXPECT_TRUE(p.exist("mode"));
  EXPECT_EQ(p.get<int>("mode"), 2);
  EXPECT_FALSE(p.exist("pullup-type"));  // not an integer: ignored
  EXPECT_EQ(p.get<int>("force-channel"), 1234);
  EXPECT_FALSE(p.exist("skip-user-config"));  // no value
  EXPECT_FALSE(p.errors().empty());
}

}  // namespace
