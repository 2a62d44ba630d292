// The kit's windows on a display. Unless machine.json says "ui": {"display":
// false}, which keeps them off screen, the machine has one (an X server:
// DISPLAY, or another that "ui": {"display": ":N"} names), and every window
// is also a real top-level window
// there: titled, with its icon, its size, centred when asked, undecorated
// (the skin draws everything), transient and modal over its owner when it
// runs a modal loop. The user's mouse and keyboard act on it as the command
// channel does; the window manager's close is the system's close command.
// Each loop pass brings the display window in line with the window's state
// and redraws only what changed. Off screen, all of this does nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/dui/window_core.h"

namespace dui::detail {

// The display the machine's windows go to: the X display name ("" is the
// DISPLAY variable's, set or not), or nothing when windows stay off screen.
std::optional<std::string> MachineDisplay();

// A new window gets its place on the display of its thread's loop (the
// loop connects on first use). It appears at its first SyncDisplay.
void AttachDisplay(WindowCore& core);
// The window is on a display.
bool OnDisplay(WindowCore& core);
// The window's display went away from this program (the server ended, our
// connection was killed, or another client destroyed one of our windows),
// or the window was made for a display that had gone or could not be opened
// at all: the window must end.
bool DisplayLost(const WindowCore& core);
// The window goes away from the display.
void DetachDisplay(WindowCore& core);
// Shows the window's state on the display: visible or not, minimised, size,
// title, icon, modal state, and the parts that changed drawn again.
void SyncDisplay(WindowCore& core);

// The loop's display input: the descriptor to wait on (-1: none), whether
// work is waiting already (input queued, a window to show), and handling all
// input that is there.
int DisplayInputFd(ThreadLoop& loop);
bool DisplayWorkPending(ThreadLoop& loop);
void HandleDisplayInput(ThreadLoop& loop);

// Frames the window has put on the display so far (for measurements), and
// a round trip to the display so that they have arrived.
std::uint64_t DisplayFrames(const WindowCore& core);
void DisplayRoundTrip(WindowCore& core);

}  // namespace dui::detail
