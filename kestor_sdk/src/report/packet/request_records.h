// The records a request travels in: the request package (the packet's clear
// text, holding the event) and the socket request package (the framed payload,
// holding the header map and the encrypted request package).
#pragma once
#include <cstdint>
#include <string>

#include "kestor_sdk/src/report/codec/tag_containers.h"
#include "kestor_sdk/src/report/codec/tag_input_stream.h"
#include "kestor_sdk/src/report/codec/tag_output_stream.h"
#include "kestor_sdk/src/report/packet/event_record.h"

namespace common {

inline constexpr char kRequestPackageTypeName[] = "common.RequestPackage";
inline constexpr char kSocketRequestPackageTypeName[] = "common.SocketRequestPackage";

// Written as a bare field run.
struct RequestPackage {
  std::int32_t version = 0;                                     // tag 0, required
  std::string app_key;                                          // tag 1, required
  std::string string2;                                          // tag 2, required
  std::string sdk_version;                                      // tag 3, required
  TagBlobList events = TagBlobListCreate(event::kEventRecordTypeName);  // tag 4, required: encoded structs
  std::string string5;                                          // tag 5
  TagMap map6 = TagMapCreate("string");                         // tag 6
  std::string string7;                                          // tag 7
  std::string string8;                                          // tag 8
  std::string string9;                                          // tag 9
  std::string platform;                                         // tag 10
};

void Init(RequestPackage* record);
void Destroy(RequestPackage* record);
int Write(const RequestPackage& record, TagOutputStream* os);
int Read(RequestPackage* record, TagInputStream* is);

// Written as a bare field run; the payload of a request frame.
struct SocketRequestPackage {
  TagMap header = TagMapCreate("string");  // tag 0, required; kept in insertion order
  std::string body;                        // tag 1, required: the encrypted request package
};

void Init(SocketRequestPackage* record);
void Destroy(SocketRequestPackage* record);
int Write(const SocketRequestPackage& record, TagOutputStream* os);
// The header map is read kept encoded.
int Read(SocketRequestPackage* record, TagInputStream* is);

}  // namespace common
