// Screen metrics and the screen's device context, as the machine's description
// sets them ("display" in machine.json) or else as the host's X display has
// them. A machine without a screen reports 0 metrics and no device context.
#pragma once
#include "platform/win/types.h"

namespace win {

struct HDC__;
using HDC = HDC__*;

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;

int GetSystemMetrics(int index);
// The whole screen (no window; none on a machine without a screen), or a
// window of this process (window_class.h); another window fails with 1400.
HDC GetDC(HWND window);
int GetDeviceCaps(HDC dc, int index);
int ReleaseDC(HWND window, HDC dc);

}  // namespace win
