/*
 * Talks to an X server directly through Xlib to ask a window to close, to copy the screen's pixels
 * and to read the clipboard's text. Each function opens its own connection by display name and
 * closes it before it returns, so they share no state and need no order of calls. A display that
 * cannot be opened gives false or an empty optional.
 */
#include "x_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>

namespace dovu::testing {

// True means that the request was sent, not that the window has closed: its program decides what
// to do with it.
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
    // With an empty event mask and no propagation, the event goes to the client that created the
    // window.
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
        // The cast comes first so that the product is computed in size_t, not int.
        pixels.rgb.resize(static_cast<std::size_t>(pixels.width) * pixels.height);
        // Rows are stored one after another: at a width of 1280, the pixel x0 = 5, y = 2 lands at
        // index 2 * 1280 + 5 = 2565. The mask keeps the low 24 bits.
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

std::optional<std::string> read_x_clipboard(const std::string& display, int limit_ms) {
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return std::nullopt;
    const Atom clipboard = XInternAtom(x, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    const Atom into = XInternAtom(x, "DOVU_TEST_CLIPBOARD", False);
    std::optional<std::string> text;
    // Without an owner nobody would answer, so the wait is skipped and the result stays empty.
    if (XGetSelectionOwner(x, clipboard) != 0) {
        // This window is never mapped; it only gives the owner a place to put the answer.
        const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
        XConvertSelection(x, clipboard, utf8, into, window, CurrentTime);
        XFlush(x);
        // The owner answers with a SelectionNotify: waited for on the
        // connection's socket, up to the deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        bool answered = false;
        while (!answered) {
            // Xlib's own queue is emptied before poll: an event already read from the socket would
            // not wake it.
            while (XPending(x) > 0) {
                XEvent event{};
                XNextEvent(x, &event);
                if (event.type == SelectionNotify && event.xselection.requestor == window) {
                    answered = true;
                    if (event.xselection.property == 0) break;  // refused: nothing to paste
                    Atom type = 0;
                    int format = 0;
                    unsigned long count = 0, after = 0;
                    unsigned char* data = nullptr;
                    if (XGetWindowProperty(x, window, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                                           &after, &data) == Success &&
                        data != nullptr) {
                        // Format 8 means that count is in bytes; any other format leaves the
                        // result empty.
                        if (format == 8) text = std::string(reinterpret_cast<const char*>(data), count);
                        XFree(data);
                    }
                    break;
                }
            }
            if (answered) break;
            // Recomputed each round, so unrelated events do not extend the wait: with a limit of
            // 500 ms, one at 200 ms leaves 300.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd fd{ConnectionNumber(x), POLLIN, 0};
            (void)::poll(&fd, 1, static_cast<int>(left.count()));
        }
        XDestroyWindow(x, window);
    }
    XCloseDisplay(x);
    return text;
}

}  // namespace dovu::testing
