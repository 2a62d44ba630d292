// The services of boot/services.h that are not built yet. Each records that it
// was asked for, so a run shows what it skipped.
#include "platform/trace.h"
#include "src/boot/services.h"

namespace boot {
namespace {
void NotBuiltYet(const std::string& name) { platform::RecordCall("not built yet: " + name); }
}  // namespace

void StopTransport() { NotBuiltYet("TransportMgr::Stop"); }

}  // namespace boot
