#pragma once
// Talking to an X server from a test, apart from everything else: Xlib's
// macros (Status, None, Bool) clash with the program's own names.

#include <string>

namespace dovu::testing {

// Asks a top-level window to close as a window manager's close button does
// (WM_DELETE_WINDOW). False when the display cannot be opened.
bool ask_x_window_to_close(const std::string& display, unsigned long window);

}  // namespace dovu::testing
