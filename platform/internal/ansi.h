// Narrow texts of the "A" calls, in the machine's ANSI code page.
#pragma once
#include <string>

#include "platform/win/strings.h"

namespace platform {

inline std::u16string AnsiToUtf16(const char* text) {
  const int n = win::MultiByteToWideChar(win::CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 1) return {};
  std::u16string w(static_cast<std::size_t>(n), u'\0');
  win::MultiByteToWideChar(win::CP_ACP, 0, text, -1, w.data(), n);
  w.pop_back();  // the converted NUL
  return w;
}

}  // namespace platform
