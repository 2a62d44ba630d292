// Top-level windows as start-up looks for them. The windows themselves belong
// to the UI kit; until a window registers here, none is found.
#pragma once
#include "platform/win/files.h"
#include "platform/win/types.h"

namespace win {

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;

HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name);
BOOL ShowWindow(HWND window, int show);

}  // namespace win
