#include "downloader/write_log.h"

#include <climits>
#include <cstdarg>
#include <cstdio>

namespace segdl {

void write_log(LogFunctor log, const char* format, ...) {
  if (!log || format == nullptr) return;
  std::string text(1024, '\0');
  for (;;) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    if (n < 0 || n > INT_MAX - 1) return;  // no text, or one too long to keep
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      break;
    }
    // Grow in 1024-byte steps to the first size that holds the whole text.
    text.resize((static_cast<std::size_t>(n) / 1024 + 1) * 1024);
  }
  try {
    log(text);
  } catch (...) {
    // A failing log sink never ends a download.
  }
}

}  // namespace segdl
