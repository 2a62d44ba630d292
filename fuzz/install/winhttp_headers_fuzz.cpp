// A response's raw headers as the WinHTTP client scans them: the bytes as
// UTF-8 text, and again as UTF-16 code units as they are.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/http/header_scan.h"
#include "common/utils/text.h"

namespace {

bool IsCharsetChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
}

void Check(const std::u16string& headers) {
  const ScannedHeaders s = ScanResponseHeaders(headers);
  if (s.charset) {
    if (s.charset->empty() || headers.find(u"charset=" + *s.charset) == std::u16string::npos) std::abort();
    for (const char16_t c : *s.charset)
      if (!IsCharsetChar(c)) std::abort();
  }
  if (s.content_length && headers.find(u"Content-Length: ") == std::u16string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Check(utils::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size)));
  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), data, units.size() * 2);
  Check(units);
  return 0;
}
