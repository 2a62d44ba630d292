/*
 * Implements Init, Destroy, Write and Read for EventRecord, the single analytics event that
 * BuildRequestPackage encodes. Write emits tags 0 to 10 in ascending order and stops at the first
 * codec error, returning its code. Read follows the same order but skips tag 6, and it requires
 * only tags 3 and 7.
 */
#include "kestor_sdk/src/report/packet/event_record.h"

#include "kestor_sdk/src/report/packet/record_lifecycle.h"

namespace event {

void Init(EventRecord* record) { ResetRecord(record); }

void Destroy(EventRecord* record) { ReleaseRecord(record); }

int Write(const EventRecord& r, TagOutputStream* os) {
  // Each field is written only when the one before it succeeded, so a failure leaves the stream
  // holding only the tags before the failing one.
  if (int rc = TagWriteString(os, r.string0, 0); rc != kTagOk) return rc;
  if (int rc = TagWriteString(os, r.string1, 1); rc != kTagOk) return rc;
  if (int rc = TagWriteString(os, r.string2, 2); rc != kTagOk) return rc;
  if (int rc = TagWriteString(os, r.event_code, 3); rc != kTagOk) return rc;
  if (int rc = TagWriteInt32(os, r.int4, 4); rc != kTagOk) return rc;
  if (int rc = TagWriteStringMap(os, r.params, 5); rc != kTagOk) return rc;
  if (int rc = TagWriteSimpleList(os, r.bytes6, 6); rc != kTagOk) return rc;
  if (int rc = TagWriteInt64(os, r.time_ms, 7); rc != kTagOk) return rc;
  if (int rc = TagWriteInt8(os, r.flag8 ? 1 : 0, 8); rc != kTagOk) return rc;
  if (int rc = TagWriteInt16(os, r.short9, 9); rc != kTagOk) return rc;
  return TagWriteString(os, r.string10, 10);
}

// A null record gives kTagBadArgument. Fields read before a failing tag keep the values already
// read; nothing is reset.
int Read(EventRecord* r, TagInputStream* is) {
  if (r == nullptr) return kTagBadArgument;
  if (int rc = TagReadString(is, &r->string0, 0, false); rc != kTagOk) return rc;
  if (int rc = TagReadString(is, &r->string1, 1, false); rc != kTagOk) return rc;
  if (int rc = TagReadString(is, &r->string2, 2, false); rc != kTagOk) return rc;
  if (int rc = TagReadString(is, &r->event_code, 3, true); rc != kTagOk) return rc;
  if (int rc = TagReadInt32(is, &r->int4, 4, false); rc != kTagOk) return rc;
  if (int rc = TagReadEncodedMap(is, &r->params, 5, false); rc != kTagOk) return rc;
  if (int rc = TagReadInt64(is, &r->time_ms, 7, true); rc != kTagOk) return rc;
  // The byte is seeded with the current flag, so the flag keeps its value if the reader leaves the
  // byte untouched; any nonzero byte reads as true.
  std::int8_t flag = r->flag8 ? 1 : 0;
  if (int rc = TagReadInt8(is, &flag, 8, false); rc != kTagOk) return rc;
  r->flag8 = flag != 0;
  if (int rc = TagReadInt16(is, &r->short9, 9, false); rc != kTagOk) return rc;
  return TagReadString(is, &r->string10, 10, false);
}

}  // namespace event
