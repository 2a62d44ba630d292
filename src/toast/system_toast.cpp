/*
 * Shows a two-line toast through the WinToast library. The kit is set up only once, on the first
 * ShowToast, and that outcome is kept in g_initialised for every later call, so a failed setup is
 * never retried. Each toast uses a handler that ignores all callbacks.
 */
#include "src/toast/system_toast.h"

#include <memory>
#include <mutex>

#include "common/log.h"
#include "platform/wintoast.h"

namespace system_toast {
namespace {

constexpr const char16_t* kAppName = u"墨岚云匣安装器";

std::once_flag g_init_once;
bool g_initialised = false;  // written once under g_init_once

void InitToast() {
  WinToastLib::WinToast* kit = WinToastLib::WinToast::instance();
  kit->setAppName(kAppName);
  // The application name also serves as the app user model id.
  kit->setAppUserModelId(kAppName);
  g_initialised = kit->initialize();
}

}  // namespace

void WinToastHandler::toastActivated() const {}
void WinToastHandler::toastActivated(int) const {}
void WinToastHandler::toastDismissed(DismissalReason) const {}
void WinToastHandler::toastFailed() const {}

void ShowToast(const std::u16string& title, const std::u16string& text) {
  // call_once blocks any concurrent first callers until InitToast ends, so each caller reads the
  // settled g_initialised.
  std::call_once(g_init_once, InitToast);
  if (!g_initialised) {
    Log("WinToast::initialize fail");
    return;
  }
  WinToastLib::WinToastTemplate toast(WinToastLib::WinToastTemplate::Type::kText02);
  toast.setTextField(title, WinToastLib::WinToastTemplate::TextField::kFirstLine);
  toast.setTextField(text, WinToastLib::WinToastTemplate::TextField::kSecondLine);
  toast.setAudioOption(WinToastLib::WinToastTemplate::AudioOption::kDefault);
  toast.setAudioPath(u"ms-winsoundevent:Notification.Default");
  toast.setDuration(WinToastLib::WinToastTemplate::Duration::kLong);
  // showToast returns a negative id on failure; only a log records it.
  if (WinToastLib::WinToast::instance()->showToast(toast, std::make_unique<WinToastHandler>()) < 0)
    Log("showToast fail");
}

}  // namespace system_toast
