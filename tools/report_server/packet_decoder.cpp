/*
 * Decodes a request frame in layers: DecodeRequestFrame checks the length bytes and CR LF, reads
 * the header pairs and the encrypted body from the payload fields, unwraps the session key from
 * the kes_key header with the private key, then decrypts and gunzips the body.
 * DecodeRequestPackage reads the resulting clear text: version, app key, SDK version, the event
 * list and an optional platform. Require throws when a needed tag is absent, so every failure
 * carries its reason.
 */
#include "tools/report_server/packet_decoder.h"

#include "tools/report_server/server_crypto.h"
#include "tools/report_server/tag_tree.h"

namespace report_server {
namespace {

// Upper bound of 16 MiB on the gunzipped size.
constexpr std::size_t kMaxClearText = 16u << 20;

// The first matching key wins; an absent key and an empty value both give an empty string.
std::string Lookup(const Pairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return v;
  return {};
}

DecodedEvent DecodeEvent(const Field& element) {
  // Each list element must be a struct (type 10) at tag 0; the code (tag 3) and time (tag 7) are
  // required, the params (tag 5) are not.
  if (element.type != 10 || element.tag != 0) throw DecodeError("event list element is no struct at tag 0");
  DecodedEvent e;
  e.event_code = TextOf(Require(element.children, 3));
  e.time_ms = IntegerOf(Require(element.children, 7));
  if (const Field* params = Find(element.children, 5)) e.params = PairsOf(*params);
  return e;
}

}  // namespace

std::string DecodedEvent::Param(std::string_view key) const { return Lookup(params, key); }

std::string DecodedPacket::Header(std::string_view key) const { return Lookup(header, key); }

DecodedPacket DecodeRequestPackage(std::string_view clear_text) {
  const Fields fields = DecodeFields(clear_text);
  DecodedPacket p;
  p.request_version = IntegerOf(Require(fields, 0));
  p.app_key = TextOf(Require(fields, 1));
  p.sdk_version = TextOf(Require(fields, 3));
  const Field& events = Require(fields, 4);
  if (events.type != 9) throw DecodeError("tag 4 is no list");
  for (const Field& element : events.children) p.events.push_back(DecodeEvent(element));
  if (const Field* platform = Find(fields, 10)) p.platform = TextOf(*platform);
  return p;
}

DecodedPacket DecodeRequestFrame(std::string_view frame, std::string_view private_pem) {
  if (frame.size() < 4) throw DecodeError("frame shorter than 4 bytes");
  // The big-endian length counts the whole frame, its two length bytes and CR LF included: a
  // 10-byte payload gives 14, written as 0x00 0x0E, so a frame is at most 65535 bytes.
  const std::size_t length = (static_cast<std::uint8_t>(frame[0]) << 8) | static_cast<std::uint8_t>(frame[1]);
  if (length != frame.size()) {
    throw DecodeError("frame length " + std::to_string(length) + " but " + std::to_string(frame.size()) + " bytes");
  }
  if (frame.substr(frame.size() - 2) != "\r\n") throw DecodeError("frame does not end in CR LF");
  // The payload is what lies between the length bytes and the CR LF.
  const Fields payload = DecodeFields(frame.substr(2, frame.size() - 4));
  const Pairs header = PairsOf(Require(payload, 0));
  const std::string& body = ByteListOf(Require(payload, 1));
  const std::string wrapped = Lookup(header, "kes_key");
  if (wrapped.empty()) throw DecodeError("no kes_key in the header");
  const std::string key = UnwrapSessionKey(private_pem, wrapped);
  DecodedPacket p = DecodeRequestPackage(Gunzip(AesCbcDecrypt(key, body), kMaxClearText));
  // The outer header and the unwrapped key are attached after the package is decoded, so a reply
  // can be built under the same session key.
  p.header = header;
  p.session_key = key;
  return p;
}

}  // namespace report_server
