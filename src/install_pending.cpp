// What the install engine and the headless install call in parts that are not
// built yet (the toast). Each records "not built yet: <name>" in the
// machine's calls log.
#include <string>

#include "platform/trace.h"
#include "reporting/report_events.h"
#include "src/toast/system_toast.h"

namespace {
void NotBuiltYet(const std::string& what) { platform::RecordCall("not built yet: " + what); }
}  // namespace

namespace system_toast {
void ShowToast(const std::u16string&, const std::u16string&) { NotBuiltYet("system_toast::ShowToast"); }
}  // namespace system_toast

