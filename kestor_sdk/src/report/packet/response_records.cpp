/*
 * Encodes and decodes the three reply records. The socket response package and the response
 * package are plain field runs. The response envelope instead has a 4-byte big-endian length
 * before its field run, and its tag 7 is a byte list holding a further field run with the entries
 * map. Write builds that inner run first so its bytes can go in at tag 7, and Read decodes it into
 * `entries` after the outer fields.
 */
#include "kestor_sdk/src/report/packet/response_records.h"

#include <limits>

#include "kestor_sdk/src/report/packet/record_lifecycle.h"

namespace common {

void Init(SocketResponsePackage* record) { ResetRecord(record); }

void Destroy(SocketResponsePackage* record) { ReleaseRecord(record); }

int Write(const SocketResponsePackage& r, TagOutputStream* os) {
  if (int rc = TagWriteInt32(os, r.int0, 0); rc != kTagOk) return rc;
  if (int rc = TagWriteStringMap(os, r.map1, 1); rc != kTagOk) return rc;
  if (int rc = TagWriteSimpleList(os, r.body, 2); rc != kTagOk) return rc;
  // An empty string3 is left out, and Read treats tag 3 as optional.
  if (r.string3.empty()) return kTagOk;
  return TagWriteString(os, r.string3, 3);
}

int Read(SocketResponsePackage* r, TagInputStream* is) {
  if (r == nullptr) return kTagBadArgument;
  if (int rc = TagReadInt32(is, &r->int0, 0, true); rc != kTagOk) return rc;
  if (int rc = TagReadEncodedMap(is, &r->map1, 1, true); rc != kTagOk) return rc;
  if (int rc = TagReadSimpleList(is, &r->body, 2, true); rc != kTagOk) return rc;
  return TagReadString(is, &r->string3, 3, false);
}

void Init(ResponseEnvelope* record) { ResetRecord(record); }

void Destroy(ResponseEnvelope* record) { ReleaseRecord(record); }

namespace {

// The field run of tag 7: the entries as a map at tag 0, string keys to byte lists.
int WriteEntries(const TagMap& entries, TagOutputStream* os) {
  // The count is written as an int32, so a count above INT32_MAX is refused before anything is
  // written.
  const std::uint32_t count = TagMapSize(entries);
  if (count > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return kTagBadArgument;
  // A map head at tag 0 and its count, then each key at tag 0 and its value as a byte list at tag
  // 1.
  if (int rc = TagWriteHead(os, kTagMap, 0); rc != kTagOk) return rc;
  if (int rc = TagWriteInt32(os, static_cast<std::int32_t>(count), 0); rc != kTagOk) return rc;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (int rc = TagWriteString(os, TagBlobListAt(entries.keys, i), 0); rc != kTagOk) return rc;
    if (int rc = TagWriteSimpleList(os, TagBlobListAt(entries.values, i), 1); rc != kTagOk) return rc;
  }
  return kTagOk;
}

}  // namespace

int Write(const ResponseEnvelope& r, TagOutputStream* os) {
  if (os == nullptr) return kTagBadArgument;
  // Both runs go into separate streams first so that the field run's total length is known for the
  // prefix.
  TagOutputStream entries;
  if (int rc = WriteEntries(r.entries, &entries); rc != kTagOk) return rc;
  TagOutputStream fields;
  if (int rc = TagWriteInt16(&fields, r.int1, 1); rc != kTagOk) return rc;
  if (int rc = TagWriteInt8(&fields, r.int2, 2); rc != kTagOk) return rc;
  if (int rc = TagWriteInt32(&fields, r.int3, 3); rc != kTagOk) return rc;
  if (int rc = TagWriteInt32(&fields, r.int4, 4); rc != kTagOk) return rc;
  if (int rc = TagWriteString(&fields, r.string5, 5); rc != kTagOk) return rc;
  if (int rc = TagWriteString(&fields, r.string6, 6); rc != kTagOk) return rc;
  if (int rc = TagWriteSimpleList(&fields, TagOutputData(entries), 7); rc != kTagOk) return rc;
  if (int rc = TagWriteInt32(&fields, r.int8, 8); rc != kTagOk) return rc;
  if (int rc = TagWriteStringMap(&fields, r.map9, 9); rc != kTagOk) return rc;
  if (int rc = TagWriteStringMap(&fields, r.map10, 10); rc != kTagOk) return rc;
  const std::uint32_t n = TagOutputLength(fields);
  // Example: a 300-byte field run gives prefix bytes 00 00 01 2C.
  const unsigned char length[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                   static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
  if (int rc = TagWriteRaw(os, length, sizeof length); rc != kTagOk) return rc;
  return TagWriteRaw(os, TagOutputData(fields).data(), n);
}

int Read(ResponseEnvelope* r, TagInputStream* is) {
  if (r == nullptr) return kTagBadArgument;
  unsigned char length[4];
  if (int rc = TagReadRaw(is, length, sizeof length); rc != kTagOk) return rc;
  // The length is kept but never compared with what follows.
  r->length = (std::uint32_t{length[0]} << 24) | (std::uint32_t{length[1]} << 16) | (std::uint32_t{length[2]} << 8) |
              length[3];
  // Tags 1, 4, 5, 6 and 7 are required; tags 2, 3, 8, 9 and 10 may be absent.
  if (int rc = TagReadInt16(is, &r->int1, 1, true); rc != kTagOk) return rc;
  if (int rc = TagReadInt8(is, &r->int2, 2, false); rc != kTagOk) return rc;
  if (int rc = TagReadInt32(is, &r->int3, 3, false); rc != kTagOk) return rc;
  if (int rc = TagReadInt32(is, &r->int4, 4, true); rc != kTagOk) return rc;
  if (int rc = TagReadString(is, &r->string5, 5, true); rc != kTagOk) return rc;
  if (int rc = TagReadString(is, &r->string6, 6, true); rc != kTagOk) return rc;
  if (int rc = TagReadSimpleList(is, &r->body7, 7, true); rc != kTagOk) return rc;
  if (int rc = TagReadInt32(is, &r->int8, 8, false); rc != kTagOk) return rc;
  if (int rc = TagReadEncodedMap(is, &r->map9, 9, false); rc != kTagOk) return rc;
  if (int rc = TagReadEncodedMap(is, &r->map10, 10, false); rc != kTagOk) return rc;
  TagInputStream inner;
  if (int rc = TagInputSetBuffer(&inner, r->body7); rc != kTagOk) return rc;
  // entries is reset to an empty map before decoding, so nothing from an earlier read remains. Its
  // map at tag 0 is not required, so a tag 7 without one gives no entries.
  r->entries = TagMapCreate("char");
  return TagReadBytesMap(&inner, &r->entries, 0, false);
}

void Init(ResponsePackage* record) { ResetRecord(record); }

void Destroy(ResponsePackage* record) { ReleaseRecord(record); }

int Write(const ResponsePackage& r, TagOutputStream* os) {
  if (int rc = TagWriteInt32(os, r.result, 0); rc != kTagOk) return rc;
  if (int rc = TagWriteString(os, r.string1, 1); rc != kTagOk) return rc;
  if (int rc = TagWriteInt64(os, r.int2, 2); rc != kTagOk) return rc;
  return TagWriteString(os, r.string3, 3);
}

int Read(ResponsePackage* r, TagInputStream* is) {
  if (r == nullptr) return kTagBadArgument;
  // All four fields are required; the first failure returns its code, and the fields before it
  // keep their new values.
  if (int rc = TagReadInt32(is, &r->result, 0, true); rc != kTagOk) return rc;
  if (int rc = TagReadString(is, &r->string1, 1, true); rc != kTagOk) return rc;
  if (int rc = TagReadInt64(is, &r->int2, 2, true); rc != kTagOk) return rc;
  return TagReadString(is, &r->string3, 3, true);
}

}  // namespace common
