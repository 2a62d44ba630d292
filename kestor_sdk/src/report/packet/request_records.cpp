/*
 * Implements Init, Destroy, Write and Read for the request package and the socket request package.
 * Write emits each record's tags in ascending order and returns the first codec error. Read takes
 * the tags in the same order.
 */
#include "kestor_sdk/src/report/packet/request_records.h"

#include "kestor_sdk/src/report/packet/record_lifecycle.h"

namespace common {

void Init(RequestPackage* record) { ResetRecord(record); }

void Destroy(RequestPackage* record) { ReleaseRecord(record); }

int Write(const RequestPackage& r, TagOutputStream* os) {
  if (int rc = TagWriteInt32(os, r.version, 0); rc != kTagOk) return rc;
  if (int rc = TagWriteString(os, r.app_key, 1); rc != kTagOk) return rc;
  if (int rc = TagWriteString(os, r.string2, 2); rc != kTagOk) return rc;
  if (int rc = TagWriteString(os, r.sdk_version, 3); rc != kTagOk) return rc;
  // The events are already-encoded structs, written as they stand.
  if (int rc = TagWriteEncodedList(os, r.events, 4); rc != kTagOk) return rc;
  if (int rc = TagWriteString(os, r.string5, 5); rc != kTagOk) return rc;
  if (int rc = TagWriteStringMap(os, r.map6, 6); rc != kTagOk) return rc;
  if (int rc = TagWriteString(os, r.string7, 7); rc != kTagOk) return rc;
  if (int rc = TagWriteString(os, r.string8, 8); rc != kTagOk) return rc;
  if (int rc = TagWriteString(os, r.string9, 9); rc != kTagOk) return rc;
  return TagWriteString(os, r.platform, 10);
}

// A null record gives kTagBadArgument. Tags 0 to 4 are required and tags 5 to 10 may be absent,
// though Write always emits all of them. map6 is read kept encoded.
int Read(RequestPackage* r, TagInputStream* is) {
  if (r == nullptr) return kTagBadArgument;
  if (int rc = TagReadInt32(is, &r->version, 0, true); rc != kTagOk) return rc;
  if (int rc = TagReadString(is, &r->app_key, 1, true); rc != kTagOk) return rc;
  if (int rc = TagReadString(is, &r->string2, 2, true); rc != kTagOk) return rc;
  if (int rc = TagReadString(is, &r->sdk_version, 3, true); rc != kTagOk) return rc;
  if (int rc = TagReadEncodedList(is, &r->events, 4, true); rc != kTagOk) return rc;
  if (int rc = TagReadString(is, &r->string5, 5, false); rc != kTagOk) return rc;
  if (int rc = TagReadEncodedMap(is, &r->map6, 6, false); rc != kTagOk) return rc;
  if (int rc = TagReadString(is, &r->string7, 7, false); rc != kTagOk) return rc;
  if (int rc = TagReadString(is, &r->string8, 8, false); rc != kTagOk) return rc;
  if (int rc = TagReadString(is, &r->string9, 9, false); rc != kTagOk) return rc;
  return TagReadString(is, &r->platform, 10, false);
}

void Init(SocketRequestPackage* record) { ResetRecord(record); }

void Destroy(SocketRequestPackage* record) { ReleaseRecord(record); }

int Write(const SocketRequestPackage& r, TagOutputStream* os) {
  if (int rc = TagWriteStringMap(os, r.header, 0); rc != kTagOk) return rc;
  // The encrypted body goes out as a byte list at tag 1.
  return TagWriteSimpleList(os, r.body, 1);
}

// Both tags are required; the header map is read kept encoded, not decoded.
int Read(SocketRequestPackage* r, TagInputStream* is) {
  if (r == nullptr) return kTagBadArgument;
  if (int rc = TagReadEncodedMap(is, &r->header, 0, true); rc != kTagOk) return rc;
  return TagReadSimpleList(is, &r->body, 1, true);
}

}  // namespace common
