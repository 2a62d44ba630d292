// The tagged codec's reader on arbitrary bytes: every record reader, the
// struct reader, the containers kept encoded, and skipping to the end.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestor_sdk/src/report/codec/tag_input_stream.h"
#include "kestor_sdk/src/report/packet/event_record.h"
#include "kestor_sdk/src/report/packet/request_records.h"
#include "kestor_sdk/src/report/packet/response_records.h"

namespace {

// Reads the whole buffer as one bare record with its own Read; the result is dropped, since only a
// crash counts.
template <typename Record>
void ReadBare(std::string_view bytes) {
  TagInputStream is;
  // Bytes the stream will not take end the attempt.
  if (TagInputSetBuffer(&is, bytes) != kTagOk) return;
  Record record;
  (void)Read(&record, &is);
}

// Reads the same bytes as a struct: TagReadStruct calls Read on the inner stream it passes in.
template <typename Record>
void ReadStruct(std::string_view bytes) {
  TagInputStream is;
  if (TagInputSetBuffer(&is, bytes) != kTagOk) return;
  Record record;
  (void)TagReadStruct(&is, [&](TagInputStream* inner) { return Read(&record, inner); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ReadBare<common::RequestPackage>(bytes);
  ReadBare<common::SocketRequestPackage>(bytes);
  ReadBare<common::SocketResponsePackage>(bytes);
  ReadBare<common::ResponseEnvelope>(bytes);
  ReadStruct<event::EventRecord>(bytes);
  ReadStruct<common::ResponsePackage>(bytes);

  // One stream serves the three container calls, each starting where the last stopped: the map at
  // tag 0, the list at tag 1, then a skip toward tag 255.
  TagInputStream is;
  if (TagInputSetBuffer(&is, bytes) != kTagOk) return 0;
  TagMap map = TagMapCreate("string");
  TagBlobList list = TagBlobListCreate("string");
  (void)TagReadEncodedMap(&is, &map, 0, false);
  (void)TagReadEncodedList(&is, &list, 1, false);
  (void)TagSkipToTag(&is, 255);
  return 0;
}
