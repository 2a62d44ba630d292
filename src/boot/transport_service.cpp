// Shut-down's stop of the analytics transport: drains what it can within the
// SDK's stop wait and keeps the rest in the request store.
#include "kestor_sdk/src/report/transport_mgr.h"
#include "src/boot/services.h"

namespace boot {

void StopTransport() { TransportMgr::Instance().Stop(); }

}  // namespace boot
