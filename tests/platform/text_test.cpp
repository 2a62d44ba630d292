// UTF-8 <-> UTF-16 with the system conversions' rules, and command-line splitting.
#include <gtest/gtest.h>

#include <optional>

#include "platform/cmdline.h"
#include "platform/cmdline_split.h"
#include "platform/win/error.h"
#include "platform/win/strings.h"

namespace {

// Uses the two-call pattern: with a null buffer and size 0 the call returns the UTF-16 length,
// then a string of exactly that length is filled. Flags 0 means malformed input is replaced, not
// refused, and the explicit length neither stops at nor adds a NUL.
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
  // Each case passes its full byte length, so the truncated and embedded-NUL inputs test exact
  // lengths rather than C-string ends.
  for (const auto& c : cases) EXPECT_EQ(ToWide(c.in), c.out);
  // A lone surrogate becomes U+FFFD on the way back.
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  // Sixteen bytes are ample for the five-byte result: one for 'a', three for U+FFFD, one for 'b'.
  char out[16];
  // Three units in and no terminator, so the returned count covers only those three and builds the
  // string without a NUL.
  int n = win::WideCharToMultiByte(win::CP_UTF8, 0, lone, 3, out, sizeof out, nullptr, nullptr);
  EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), "a\xEF\xBF\xBD" "b");
  // -1: the terminating NUL is converted and counted.
  EXPECT_EQ(win::MultiByteToWideChar(win::CP_UTF8, 0, "ab", -1, nullptr, 0), 3);
}

// With MB_ERR_INVALID_CHARS a conversion either takes the whole input or returns 0 with
// ERROR_NO_UNICODE_TRANSLATION; the cases check both code page 936 and UTF-8.
TEST(TextTest, StrictDecodingRefusesWhatTheCodePageDoesNotDefine) {
  struct Case {
    win::UINT code_page;
    std::string in;
    std::optional<std::u16string> out;  // nothing: refused
  } cases[] = {
      {936, "kelvars_runtime", u"kelvars_runtime"},
      {936, "\xD6\xD0", u"\u4E2D"},
      {936, "a\xFF", std::nullopt},   // no such lead byte
      {936, "a\x81", std::nullopt},   // a lead byte without its second byte
      {win::CP_UTF8, "\xE4\xB8\xAD", u"\u4E2D"},
      {win::CP_UTF8, "\xEF\xBF\xBD", u"\uFFFD"},  // a real replacement character is text
      {win::CP_UTF8, "a\xFF", std::nullopt},
      {win::CP_UTF8, "\xE4\xB8", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const int size = static_cast<int>(c.in.size());
    // Clearing the error first makes sure the error read after a refusal comes from this call and
    // not from an earlier one.
    win::SetLastError(0);
    // The size query alone must already refuse bad input, so refused cases never reach the filling
    // call.
    const int n = win::MultiByteToWideChar(c.code_page, win::MB_ERR_INVALID_CHARS, c.in.data(), size, nullptr, 0);
    if (!c.out) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(win::GetLastError(), win::ERROR_NO_UNICODE_TRANSLATION);
      continue;
    }
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    // The filling call must report the same count that the size query gave.
    ASSERT_EQ(win::MultiByteToWideChar(c.code_page, win::MB_ERR_INVALID_CHARS, c.in.data(), size, out.data(), n), n);
    EXPECT_EQ(out, *c.out);
  }
  // UTF-8 takes no other flag.
  EXPECT_EQ(win::MultiByteToWideChar(win::CP_UTF8, win::MB_PRECOMPOSED | win::MB_ERR_INVALID_CHARS, "a", 1, nullptr, 0), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_FLAGS);
}

// Windows rules: backslashes are literal unless a quote follows; 2n of them before a quote give n
// backslashes and the quote toggles quoting, 2n+1 give n and a literal quote. So a\\\" (as the
// runtime string) yields a\", and inside quotes a doubled quote gives one literal quote.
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
  // The failure message narrows each UTF-16 unit to a char, which is readable for these ASCII
  // lines.
  for (const auto& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.line), c.args) << std::string(c.line.begin(), c.line.end());
  // Round trip: each argument is quoted behind a program name and must come back unchanged as the
  // only second element. This covers the empty argument, embedded quotes and trailing backslashes
  // that would otherwise escape the closing quote.
  for (std::u16string arg : {u"", u"plain", u"with space", u"q\"uote", u"tail\\", u"tail space\\", u"\\\\\"x"}) {
    auto split = platform::SplitCommandLine(u"p " + platform::QuoteCommandLineArgument(arg));
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[1], arg);
  }
}

TEST(TextTest, OptionKitTakesLongIntegerOptions) {
  cmdline::parser p;
  // Each option is added as an int with no short name, an empty description, the need flag set and
  // default 0.
  for (const char* n : {"mode", "pullup-type", "force-channel", "skip-user-config"}) p.add<int>(n, '\0', "", true, 0);
  // Both the --name=value and the --name value forms appear, mixed with arguments this parser does
  // not define.
  p.parse({"prog", "--mode=2", "/S", "--pullup-type", "x1", "--force-channel", "1234", "--bogus", "--skip-user-config"});
  EXPECT_TRUE(p.exist("mode"));
  EXPECT_EQ(p.get<int>("mode"), 2);
  EXPECT_FALSE(p.exist("pullup-type"));  // not an integer: ignored
  EXPECT_EQ(p.get<int>("force-channel"), 1234);
  EXPECT_FALSE(p.exist("skip-user-config"));  // no value
  // At least one of the bad arguments left an error, yet the well-formed options were still
  // filled.
  EXPECT_FALSE(p.errors().empty());
}

}  // namespace
