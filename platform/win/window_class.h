// Window classes and plain windows of this process, enough for a hidden
// window that carries a device context (the GPU probe's OpenGL query). The
// windows are never shown, get no messages and have no size on any screen.
#pragma once
#include <cstdint>

#include "platform/win/files.h"
#include "platform/win/types.h"
#include "platform/win/ui.h"

namespace win {

using ATOM = WORD;
using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HMENU__;
using HMENU = HMENU__*;

struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};

constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;

// A class is known by its name (any case) and module; a second registration
// fails with ERROR_CLASS_ALREADY_EXISTS. The atom is never 0 on success.
ATOM RegisterClassW(const WNDCLASSW* window_class);
// Fails while windows of the class exist, or for an unknown class.
BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE instance);
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
BOOL DestroyWindow(HWND window);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace win
