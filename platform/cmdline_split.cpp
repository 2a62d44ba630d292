/*
 * Splits a Windows command line into arguments, and quotes single arguments so that they split
 * back unchanged. The program name honours quotes but no escapes. Every later argument runs to an
 * unquoted blank, and a run of backslashes is read according to whether a quote follows it.
 */
#include "platform/cmdline_split.h"

namespace platform {

std::vector<std::u16string> SplitCommandLine(std::u16string_view s) {
  std::vector<std::u16string> args;
  std::size_t i = 0;
  // The program name: no escapes.
  std::u16string prog;
  if (i < s.size() && s[i] == u'"') {
    ++i;
    while (i < s.size() && s[i] != u'"') prog += s[i++];
    if (i < s.size()) ++i;
  } else {
    while (i < s.size() && s[i] != u' ' && s[i] != u'\t') prog += s[i++];
  }
  args.push_back(prog);
  for (;;) {
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
    if (i >= s.size()) break;
    std::u16string arg;
    bool quoted = false;
    while (i < s.size()) {
      const char16_t c = s[i];
      if (!quoted && (c == u' ' || c == u'\t')) break;
      if (c == u'\\') {
        std::size_t n = 0;
        while (i < s.size() && s[i] == u'\\') {
          ++n;
          ++i;
        }
        // For example, three backslashes then a quote give one backslash and a literal quote, and
        // the quote does not toggle.
        if (i < s.size() && s[i] == u'"') {
          arg.append(n / 2, u'\\');
          if (n % 2 == 1) {
            arg += u'"';
            ++i;
          }
        } else {
          // Backslashes not before a quote stay as they are, so "C:\dir\" keeps both.
          arg.append(n, u'\\');
        }
        continue;
      }
      if (c == u'"') {
        if (quoted && i + 1 < s.size() && s[i + 1] == u'"') {
          arg += u'"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::u16string QuoteCommandLineArgument(std::u16string_view arg) {
  // An empty argument is still quoted, so it splits back as an empty argument instead of
  // vanishing.
  if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == std::u16string_view::npos) return std::u16string(arg);
  std::u16string out = u"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == u'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      // Doubling keeps trailing backslashes from escaping the closing quote: "my dir\" becomes
      // "\"my dir\\\"".
      out.append(backslashes * 2, u'\\');  // before the closing quote
      break;
    }
    if (arg[i] == u'"') {
      out.append(backslashes * 2 + 1, u'\\');
      out += u'"';
    } else {
      out.append(backslashes, u'\\');
      out += arg[i];
    }
  }
  out += u'"';
  return out;
}

}  // namespace platform
