// The Window element of a layout: its own attributes, its Font table, its controls.
#pragma once
#include "platform/dui/markup.h"
#include "platform/dui/window_core.h"

namespace dui::detail {

// Keeps every attribute of `window` and reads those the kit uses; values it
// cannot read leave the defaults. Font elements among its children fill the
// font table (a later one with the same id replaces an earlier one).
void ReadWindowLook(const MarkupNode& window, WindowLook& look);

// Gives `core` the size, look and control tree of a layout document (whose
// root must be a Window); false with the reason when it has none.
bool BuildFromLayout(const MarkupNode& doc, WindowCore& core, std::string& error);

}  // namespace dui::detail
