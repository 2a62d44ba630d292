// The toast notification that announces an installation ("show-install-tips").
#pragma once
#include <string>

#include "platform/wintoast.h"

namespace system_toast {

// What the toast kit tells of a shown toast; nothing is done with it.
class WinToastHandler : public WinToastLib::IWinToastHandler {
 public:
  void toastActivated() const override;
  void toastActivated(int action_index) const override;
  void toastDismissed(DismissalReason reason) const override;
  void toastFailed() const override;
};

// Called on the install thread; the kit is set up at the first call. A kit
// that cannot start, or a toast that cannot be shown, is logged and skipped.
void ShowToast(const std::u16string& title, const std::u16string& text);

}  // namespace system_toast
