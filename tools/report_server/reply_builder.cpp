/*
 * Builds the reply in two layers. BuildResponseEnvelope writes a field run holding a map whose one
 * "detail" entry is a struct with the result, a status text, the current time in milliseconds and
 * an empty text, and prefixes it with its size as 4 big-endian bytes. BuildReplyFrame gzips that
 * envelope, encrypts it under the session key, puts it in the payload fields and frames it like a
 * request: two length bytes, payload, CR LF.
 */
#include "tools/report_server/reply_builder.h"

#include <chrono>

#include "tools/report_server/server_crypto.h"
#include "tools/report_server/tag_tree.h"

namespace report_server {

std::string BuildResponseEnvelope(std::int32_t result) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  FieldWriter detail_fields;
  detail_fields.Integer(0, result);
  // Only -1 is reported as "failed"; every other code reads "ok".
  detail_fields.Text(1, result == -1 ? "failed" : "ok");
  detail_fields.Integer(2, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  detail_fields.Text(3, "");
  FieldWriter detail;
  detail.Struct(detail_fields.bytes());
  FieldWriter entries;
  entries.Map(0, {{"detail", detail.bytes()}}, true);

  FieldWriter fields;
  fields.Integer(1, 2);
  fields.Integer(2, 0);
  fields.Integer(3, 0);
  fields.Integer(4, 0);
  fields.Text(5, "");
  fields.Text(6, "");
  fields.ByteList(7, entries.bytes());
  fields.Integer(8, 0);
  fields.Map(9, {}, false);
  fields.Map(10, {}, false);
  const std::string& run = fields.bytes();
  std::string envelope;
  for (int i = 3; i >= 0; --i) envelope += static_cast<char>(run.size() >> (8 * i));
  return envelope + run;
}

std::string BuildReplyFrame(std::int32_t result, std::string_view session_key) {
  FieldWriter payload;
  payload.Integer(0, 0);
  payload.Map(1, {}, false);
  payload.ByteList(2, AesCbcEncrypt(session_key, Gzip(BuildResponseEnvelope(result))));
  const std::string& p = payload.bytes();
  // The length counts the two length bytes and the CR LF: a 100-byte payload gives 104, written as
  // 0x00 0x68; bits above 16 are dropped.
  const std::size_t total = p.size() + 4;
  std::string frame;
  frame += static_cast<char>((total >> 8) & 0xFF);
  frame += static_cast<char>(total & 0xFF);
  return frame + p + "\r\n";
}

}  // namespace report_server
