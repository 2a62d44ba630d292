// The toast notification that announces an installation ("show-install-tips").
#pragma once
#include <string>

namespace system_toast {
void ShowToast(const std::u16string& title, const std::u16string& text);
}  // namespace system_toast
