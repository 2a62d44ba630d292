// Fonts of the kit. The skins name Windows faces ("微软雅黑") that Linux
// lacks; the kit's own fontconfig set-up maps them to a CJK face from Debian
// (fonts-wqy-microhei), and any face the machine lacks falls back to that
// same stand-in, so every window draws Chinese text the same way and never
// as boxes. Sizes are pixels.
#pragma once
#include <string>

#include "platform/dui/window_core.h"

typedef struct _PangoContext PangoContext;
typedef struct _PangoFontDescription PangoFontDescription;

namespace dui::detail {

// The face that stands in for Windows faces and for faces the machine lacks.
inline constexpr const char* kStandInFace = "WenQuanYi Micro Hei";

// The calling thread's Pango context on the kit's font set-up (Pango's font
// maps belong to one thread). Lives as long as the thread.
PangoContext* ThreadTextContext();

// A new description of `font` (free with pango_font_description_free). A
// face the machine lacks becomes the stand-in, reported once.
PangoFontDescription* NewFontDescription(const FontSpec& font);

// The font a control with font id `id` uses: that Font of the window, else
// the window's default Font, else the kit's default (the stand-in, 12 px).
FontSpec FontFor(const WindowLook& look, int id);

}  // namespace dui::detail
