// One analytics event as the framed packet the TCP uploader sends: the event
// record inside a request package, gzip and AES under the session key, the
// socket request package with the header map and the wrapped key, and the
// frame (16-bit big-endian length, payload, CR LF).
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "kestor_sdk/src/report/packet/request_records.h"

// An event's parameters, ordered by key.
using PacketParams = std::map<std::string, std::string>;

// The largest payload whose frame length fits in 16 bits.
constexpr std::size_t kMaxFramePayload = 0xFFFF - 4;

// Builds the frame of one event with the process's session key and the
// application key of the report settings. Fails on an empty event code, on
// any encoding or encryption failure, and when the payload is too large for
// a frame; `frame` is left as it was then.
bool MakePacket(const std::string& event_code, const PacketParams& params, std::string* frame);

// Escapes "&", "+", "=", "|" as %26, %2B, %3D, %7C and turns CR and LF into
// blanks; writes a NUL after the output and returns the output's length. An
// escape that would not fit with the NUL ends the output. A missing buffer, a
// length below 1 or no capacity writes nothing and returns 0.
std::size_t EscapeParamValue(const char* source, std::int64_t source_length, char* destination,
                             std::size_t capacity);

// The steps of MakePacket.
// The request package as a bare field run: the event at the given time
// (whole seconds since 1970, UTC), the application key, the SDK's fixed texts.
bool BuildRequestPackage(std::string_view app_key, std::string_view event_code, const PacketParams& params,
                         std::int64_t time_seconds, std::string* clear_text);
// The header map (in its fixed order, with the wrapped key) and the encrypted body.
bool BuildSocketRequest(std::string_view wrapped_key_text, std::string encrypted_body,
                        common::SocketRequestPackage* package);
// The frame of the package; fails when the payload exceeds kMaxFramePayload.
bool FrameSocketRequest(const common::SocketRequestPackage& package, std::string* frame);
