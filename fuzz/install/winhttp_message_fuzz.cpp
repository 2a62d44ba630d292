// Bytes from a server: a response head, then a chunked body fed in pieces,
// then the same bytes as a proxy auto-config script.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/winhttp/message.h"
#include "platform/winhttp/proxy.h"

using platform::winhttp::BodyDecoder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  platform::winhttp::ResponseHead head;
  if (platform::winhttp::ParseResponseHead(text, head)) {
    bool bad = false;
    platform::winhttp::DecoderFor(head, "GET", bad);
    if (head.status < 0 || head.status > 999) std::abort();
  }
  BodyDecoder chunked(BodyDecoder::Mode::kChunked, 0);
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += 3) {
    const std::size_t n = text.size() - at < 3 ? text.size() - at : 3;
    const auto status = chunked.Feed(text.data() + at, n, out);
    if (status != BodyDecoder::Status::kMore) break;
  }
  if (out.size() > text.size()) std::abort();
  if (auto answer = platform::winhttp::ConstantPacAnswer(text)) platform::winhttp::FirstPacProxy(*answer);
  platform::winhttp::PickProxy(text, text, true, "vmo-api.morvane.com");
  return 0;
}
