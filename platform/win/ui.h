// Top-level windows as the installer's code meets them: their styles, the
// messages it sends them, and FindWindowW/ShowWindow, which find and restore
// a window of any process of the machine (the UI kit publishes every window,
// see platform/dui/window.h).
#pragma once
#include <cstdint>

#include "platform/win/files.h"
#include "platform/win/types.h"

namespace win {

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_RESTORE = 0xF120;
constexpr WPARAM SC_CLOSE = 0xF060;

// The first open window of the class (case-insensitive) and, when given, the
// title, among the windows of every live process of this machine; null when
// there is none. Each call is also recorded in the calls log.
HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name);
// Shows, hides, minimises or restores a window of any process of the machine
// (another process's window gets the request through its command channel).
// Nonzero when the window was visible before; 0 for an unknown window.
BOOL ShowWindow(HWND window, int show);

}  // namespace win
