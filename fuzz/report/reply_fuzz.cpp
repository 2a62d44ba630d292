// The report server's reply, as it arrives from the network. The first byte
// picks the layer: 0 feeds the rest as a whole reply frame; 1 takes the rest
// as a clear response envelope, encrypts it under the fixed session key and
// feeds it to the body parser, so the fuzzer reaches the envelope and the
// "detail" record behind gzip and AES.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestor_sdk/src/report/crypto/body_cipher.h"
#include "kestor_sdk/src/report/packet/parse_response.h"

namespace {
constexpr std::string_view kKey = "0123456789ABCDEF";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    if (const auto socket = ParseSocketResponse(rest.data(), rest.size())) {
      (void)ParseResponsePackage(socket->body, kKey);
    }
  } else if (const auto body = EncryptBody(rest, kKey)) {
    (void)ParseResponsePackage(*body, kKey);
  }
  return 0;
}
