// One analytics event as a record of the tagged encoding. Fields are named by
// what the packet puts there; the ones it always leaves at their defaults are
// named by tag.
#pragma once
#include <cstdint>
#include <string>

#include "kestor_sdk/src/report/codec/tag_containers.h"
#include "kestor_sdk/src/report/codec/tag_input_stream.h"
#include "kestor_sdk/src/report/codec/tag_output_stream.h"

namespace event {

inline constexpr char kEventRecordTypeName[] = "event.EventRecord";

struct EventRecord {
  std::string string0;                 // tag 0
  std::string string1;                 // tag 1
  std::string string2;                 // tag 2
  std::string event_code;              // tag 3, required
  std::int32_t int4 = 0;               // tag 4
  TagMap params = TagMapCreate("string");  // tag 5: key to escaped value
  std::string bytes6;                  // tag 6, written, never read
  std::int64_t time_ms = 0;            // tag 7, required: whole seconds since 1970 (UTC) x 1000
  bool flag8 = true;                   // tag 8
  std::int16_t short9 = 1;             // tag 9
  std::string string10;                // tag 10
};

void Init(EventRecord* record);
void Destroy(EventRecord* record);
int Write(const EventRecord& record, TagOutputStream* os);
// The params map is read kept encoded: keys and values with their heads.
int Read(EventRecord* record, TagInputStream* is);

}  // namespace event
