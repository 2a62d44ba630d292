// Windows command-line rules, as pure functions.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// CommandLineToArgvW's splitting: the program name ends at the next blank, or
// at the closing quote when it starts with one; later arguments follow the
// backslash-and-quote rules (2n backslashes + quote: n backslashes, quote
// toggles; 2n+1: n backslashes and a literal quote; "" inside quotes: a quote).
std::vector<std::u16string> SplitCommandLine(std::u16string_view line);
// The inverse for one argument: quotes only when needed, so that
// SplitCommandLine gives the argument back unchanged.
std::u16string QuoteCommandLineArgument(std::u16string_view arg);

}  // namespace platform
