#include "x_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace dovu::testing {

bool ask_x_window_to_close(const std::string& display, unsigned long window) {
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(x, event.xclient.window, False, NoEventMask, &event) != 0;
    XFlush(x);
    XCloseDisplay(x);
    return sent;
}

std::optional<ScreenPixels> grab_x_screen(const std::string& display) {
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return std::nullopt;
    const Window root = DefaultRootWindow(x);
    XWindowAttributes attributes{};
    XGetWindowAttributes(x, root, &attributes);
    XImage* image = XGetImage(x, root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    std::optional<ScreenPixels> out;
    if (image != nullptr) {
        ScreenPixels pixels;
        pixels.width = attributes.width;
        pixels.height = attributes.height;
        pixels.rgb.resize(static_cast<std::size_t>(pixels.width) * pixels.height);
        for (int y = 0; y < pixels.height; ++y)
            for (int x0 = 0; x0 < pixels.width; ++x0)
                pixels.rgb[static_cast<std::size_t>(y) * pixels.width + x0] =
                    static_cast<std::uint32_t>(XGetPixel(image, x0, y)) & 0xFFFFFF;
        XDestroyImage(image);
        out = std::move(pixels);
    }
    XCloseDisplay(x);
    return out;
}

}  // namespace dovu::testing
