/*
 * Takes a reply apart in two stages. ParseSocketResponse decodes the frame's payload into the
 * socket response package. ParseResponsePackage decrypts that package's body, reads the response
 * envelope and decodes its "detail" entry as a nested response package. Each stage gives nothing
 * on any decode or allocation failure rather than a partial record.
 */
#include "kestor_sdk/src/report/packet/parse_response.h"

#include <new>

#include "kestor_sdk/src/report/crypto/body_cipher.h"
#include "kestor_sdk/src/report/crypto/transport_key.h"

std::optional<common::SocketResponsePackage> ParseSocketResponse(const void* reply, std::size_t length) {
  if (reply == nullptr || length < 4 || length > kMaxReplyBytes) return std::nullopt;
  try {
    TagInputStream is;
    // Skips the 2-byte length prefix and drops the last two bytes. Example: a 10-byte reply
    // decodes the 6 bytes at offsets 2 to 7.
    if (TagInputSetBuffer(&is, static_cast<const char*>(reply) + 2, length - 4) != kTagOk) return std::nullopt;
    common::SocketResponsePackage package;
    if (common::Read(&package, &is) != kTagOk) return std::nullopt;
    return package;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<common::ResponsePackage> ParseResponsePackage(std::string_view encrypted_body,
                                                            std::string_view key_text) {
  try {
    std::optional<std::string> body = DecryptBody(encrypted_body, key_text);
    if (!body) return std::nullopt;
    TagInputStream is;
    if (TagInputSetBuffer(&is, *body) != kTagOk) return std::nullopt;
    body.reset();
    common::ResponseEnvelope envelope;
    if (common::Read(&envelope, &is) != kTagOk) return std::nullopt;
    std::string_view detail;
    // Any nonzero result from the lookup is treated as a missing "detail" entry.
    if (TagMapFind(envelope.entries, "detail", &detail) != 0) return std::nullopt;
    TagInputStream detail_stream;
    if (TagInputSetBuffer(&detail_stream, detail) != kTagOk) return std::nullopt;
    common::ResponsePackage package;
    // The detail bytes hold the response package as a nested struct, not as a bare field run.
    if (TagReadStruct(&detail_stream, [&](TagInputStream* inner) { return common::Read(&package, inner); }) !=
        kTagOk) {
      return std::nullopt;
    }
    return package;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// Uses the process's session key, the same key MakePacket encrypts requests with.
std::optional<common::ResponsePackage> ParseResponsePackage(std::string_view encrypted_body) {
  return ParseResponsePackage(encrypted_body, TransportKey().key_text);
}
