#pragma once
// Talking to an X server from a test, apart from everything else: Xlib's
// macros (Status, None, Bool) clash with the program's own names.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dovu::testing {

// Asks a top-level window to close as a window manager's close button does
// (WM_DELETE_WINDOW). False when the display cannot be opened.
bool ask_x_window_to_close(const std::string& display, unsigned long window);

// What the whole screen shows, as 0xRRGGBB per pixel, row by row.
struct ScreenPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> rgb;
    std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};
std::optional<ScreenPixels> grab_x_screen(const std::string& display);

// The text the CLIPBOARD selection holds, as a paste would take it
// (UTF8_STRING); nothing when no client owns the selection or the owner
// does not answer within `limit_ms`.
std::optional<std::string> read_x_clipboard(const std::string& display, int limit_ms = 3000);

}  // namespace dovu::testing
