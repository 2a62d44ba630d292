// The folder picker a person uses on a display (SHBrowseForFolderW): a modal
// window of the kit over the owner, with its own small layout drawn like any
// other window: the path (shown, or typed by the user), the folders under it
// to click into, a way up, the drives, OK and Cancel.
#pragma once
#include <memory>

#include "platform/dui/window_core.h"

namespace dui::detail {

// Shows the picker window for `owner`'s open picker (owner.picker) and runs
// the loop until it has an answer (from the window, or the owner's command
// channel), the picker window is closed (a cancel) or the owner goes away.
void RunFolderPicker(const std::shared_ptr<WindowCore>& owner);

}  // namespace dui::detail
