// The report server's reply, taken apart down to the result code. The reply
// comes from the network: anything may arrive, and every step gives nothing
// rather than read past what came.
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

#include "kestor_sdk/src/report/packet/response_records.h"

// A reply longer than this is not parsed.
constexpr std::size_t kMaxReplyBytes = 1u << 20;

// The payload between the 2-byte length and the last two bytes (neither is
// checked). Nothing for a reply shorter than 4 bytes, longer than
// kMaxReplyBytes, or one that does not decode.
std::optional<common::SocketResponsePackage> ParseSocketResponse(const void* reply, std::size_t length);

// The "detail" response package inside the encrypted reply body (the socket
// response package's tag 2), decrypted with the process's session key.
std::optional<common::ResponsePackage> ParseResponsePackage(std::string_view encrypted_body);
// The same with a given session key text.
std::optional<common::ResponsePackage> ParseResponsePackage(std::string_view encrypted_body,
                                                            std::string_view key_text);
