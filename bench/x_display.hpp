#pragma once
// What the benchmarks that watch whole programs on an X server of their own
// share: starting and stopping quiet child processes, an Xvfb and a session
// bus that announce themselves on a pipe, the environment they get, a
// watcher of the server's windows, real key and pointer events through the
// XTEST extension, and the pixels of a part of the screen.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace dovu::bench {

using Clock = std::chrono::steady_clock;

struct Child {
    pid_t pid = -1;
};

// Starts `argv` with `env`; each (fd, child_fd) of `fds` makes this
// program's descriptor fd the child's descriptor child_fd.
inline Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::vector<std::pair<int, int>>& fds) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const auto& [fd, child_fd] : fds) posix_spawn_file_actions_adddup2(&actions, fd, child_fd);
    // The programs' own output would only disturb the table.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Child child;
    if (posix_spawn(&child.pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// Starts `argv` with `env`; the child's descriptor `out_fd` (when >= 0)
// becomes its descriptor `child_fd`.
inline Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd = -1,
            int child_fd = -1) {
    std::vector<std::pair<int, int>> fds;
    if (out_fd >= 0) fds.emplace_back(out_fd, child_fd);
    return spawn(argv, env, fds);
}

// Waits until the child has ended (and reaps it), at most `limit`; whether
// it ended in time.
inline bool wait_until_gone(Child& child, std::chrono::milliseconds limit) {
    if (child.pid <= 0) return true;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        int status = 0;
        const pid_t got = ::waitpid(child.pid, &status, WNOHANG);
        if (got == child.pid || (got < 0 && errno != EINTR)) {
            child.pid = -1;
            return true;
        }
        ::usleep(250);
    }
    return false;
}

inline void stop(Child& child) {
    if (child.pid <= 0) return;
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    child.pid = -1;
}

// Reads one line from `fd` within the time limit.
inline std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        if (::read(fd, &c, 1) != 1) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
    return std::nullopt;
}

// A process that prints one line on a pipe at start (Xvfb's display number,
// dbus-daemon's address).
struct Announcing {
    Child child;
    std::string line;
};

inline std::optional<Announcing> start_announcing(std::vector<std::string> argv, int announce_fd,
                                           const std::vector<std::string>& env) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    for (auto& a : argv) {
        if (auto at = a.find("@fd"); at != std::string::npos) a.replace(at, 3, std::to_string(announce_fd));
    }
    Announcing started;
    started.child = spawn(argv, env, fds[1], announce_fd);
    ::close(fds[1]);
    auto line = read_line(fds[0], std::chrono::seconds(10));
    ::close(fds[0]);
    if (started.child.pid <= 0 || !line) {
        stop(started.child);
        return std::nullopt;
    }
    started.line = *line;
    return started;
}

inline std::vector<std::string> current_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    return env;
}

inline void set_env(std::vector<std::string>& env, const std::string& name, const std::string& value) {
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
    env.push_back(prefix + value);
}

inline void unset_env(std::vector<std::string>& env, const std::string& name) {
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
}

// Watches the X server for the first window mapped at the top level.
class MapWatcher {
public:
    xcb_connection_t* connection() const { return connection_; }
    explicit MapWatcher(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_void_cookie_t cookie =
            xcb_change_window_attributes_checked(connection_, screen->root, XCB_CW_EVENT_MASK, &mask);
        if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
            std::free(error);
            return;
        }
        ok_ = true;
    }
    ~MapWatcher() {
        if (connection_ != nullptr) xcb_disconnect(connection_);
    }
    bool ok() const { return ok_; }

    // Drops every event received so far.
    void drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) std::free(event);
    }

    // Waits for the next MapNotify; the time it was seen, or none.
    std::optional<Clock::time_point> wait_for_map(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (true) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                if (mapped) window_ = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
                std::free(event);
                if (mapped) return Clock::now();
            }
            if (xcb_connection_has_error(connection_)) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 100)));
        }
    }

    // The window of the last map seen, and where its top left corner lies
    // on the screen.
    xcb_window_t window() const { return window_; }
    // Moves a window (there is no window manager to place it) and waits
    // until the server did.
    void move_window(xcb_window_t window, int x, int y) {
        const std::uint32_t at[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
        xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    // Asks the window of the last map to close, as a window manager's close
    // button does (WM_DELETE_WINDOW); false when the request could not be
    // made.
    bool request_close() {
        auto atom = [&](const char* name) -> xcb_atom_t {
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
                connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
            if (reply == nullptr) return XCB_ATOM_NONE;
            const xcb_atom_t a = reply->atom;
            std::free(reply);
            return a;
        };
        const xcb_atom_t protocols = atom("WM_PROTOCOLS"), delete_window = atom("WM_DELETE_WINDOW");
        if (window_ == 0 || protocols == XCB_ATOM_NONE || delete_window == XCB_ATOM_NONE) return false;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window_;
        event.type = protocols;
        event.data.data32[0] = delete_window;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        return xcb_flush(connection_) > 0;
    }
    std::optional<std::pair<int, int>> window_origin() const {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window_, screen->root, 0, 0), nullptr);
        if (at == nullptr) return std::nullopt;
        std::pair<int, int> origin{at->dst_x, at->dst_y};
        std::free(at);
        return origin;
    }

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = 0;
    bool ok_ = false;
};


// An Xvfb of the benchmark's own and, when dbus-daemon is installed, one
// session bus, with the environment that the programs it starts get: the
// same for the program measured and its reference.
struct OwnServer {
    std::optional<Announcing> xvfb;
    std::optional<Announcing> bus;
    std::string display;
    std::vector<std::string> env;

    // `screen`: its width, height and depth, as Xvfb takes them.
    bool start(const std::string& screen = "1920x1080x24") {
        env = current_environment();
        // -noreset: a reset, when the last client leaves, would drop a
        // program that is still in its connection setup.
        xvfb = start_announcing({"/usr/bin/Xvfb", "-displayfd", "@fd", "-screen", "0", screen, "-nolisten", "tcp",
                                 "-noreset"},
                                3, env);
        if (!xvfb) {
            std::fprintf(stderr, "cannot start Xvfb\n");
            return false;
        }
        display = ":" + xvfb->line;
        set_env(env, "DISPLAY", display);
        set_env(env, "QT_QPA_PLATFORM", "xcb");
        unset_env(env, "WAYLAND_DISPLAY");
        if (::access("/usr/bin/dbus-daemon", X_OK) == 0)
            bus = start_announcing({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=@fd"}, 3, env);
        if (bus) set_env(env, "DBUS_SESSION_BUS_ADDRESS", bus->line);
        else unset_env(env, "DBUS_SESSION_BUS_ADDRESS");
        std::printf("display %s, session bus: %s\n", display.c_str(),
                    bus ? "a daemon of this run for both" : "none for both (each starts dbus-launch)");
        return true;
    }
    ~OwnServer() {
        if (bus) stop(bus->child);
        if (xvfb) stop(xvfb->child);
    }
};

// Real input for the server's focused window, as a keyboard and a mouse
// would give it: XTEST's fake key and button events, on the connection of
// the watcher that also reads the screen.
class XInput {
public:
    explicit XInput(xcb_connection_t* connection) : connection_(connection) {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        screen_ = xcb_setup_roots_iterator(setup).data;
        min_keycode_ = setup->min_keycode;
        const std::uint8_t count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr);
        if (map != nullptr) {
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
            const int length = xcb_get_keyboard_mapping_keysyms_length(map);
            per_code_ = map->keysyms_per_keycode;
            keysyms_.assign(syms, syms + length);
            std::free(map);
        }
        xcb_query_extension_reply_t* ext = xcb_query_extension_reply(
            connection_, xcb_query_extension(connection_, 5, "XTEST"), nullptr);
        ok_ = ext != nullptr && ext->present && !keysyms_.empty();
        std::free(ext);
    }
    bool ok() const { return ok_; }

    // The keycode that gives `keysym` without a modifier (its first column),
    // or 0.
    std::uint8_t keycode(xcb_keysym_t keysym) const {
        for (std::size_t i = 0; per_code_ > 0 && i < keysyms_.size(); i += per_code_) {
            if (keysyms_[i] == keysym) return static_cast<std::uint8_t>(min_keycode_ + i / per_code_);
        }
        return 0;
    }
    void key(std::uint8_t code, bool press) { fake(press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, 0, 0); }
    // Presses and releases the key of `keysym` (a Latin-1 character is its own keysym).
    bool tap(xcb_keysym_t keysym) {
        const std::uint8_t code = keycode(keysym);
        if (code == 0) return false;
        key(code, true);
        key(code, false);
        xcb_flush(connection_);
        return true;
    }
    // The pointer to (x, y) of the screen and a click of the first button.
    void click(int x, int y) {
        move_to(x, y);
        click_here();
    }
    void move_to(int x, int y) {
        fake(XCB_MOTION_NOTIFY, 0, x, y);
        xcb_flush(connection_);
    }
    // A press and release of the first button where the pointer is.
    void click_here() {
        fake(XCB_BUTTON_PRESS, 1, 0, 0);
        fake(XCB_BUTTON_RELEASE, 1, 0, 0);
        xcb_flush(connection_);
    }
    // The keyboard to `window` (there is no window manager to give it).
    void focus(xcb_window_t window) {
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        xcb_flush(connection_);
    }

private:
    void fake(std::uint8_t type, std::uint8_t detail, int x, int y) {
        // XTEST's FakeInput request; the library fills in the opcode and length.
        struct Request {
            std::uint8_t major = 0;
            std::uint8_t minor = 2;
            std::uint16_t length = 0;
            std::uint8_t type;
            std::uint8_t detail;
            std::uint8_t pad0[2] = {};
            std::uint32_t time = 0;
            xcb_window_t root;
            std::uint8_t pad1[8] = {};
            std::int16_t root_x;
            std::int16_t root_y;
            std::uint8_t pad2[7] = {};
            std::uint8_t device = 0;
        } request{};
        request.minor = 2;
        request.type = type;
        request.detail = detail;
        request.root = screen_->root;
        request.root_x = static_cast<std::int16_t>(x);
        request.root_y = static_cast<std::int16_t>(y);
        static xcb_extension_t xtest{"XTEST", 0};
        xcb_protocol_request_t protocol{2, &xtest, 2, 1};
        struct iovec parts[4];
        parts[2].iov_base = &request;
        parts[2].iov_len = sizeof request;
        parts[3].iov_base = nullptr;
        parts[3].iov_len = 0;
        xcb_send_request(connection_, 0, parts + 2, &protocol);
    }

    xcb_connection_t* connection_;
    xcb_screen_t* screen_ = nullptr;
    std::uint8_t min_keycode_ = 8;
    std::uint8_t per_code_ = 0;
    std::vector<xcb_keysym_t> keysyms_;
    bool ok_ = false;
};

// The pixels of a rectangle of the screen, as the server holds them now.
inline std::vector<std::uint8_t> grab_pixels(xcb_connection_t* connection, int x, int y, int width, int height) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), ~0u),
        nullptr);
    if (image == nullptr) return {};
    const std::uint8_t* data = xcb_get_image_data(image);
    std::vector<std::uint8_t> out(data, data + xcb_get_image_data_length(image));
    std::free(image);
    return out;
}

// A picture of the screen's rectangle, as a PPM file (nothing when the
// grab failed).
inline void write_ppm(const std::filesystem::path& file, xcb_connection_t* connection, int x, int y, int width, int height) {
    const std::vector<std::uint8_t> pixels = grab_pixels(connection, x, y, width, height);
    if (pixels.size() < static_cast<std::size_t>(width) * height * 4) return;
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (std::size_t at = 0; at + 4 <= pixels.size(); at += 4) {
        const char rgb[3] = {static_cast<char>(pixels[at + 2]), static_cast<char>(pixels[at + 1]),
                             static_cast<char>(pixels[at])};
        out.write(rgb, 3);
    }
}

// Whether two grabs of a band `width` pixels wide show something else: a
// change wider than a caret (which blinks, 3 px at most).
inline bool differs_beyond_caret(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int width) {
    if (a.size() != b.size()) return true;
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    std::size_t left = row, right = 0;
    for (std::size_t at = 0; at + 4 <= a.size(); at += 4) {
        if (a[at] == b[at] && a[at + 1] == b[at + 1] && a[at + 2] == b[at + 2]) continue;
        left = std::min(left, at % row);
        right = std::max(right, at % row);
    }
    return left <= right && (right - left) / 4 + 1 > 3;
}

// Waits until what `grab` gives stayed the same, as `changed` compares two
// grabs, for `quiet`; at most `limit`, looking every `step`.
template <typename Grab, typename Changed>
void wait_until_still(Grab&& grab, Changed&& changed, std::chrono::milliseconds quiet, std::chrono::seconds limit,
                      std::chrono::milliseconds step) {
    using Steady = std::chrono::steady_clock;
    auto last = grab();
    auto since = Steady::now();
    const auto end = since + limit;
    while (Steady::now() - since < quiet && Steady::now() < end) {
        std::this_thread::sleep_for(step);
        auto now = grab();
        if (changed(now, last)) {
            last = std::move(now);
            since = Steady::now();
        }
    }
}

}  // namespace dovu::bench
