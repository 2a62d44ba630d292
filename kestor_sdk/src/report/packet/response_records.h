// The records of the report server's reply: the socket response package (the
// reply frame's payload), the response envelope (its decrypted body) and the
// response package (the envelope's "detail" entry, holding the result code).
#pragma once
#include <cstdint>
#include <string>

#include "kestor_sdk/src/report/codec/tag_containers.h"
#include "kestor_sdk/src/report/codec/tag_input_stream.h"
#include "kestor_sdk/src/report/codec/tag_output_stream.h"

namespace common {

inline constexpr char kSocketResponsePackageTypeName[] = "common.SocketResponsePackage";
inline constexpr char kResponseEnvelopeTypeName[] = "ResponseEnvelope";
inline constexpr char kResponsePackageTypeName[] = "common.ResponsePackage";

// A bare field run.
struct SocketResponsePackage {
  std::int32_t int0 = 0;                    // tag 0, required
  TagMap map1 = TagMapCreate("string");     // tag 1, required, kept encoded
  std::string body;                         // tag 2, required: the encrypted reply body
  std::string string3;                      // tag 3, left out when empty
};

void Init(SocketResponsePackage* record);
void Destroy(SocketResponsePackage* record);
int Write(const SocketResponsePackage& record, TagOutputStream* os);
int Read(SocketResponsePackage* record, TagInputStream* is);

// A 4-byte big-endian length (kept, never checked), then a bare field run.
// Tag 7 holds a field run with, at tag 0, a map of string keys to byte lists:
// `entries`, whose "detail" carries the result.
struct ResponseEnvelope {
  std::uint32_t length = 0;
  std::int16_t int1 = 2;                    // tag 1, required
  std::int8_t int2 = 0;                     // tag 2
  std::int32_t int3 = 0;                    // tag 3
  std::int32_t int4 = 0;                    // tag 4, required
  std::string string5;                      // tag 5, required
  std::string string6;                      // tag 6, required
  std::string body7;                        // tag 7, required
  std::int32_t int8 = 0;                    // tag 8
  TagMap map9 = TagMapCreate("string");     // tag 9
  TagMap map10 = TagMapCreate("string");    // tag 10
  TagMap entries = TagMapCreate("char");    // decoded from tag 7
};

void Init(ResponseEnvelope* record);
void Destroy(ResponseEnvelope* record);
// Encodes `entries` into tag 7; the length is that of the field run.
int Write(const ResponseEnvelope& record, TagOutputStream* os);
int Read(ResponseEnvelope* record, TagInputStream* is);

// The fields of the struct that "detail" holds at tag 0.
struct ResponsePackage {
  std::int32_t result = 0;    // tag 0, required: -1 means the request failed
  std::string string1;        // tag 1, required
  std::int64_t int2 = 0;      // tag 2, required
  std::string string3;        // tag 3, required
};

void Init(ResponsePackage* record);
void Destroy(ResponsePackage* record);
int Write(const ResponsePackage& record, TagOutputStream* os);
int Read(ResponsePackage* record, TagInputStream* is);

}  // namespace common
