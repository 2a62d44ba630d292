/*
 * Turns one event into the framed request the uploader sends, in the order MakePacket calls the
 * steps. BuildRequestPackage encodes the event inside the request package, and EncryptBody seals
 * that clear text under the session key. BuildSocketRequest then adds the header map, and
 * FrameSocketRequest adds the length prefix and CR LF. Parameter values pass through
 * EscapeParamValue first, and MakePacket writes `frame` only after every step has succeeded.
 */
#include "kestor_sdk/src/report/packet/make_packet.h"

#include <chrono>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "kestor_sdk/src/report/crypto/body_cipher.h"
#include "kestor_sdk/src/report/crypto/transport_key.h"
#include "kestor_sdk/src/report/packet/event_record.h"
#include "kestor_sdk/src/report/report_settings.h"

namespace {

// The request package's fixed texts: kRequestVersion goes to tag 0, kSdkVersion to tag 3 and
// kPlatform to tag 10.
constexpr char kSdkVersion[] = "1.1.2.1";
constexpr char kPlatform[] = "win";
constexpr std::int32_t kRequestVersion = 2;

// Up to the first NUL, as the server's texts are.
std::string_view UpToNul(std::string_view s) { return s.substr(0, s.find('\0')); }

}  // namespace

std::size_t EscapeParamValue(const char* source, std::int64_t source_length, char* destination,
                             std::size_t capacity) {
  if (source == nullptr || destination == nullptr || source_length < 1 || capacity == 0) return 0;
  std::size_t out = 0;
  for (std::int64_t i = 0; i < source_length; ++i) {
    const char c = source[i];
    const char* escape = nullptr;
    char plain = c;
    switch (c) {
      case '&': escape = "%26"; break;
      case '+': escape = "%2B"; break;
      case '=': escape = "%3D"; break;
      case '|': escape = "%7C"; break;
      case '\r':
      case '\n': plain = ' '; break;
      default: break;
    }
    // Example: with capacity 4 and source "a&", 'a' fills index 0 (out 1). Then '&' needs 3, and
    // 1+3 >= 4 stops the output at "a" with the NUL at index 1, returning 1.
    const std::size_t need = escape != nullptr ? 3 : 1;
    if (out + need >= capacity) break;  // room for the NUL stays
    if (escape != nullptr) {
      std::memcpy(destination + out, escape, 3);
    } else {
      destination[out] = plain;
    }
    out += need;
  }
  // out stays below capacity here because every copy kept out+need < capacity, so the NUL always
  // fits.
  destination[out] = '\0';
  return out;
}

bool BuildRequestPackage(std::string_view app_key, std::string_view event_code, const PacketParams& params,
                         std::int64_t time_seconds, std::string* clear_text) {
  if (clear_text == nullptr) return false;
  try {
    event::EventRecord record;
    record.event_code = std::string(UpToNul(event_code));
    // Seconds times 1000, so the millisecond field always ends in 000.
    record.time_ms = time_seconds * 1000;
    std::vector<char> escaped;
    for (const auto& [key, value] : params) {
      // Three bytes per character plus the NUL is the worst case (every character escaped), so no
      // value is cut short. An empty value returns 0 and becomes an empty text.
      escaped.resize(3 * value.size() + 1);
      const std::size_t n = EscapeParamValue(value.data(), static_cast<std::int64_t>(value.size()), escaped.data(),
                                             escaped.size());
      // A NUL byte in the value passes through the escaping unchanged, so the value is cut at its
      // first NUL here.
      const std::string_view text = UpToNul(std::string_view(escaped.data(), n));
      if (TagMapAppend(&record.params, key, text) != kTagOk) return false;
    }
    TagOutputStream event_stream;
    // The event is encoded as a nested struct, and its bytes become the one element of the
    // package's event list at tag 4.
    if (TagWriteStruct(&event_stream, [&](TagOutputStream* os) { return event::Write(record, os); }) != kTagOk) {
      return false;
    }
    // The record's storage is released once it is encoded; from here on only event_stream's bytes
    // are used.
    event::Destroy(&record);

    common::RequestPackage package;
    package.version = kRequestVersion;
    package.app_key = std::string(app_key);
    package.sdk_version = kSdkVersion;
    package.platform = kPlatform;
    const std::string_view encoded = TagOutputData(event_stream);
    if (TagBlobListAppend(&package.events, encoded.data(), encoded.size()) != kTagOk) return false;
    TagOutputStream package_stream;
    if (common::Write(package, &package_stream) != kTagOk) return false;
    *clear_text = std::move(package_stream.buffer.bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // An empty encoded package counts as failure, though clear_text has already been assigned by
  // then.
  return !clear_text->empty();
}

bool BuildSocketRequest(std::string_view wrapped_key_text, std::string encrypted_body,
                        common::SocketRequestPackage* package) {
  if (package == nullptr || encrypted_body.empty()) return false;
  // The pairs go into the map in this order, which it keeps. kes_key carries the wrapped session
  // key; every other value is fixed.
  const std::pair<std::string_view, std::string_view> header[] = {
      {"sdk_platform", "2"},     {"encr_type", "rsapost"}, {"version", "v2"},        {"cmd", "request_v2"},
      {"kes_key", wrapped_key_text}, {"rix_version", "3.0"}, {"TYPE_COMPRESS", "2"},
  };
  // Resetting the package first keeps no header entries from an earlier use.
  common::Init(package);
  for (const auto& [key, value] : header) {
    if (TagMapAppend(&package->header, key, value) != kTagOk) return false;
  }
  package->body = std::move(encrypted_body);
  return true;
}

bool FrameSocketRequest(const common::SocketRequestPackage& package, std::string* frame) {
  if (frame == nullptr) return false;
  TagOutputStream os;
  if (common::Write(package, &os) != kTagOk) return false;
  const std::string_view payload = TagOutputData(os);
  if (payload.empty() || payload.size() > kMaxFramePayload) return false;
  // The length counts the 2-byte prefix and the CR LF as well. Example: a 100-byte payload gives a
  // total of 104, prefix bytes 0x00 0x68. kMaxFramePayload keeps the total within 0xFFFF.
  const std::size_t total = payload.size() + 4;
  try {
    std::string out;
    out.reserve(total);
    out += static_cast<char>(total >> 8);
    out += static_cast<char>(total & 0xFF);
    out.append(payload);
    out += "\r\n";
    *frame = std::move(out);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool MakePacket(const std::string& event_code, const PacketParams& params, std::string* frame) {
  if (frame == nullptr || event_code.empty()) return false;
  // Time since the system clock's epoch, cut to whole seconds for BuildRequestPackage.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  std::string clear_text;
  if (!BuildRequestPackage(ReportAppKey(), event_code, params, seconds, &clear_text)) return false;
  // One key block serves both steps: key_text encrypts the body, and wrapped_key_text travels in
  // the header.
  const TransportKeyBlock& key = TransportKey();
  std::optional<std::string> body = EncryptBody(clear_text, key.key_text);
  if (!body || body->empty()) return false;
  common::SocketRequestPackage package;
  if (!BuildSocketRequest(key.wrapped_key_text, std::move(*body), &package)) return false;
  std::string out;
  if (!FrameSocketRequest(package, &out)) return false;
  *frame = std::move(out);
  return true;
}
