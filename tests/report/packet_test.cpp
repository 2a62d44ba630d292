// The analytics packet: the byte vectors of the event record, the request
// package, the header map and the frame; value escaping; reply parsing.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "kestor_sdk/src/report/crypto/body_cipher.h"
#include "kestor_sdk/src/report/crypto/transport_key.h"
#include "kestor_sdk/src/report/packet/make_packet.h"
#include "kestor_sdk/src/report/packet/parse_response.h"
#include "tests/report/hex.h"
#include "tools/report_server/packet_decoder.h"
#include "tools/report_server/reply_builder.h"
#include "tools/report_server/server_crypto.h"
#include "tools/report_server/tag_tree.h"

namespace {

using report_test::Hex;
using report_test::ToHex;

// Checks the analytics packet layer by layer: the request package of one event, value escaping and
// its truncation, the header map and the length-prefixed frame, the frame size limit, and reply
// parsing. Packets are decoded with the test server's decoder and crypto, so each layer is read by
// code other than the code that wrote it. Frame builds the expected framing by hand, and
// ReplyAround and ResultOf wrap a reply envelope and run it back through both client parsers under
// kSessionKey.
constexpr char kAppKey[] = "K1J9M8K0H5H6F7Z8";
constexpr char kSessionKey[] = "0123456789ABCDEF";
// The expected event record for code e at the timestamp used in the request-package test.
const std::string kEventStruct =
    "0A 06 00 16 00 26 00 36 01 65 4C 58 0C 6D 00 0C 73 00 00 01 8B CF E5 68 00 80 01 90 01 A6 00 0B";

// Fills the destination with 0x7F so untouched bytes stand out, then returns the n bytes written.
// For a non-empty value, byte n must be the terminating NUL.
std::string Escape(const std::string& value, std::size_t capacity) {
  std::string out(capacity, '\x7F');
  const std::size_t n = EscapeParamValue(value.data(), static_cast<std::int64_t>(value.size()), out.data(), capacity);
  if (!value.empty()) {
    EXPECT_EQ(out[n], '\0');  // an empty value writes nothing at all
  }
  return out.substr(0, n);
}

std::string Frame(const std::string& payload) {
  const std::size_t total = payload.size() + 4;
  // The big-endian length counts its own two bytes and the trailing CR LF; for example, a 5-byte
  // payload gives a total of 9, written as 00 09.
  return std::string{static_cast<char>(total >> 8), static_cast<char>(total & 0xFF)} + payload + "\r\n";
}

TEST(PacketTest, RequestPackageOfAOneLetterEventIsByteExact) {
  std::string clear;
  // The timestamp is in seconds. The package carries the 16-byte app key at tag 1, a version text
  // at tag 3, a one-element event list at tag 4, and a three-byte text at tag 10.
  ASSERT_TRUE(BuildRequestPackage(kAppKey, "e", {}, 1700000000, &clear));
  const std::string expected = "00 02 16 10 '" + std::string(kAppKey) + "' 26 00 36 07 '1.1.2.1' 49 00 01 " +
                               kEventStruct + " 56 00 68 0C 76 00 86 00 96 00 A6 03 77 69 6E";
  EXPECT_EQ(ToHex(clear), ToHex(Hex(expected)));
}

TEST(PacketTest, ParameterValuesAreEscapedAndKeysTravelUnchanged) {
  const std::pair<std::string, std::string> escapes[] = {
      {"a=b&c", "a%3Db%26c"}, {"x\r\ny", "x  y"}, {"1+1|2", "1%2B1%7C2"}, {"plain", "plain"}, {"", ""},
  };
  // A capacity of three times the input plus one fits every byte escaped as three characters, plus
  // the NUL.
  for (const auto& [in, out] : escapes) EXPECT_EQ(Escape(in, 3 * in.size() + 1), out) << in;
  // A short destination ends the output before an escape that would not fit.
  EXPECT_EQ(Escape("ab&c", 4), "ab");
  // With capacity 4 there is room for one %26 and its NUL, but not for a second escape.
  EXPECT_EQ(Escape("&&", 4), "%26");
  char dst[4] = {'x', 'x', 'x', 'x'};
  // A null source or a zero length writes nothing, not even a terminator.
  EXPECT_EQ(EscapeParamValue(nullptr, 3, dst, 4), 0u);
  EXPECT_EQ(EscapeParamValue("abc", 0, dst, 4), 0u);
  EXPECT_EQ(dst[0], 'x');  // nothing written

  std::string clear;
  ASSERT_TRUE(BuildRequestPackage(kAppKey, "click", {{"k=1", "a=b&c"}, {"b", "x\r\ny"}, {"cut", "ab\0cd"}}, 1,
                                  &clear));
  const report_server::DecodedPacket p = report_server::DecodeRequestPackage(clear);
  ASSERT_EQ(p.events.size(), 1u);
  const report_server::Pairs expected = {{"b", "x  y"}, {"cut", "ab"}, {"k=1", "a%3Db%26c"}};
  EXPECT_EQ(p.events[0].params, expected);  // ascending keys; a value ends at its first NUL
  // A time of 1 second comes back as 1000 milliseconds.
  EXPECT_EQ(p.events[0].time_ms, 1000);
}

TEST(PacketTest, HeaderMapAndFrameAreByteExact) {
  const std::string wrapped(172, 'W');
  common::SocketRequestPackage package;
  ASSERT_TRUE(BuildSocketRequest(wrapped, "0123456789abcdef", &package));
  std::string frame;
  ASSERT_TRUE(FrameSocketRequest(package, &frame));
  // The wrapped key is a 172-byte value with the one-byte length AC, and the seven-pair map comes
  // to 289 bytes.
  const std::string header = Hex("08 00 07 06 0C 'sdk_platform' 16 01 '2' 06 09 'encr_type' 16 07 'rsapost' "
                                 "06 07 'version' 16 02 'v2' 06 03 'cmd' 16 0A 'request_v2' 06 07 'kes_key' 16 AC") +
                             wrapped + Hex("06 0B 'rix_version' 16 03 '3.0' 06 0D 'TYPE_COMPRESS' 16 01 '2'");
  EXPECT_EQ(header.size(), 289u);
  const std::string payload = header + Hex("1D 00 00 10 '0123456789abcdef'");
  EXPECT_EQ(ToHex(frame), ToHex(Frame(payload)));
  EXPECT_EQ(frame.substr(0, 2), Hex("01 39"));  // 289 + 20 + 4 bytes
}

TEST(PacketTest, APayloadTooLargeForTheFrameLengthIsRefused) {
  common::SocketRequestPackage package;
  std::string frame = "untouched";
  // The header map and byte-list heads take 289 + 7 bytes.
  ASSERT_TRUE(BuildSocketRequest(std::string(172, 'W'), std::string(kMaxFramePayload - 296, 'b'), &package));
  ASSERT_TRUE(FrameSocketRequest(package, &frame));
  // A body of kMaxFramePayload - 296 bytes fills the frame to exactly 0xFFFF bytes, the most that
  // the two-byte length can state.
  EXPECT_EQ(frame.size(), 0xFFFFu);
  EXPECT_EQ(frame.substr(0, 2), Hex("FF FF"));
  ASSERT_TRUE(BuildSocketRequest(std::string(172, 'W'), std::string(kMaxFramePayload - 295, 'b'), &package));
  frame = "untouched";
  // One body byte more no longer fits the length field, so framing fails and leaves the output as
  // it was.
  EXPECT_FALSE(FrameSocketRequest(package, &frame));
  EXPECT_EQ(frame, "untouched");

  // Random letters stay above 64 KiB after gzip.
  std::mt19937 rng(5);
  std::string noise(150000, '\0');
  for (auto& c : noise) c = static_cast<char>('a' + rng() % 26);
  const PacketParams huge{{"noise", noise}};
  frame = "untouched";
  // Even after gzip, the random letters leave a body too large for one frame, so MakePacket fails
  // and writes nothing.
  EXPECT_FALSE(MakePacket("event", huge, &frame));
  EXPECT_EQ(frame, "untouched");
}

TEST(PacketTest, MakePacketCarriesTheSessionKeyAndRefusesAnEmptyEventCode) {
  std::string frame;
  // An empty event code is refused before anything is written.
  EXPECT_FALSE(MakePacket("", {{"a", "b"}}, &frame));
  EXPECT_TRUE(frame.empty());

  ASSERT_TRUE(MakePacket("launch", {{"log_id", "L-1"}, {"seq", "0"}}, &frame));
  ASSERT_GT(frame.size(), 4u);
  // The leading big-endian length equals the frame's full size, including the two length bytes and
  // the trailing CR LF.
  EXPECT_EQ(static_cast<std::size_t>((static_cast<unsigned char>(frame[0]) << 8) | static_cast<unsigned char>(frame[1])),
            frame.size());
  EXPECT_EQ(frame.substr(frame.size() - 2), "\r\n");
  // Without the length bytes and the CR LF, what remains is the tagged payload: the header map at
  // tag 0 and the encrypted body at tag 1.
  const report_server::Fields payload = report_server::DecodeFields(frame.substr(2, frame.size() - 4));
  const report_server::Pairs header = report_server::PairsOf(report_server::Require(payload, 0));
  ASSERT_EQ(header.size(), 7u);
  EXPECT_EQ(header[4].first, "kes_key");
  EXPECT_EQ(header[4].second, TransportKey().wrapped_key_text);
  // The body opens with the session key alone (IV = key), through OpenSSL.
  const std::string& body = report_server::ByteListOf(report_server::Require(payload, 1));
  const std::string clear =
      report_server::Gunzip(report_server::AesCbcDecrypt(TransportKey().key_text, body), 1 << 20);
  const report_server::DecodedPacket p = report_server::DecodeRequestPackage(clear);
  ASSERT_EQ(p.events.size(), 1u);
  EXPECT_EQ(p.events[0].event_code, "launch");
  EXPECT_EQ(p.events[0].Param("log_id"), "L-1");
  // The event time is whole seconds expressed in milliseconds.
  EXPECT_EQ(p.events[0].time_ms % 1000, 0);
}

// A reply frame around the given clear envelope, encrypted under kSessionKey.
std::string ReplyAround(const std::string& envelope) {
  // Lays out a reply the way the parsers expect it: an integer at tag 0, a header map at tag 1,
  // and at tag 2 the gzipped envelope encrypted under kSessionKey.
  report_server::FieldWriter w;
  w.Integer(0, 0);
  w.Map(1, {{"k", "v"}}, false);
  w.ByteList(2, report_server::AesCbcEncrypt(kSessionKey, report_server::Gzip(envelope)));
  return Frame(w.bytes());
}

// A failure in either parser gives nullopt, so callers can test for any decode failure at once.
std::optional<std::int32_t> ResultOf(const std::string& reply) {
  const auto socket = ParseSocketResponse(reply.data(), reply.size());
  if (!socket) return std::nullopt;
  const auto response = ParseResponsePackage(socket->body, kSessionKey);
  if (!response) return std::nullopt;
  return response->result;
}

TEST(ReplyTest, ResultCodesComeThroughTheWholeChain) {
  // The codes include a negative one and 70000, which needs a 32-bit field.
  for (std::int32_t code : {0, 1, -1, 70000}) {
    EXPECT_EQ(ResultOf(report_server::BuildReplyFrame(code, kSessionKey)), code);
  }
  // The program's own writers give the same result.
  common::ResponsePackage detail;
  detail.result = -1;
  TagOutputStream detail_stream;
  // The response struct is written by the program's writer and stored under the detail key, and
  // the envelope is then written around it.
  ASSERT_EQ(TagWriteStruct(&detail_stream, [&](TagOutputStream* os) { return common::Write(detail, os); }), kTagOk);
  common::ResponseEnvelope envelope;
  ASSERT_EQ(TagMapAppend(&envelope.entries, "detail", TagOutputData(detail_stream)), kTagOk);
  TagOutputStream envelope_stream;
  ASSERT_EQ(common::Write(envelope, &envelope_stream), kTagOk);
  EXPECT_EQ(ResultOf(ReplyAround(std::string(TagOutputData(envelope_stream)))), -1);
  // Its length and its last two bytes are not checked.
  std::string loose = report_server::BuildReplyFrame(0, kSessionKey);
  // Zeroing the length and replacing the CR LF still parses to result 0.
  loose[0] = loose[1] = '\0';
  loose.replace(loose.size() - 2, 2, "xx");
  EXPECT_EQ(ResultOf(loose), 0);
}

TEST(ReplyTest, RepliesThatDoNotDecodeGiveNothing) {
  EXPECT_FALSE(ParseSocketResponse("", 0));
  EXPECT_FALSE(ParseSocketResponse("\x00\x03\r", 3));
  EXPECT_FALSE(ParseSocketResponse(nullptr, 10));
  const std::string without_body = Frame(Hex("0C 18 0C"));  // tags 0 and 1 only
  EXPECT_FALSE(ParseSocketResponse(without_body.data(), without_body.size()));
  // One byte over kMaxReplyBytes is refused, whatever the bytes hold.
  const std::string too_long(kMaxReplyBytes + 1, '\0');
  EXPECT_FALSE(ParseSocketResponse(too_long.data(), too_long.size()));

  // Builds a clear envelope: four leading bytes, fields at tags 1, 4, 5 and 6, and at tag 7 a byte
  // list holding a map with the detail entry.
  const auto envelope = [&](const std::string& detail) {
    report_server::FieldWriter entries;
    entries.Map(0, {{"detail", detail}}, true);
    report_server::FieldWriter w;
    w.Integer(1, 2);
    w.Integer(4, 0);
    w.Text(5, "");
    w.Text(6, "");
    w.ByteList(7, entries.bytes());
    return Hex("00 00 00 00") + w.bytes();
  };
  // The detail struct holds zero, an empty string, zero and an empty string at tags 0 to 3 and
  // gives result 0. The third case drops tags 2 and 3 and fails.
  EXPECT_EQ(ResultOf(ReplyAround(envelope(Hex("0A 0C 16 00 2C 36 00 0B")))), 0);
  EXPECT_FALSE(ResultOf(ReplyAround(envelope(Hex("16 00")))));           // no struct at tag 0
  EXPECT_FALSE(ResultOf(ReplyAround(envelope(Hex("0A 0C 16 00 0B")))));  // required fields missing
  EXPECT_FALSE(ResultOf(ReplyAround(Hex("00 00"))));                     // envelope under 4 bytes
  report_server::FieldWriter other;
  other.Integer(1, 2);
  other.Integer(4, 0);
  other.Text(5, "");
  other.Text(6, "");
  other.ByteList(7, "");  // no map at all: no "detail"
  EXPECT_FALSE(ResultOf(ReplyAround(Hex("00 00 00 00") + other.bytes())));
  // Another key, or bytes that are no cipher text of ours.
  const std::string reply = report_server::BuildReplyFrame(0, kSessionKey);
  const auto socket = ParseSocketResponse(reply.data(), reply.size());
  ASSERT_TRUE(socket);
  // The wrong key, or the body shifted by one byte, yields no response.
  EXPECT_FALSE(ParseResponsePackage(socket->body, "FEDCBA9876543210"));
  EXPECT_FALSE(ParseResponsePackage(socket->body.substr(1), kSessionKey));
}

}  // namespace
