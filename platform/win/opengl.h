// Pixel formats (GDI) and OpenGL rendering contexts (WGL), enough to read the
// strings of the machine's OpenGL driver. The driver is the "opengl" section
// of machine.json:
//   "opengl": {"vendor": "...", "renderer": "...", "version": "...",
//              "fail_at": "choose_pixel_format" | "set_pixel_format" |
//                         "create_context" | "make_current"}
// A name the section leaves out or sets to null has no text (glGetString
// returns null); a null section is a machine without OpenGL (no pixel format
// is offered). Without the section,
// the system's own software renderer answers: "Microsoft Corporation",
// "GDI Generic", "1.1.0".
#pragma once
#include <cstdint>

#include "platform/win/display.h"
#include "platform/win/types.h"

namespace win {

struct PIXELFORMATDESCRIPTOR {
  WORD nSize;
  WORD nVersion;
  DWORD dwFlags;
  BYTE iPixelType;
  BYTE cColorBits;
  BYTE cRedBits;
  BYTE cRedShift;
  BYTE cGreenBits;
  BYTE cGreenShift;
  BYTE cBlueBits;
  BYTE cBlueShift;
  BYTE cAlphaBits;
  BYTE cAlphaShift;
  BYTE cAccumBits;
  BYTE cAccumRedBits;
  BYTE cAccumGreenBits;
  BYTE cAccumBlueBits;
  BYTE cAccumAlphaBits;
  BYTE cDepthBits;
  BYTE cStencilBits;
  BYTE cAuxBuffers;
  BYTE iLayerType;
  BYTE bReserved;
  DWORD dwLayerMask;
  DWORD dwVisibleMask;
  DWORD dwDamageMask;
};
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40);

constexpr DWORD PFD_DOUBLEBUFFER = 0x00000001;
constexpr DWORD PFD_DRAW_TO_WINDOW = 0x00000004;
constexpr DWORD PFD_SUPPORT_OPENGL = 0x00000020;
constexpr BYTE PFD_TYPE_RGBA = 0;
constexpr BYTE PFD_MAIN_PLANE = 0;

constexpr DWORD ERROR_INVALID_PIXEL_FORMAT = 2000;

// The one format the driver offers (1), or 0 when it offers none.
int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* descriptor);
// Only a window's context takes a format, and a window takes one only once.
BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* descriptor);

struct HGLRC__;
using HGLRC = HGLRC__*;
using GLenum = unsigned int;
using GLubyte = unsigned char;

constexpr GLenum GL_VENDOR = 0x1F00;
constexpr GLenum GL_RENDERER = 0x1F01;
constexpr GLenum GL_VERSION = 0x1F02;

// Needs a window context whose format is set.
HGLRC wglCreateContext(HDC dc);
// Makes the context current on the calling thread; a null context releases it.
BOOL wglMakeCurrent(HDC dc, HGLRC context);
BOOL wglDeleteContext(HGLRC context);
// Null without a current context, for an unknown name, or when the driver has no text.
const GLubyte* glGetString(GLenum name);

}  // namespace win
