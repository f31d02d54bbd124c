// Typing on a slow disk as a user sees it: whole processes on an X server of
// this benchmark's own (Xvfb), real keys through XTEST, the window's pixels
// and the stored file watched from outside. Each case runs the real dovu on
// a small note and, interleaved with it round by round, a bare Qt text edit
// that stores its whole text in SQLite at every change (a write-ahead log
// whose commits are not synced: the same promise that a kill loses nothing).
//
// Cases, once on the disk as it is and once with every fsync and fdatasync
// of both programs made 50 ms slower (a library of this benchmark's own,
// preloaded into both):
// - key: one key, from its press until the window's pixels around the text
//   change (pictures the caret's blinking shows before the key do not count);
// - burst: 20 keys at 10 per second, from the last press until the file
//   holds all 20 (read through SQLite, as any other program reads it).
//
//   bench_disk_typing [--rounds N] [--delay-ms N] [--dovu PATH]
//
// Prints per case the medians, their ratio, the spread of each side and the
// goal.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "x_display.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using dovu::bench::median;
using namespace std::chrono_literals;

namespace {

double ms_since(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// ---- Processes ------------------------------------------------------------------

using dovu::bench::Announcing;
using dovu::bench::Child;
using dovu::bench::read_line;
using dovu::bench::set_env;
using dovu::bench::spawn;
using dovu::bench::stop;
using dovu::bench::unset_env;

std::optional<Announcing> start_announcing(std::vector<std::string> argv, const std::vector<std::string>& env) {
    return dovu::bench::start_announcing(std::move(argv), 3, env);
}

// ---- The X server ------------------------------------------------------------------

struct Region {
    int x = 0, y = 0, width = 0, height = 0;
};

class Display {
public:
    explicit Display(const std::string& name) {
        c_ = xcb_connect(name.c_str(), nullptr);
        if (xcb_connection_has_error(c_)) return;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, screen_->root, XCB_CW_EVENT_MASK, &mask);
        // XTEST, sent as its library would send it.
        xcb_query_extension_reply_t* ext = xcb_query_extension_reply(c_, xcb_query_extension(c_, 5, "XTEST"), nullptr);
        if (ext == nullptr || !ext->present) {
            std::free(ext);
            return;
        }
        std::free(ext);
        const xcb_setup_t* setup = xcb_get_setup(c_);
        min_keycode_ = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
            c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
        if (map == nullptr) return;
        per_keycode_ = map->keysyms_per_keycode;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map));
        std::free(map);
        ok_ = true;
    }
    ~Display() {
        if (c_ != nullptr) xcb_disconnect(c_);
    }
    bool ok() const { return ok_; }

    void drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) std::free(event);
    }

    // The next window mapped at the top level.
    std::optional<xcb_window_t> wait_for_map(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                std::optional<xcb_window_t> mapped;
                if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY)
                    mapped = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
                std::free(event);
                if (mapped) return mapped;
            }
            pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&p, 1, 50);
        }
        return std::nullopt;
    }

    // The keyboard focus and the pointer into the window.
    void focus(xcb_window_t window) {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_warp_pointer(c_, XCB_NONE, window, 0, 0, 0, 0, 300, 200);
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
        xcb_aux_sync();
    }

    std::optional<Region> size_of(xcb_window_t window) {
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
        if (g == nullptr) return std::nullopt;
        Region r{0, 0, g->width, g->height};
        std::free(g);
        return r;
    }

    // The pixels of a region of the window (empty when they cannot be read).
    std::string pixels(xcb_window_t window, const Region& r) {
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            c_,
            xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(r.x),
                          static_cast<std::int16_t>(r.y), static_cast<std::uint16_t>(r.width),
                          static_cast<std::uint16_t>(r.height), ~0u),
            nullptr);
        if (image == nullptr) return {};
        std::string bytes(reinterpret_cast<const char*>(xcb_get_image_data(image)),
                          static_cast<std::size_t>(xcb_get_image_data_length(image)));
        std::free(image);
        return bytes;
    }

    // Presses and releases the key of a lower-case letter; false when the
    // keyboard has none.
    bool type(char letter) {
        const std::optional<std::uint8_t> code = keycode(static_cast<xcb_keysym_t>(letter));
        if (!code) return false;
        fake(XCB_KEY_PRESS, *code);
        fake(XCB_KEY_RELEASE, *code);
        xcb_flush(c_);
        return true;
    }

private:
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    std::optional<std::uint8_t> keycode(xcb_keysym_t sym) const {
        for (std::size_t i = 0; i < keysyms_.size(); ++i) {
            if (keysyms_[i] == sym && i % per_keycode_ == 0)
                return static_cast<std::uint8_t>(min_keycode_ + i / per_keycode_);
        }
        return std::nullopt;
    }

    // XTEST FakeInput: one key event as the keyboard would give it.
    void fake(std::uint8_t type, std::uint8_t detail) {
        struct {
            std::uint8_t major, minor;
            std::uint16_t length;
            std::uint8_t type, detail;
            std::uint16_t pad0;
            std::uint32_t time, root, pad1, pad2;
            std::int16_t x, y;
            std::uint32_t pad3;
            std::uint16_t pad4;
            std::uint8_t pad5, device;
        } request{};
        static_assert(sizeof(request) == 36);
        request.type = type;
        request.detail = detail;
        request.root = screen_->root;
        static xcb_extension_t extension = {"XTEST", 0};
        static const xcb_protocol_request_t protocol = {2, &extension, 2 /* FakeInput */, 1};
        // Two places before the request's parts are xcb's own; it fills in
        // the opcodes and the length.
        iovec parts[4];
        parts[2].iov_base = &request;
        parts[2].iov_len = sizeof(request);
        parts[3].iov_base = nullptr;
        parts[3].iov_len = 0;
        xcb_send_request(c_, 0, parts + 2, &protocol);
    }

    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    std::uint8_t min_keycode_ = 8;
    std::size_t per_keycode_ = 1;
    std::vector<xcb_keysym_t> keysyms_;
    bool ok_ = false;
};

// ---- The stored text -----------------------------------------------------------------

// A read-only connection to a program's database, asking whether a text is
// stored.
class StoredText {
public:
    explicit StoredText(const fs::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return;
        sqlite3_busy_timeout(db_, 2000);
    }
    ~StoredText() {
        sqlite3_finalize(query_);
        sqlite3_close(db_);
    }
    bool holds(const std::string& text) {
        if (query_ == nullptr &&
            sqlite3_prepare_v2(db_, "SELECT count(*) FROM notes WHERE instr(body, ?) > 0", -1, &query_, nullptr) !=
                SQLITE_OK)
            return false;
        sqlite3_bind_text(query_, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        const bool found = sqlite3_step(query_) == SQLITE_ROW && sqlite3_column_int(query_, 0) > 0;
        sqlite3_reset(query_);
        return found;
    }
    int notes() {
        sqlite3_stmt* stmt = nullptr;
        int n = 0;
        if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM notes", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            n = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
        return n;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* query_ = nullptr;
};

// ---- One program under test --------------------------------------------------------------

struct Program {
    std::string name;
    Child child;
    xcb_window_t window = 0;
    fs::path database;
    Region text;  // where typing shows
};

// Starts the program and waits for its window; for dovu also until the
// note is stored (it was handed over on the command line).
bool start(Display& x, Program& p, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    x.drain();
    p.child = spawn(argv, env);
    if (p.child.pid <= 0) return false;
    auto window = x.wait_for_map(60s);
    if (!window) return false;
    p.window = *window;
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
        if (fs::exists(p.database) && StoredText(p.database).notes() == 1) break;
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(1s);
    x.focus(p.window);
    std::this_thread::sleep_for(300ms);
    // Where a typed key shows: the box of the pixels that one key changes,
    // widened to the right where the next keys go.
    auto size = x.size_of(p.window);
    if (!size) return false;
    const std::string before = x.pixels(p.window, *size);
    if (!x.type('w')) return false;
    std::this_thread::sleep_for(700ms);
    const std::string after = x.pixels(p.window, *size);
    if (before.empty() || before.size() != after.size()) return false;
    const std::size_t stride = before.size() / static_cast<std::size_t>(size->height);
    int left = size->width, right = -1, top = size->height, bottom = -1;
    for (int y = 0; y < size->height; ++y)
        for (int x0 = 0; x0 < size->width; ++x0) {
            const std::size_t at = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x0) * 4;
            if (std::memcmp(before.data() + at, after.data() + at, 4) == 0) continue;
            left = std::min(left, x0);
            right = std::max(right, x0);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    if (right < 0) return false;
    p.text.x = std::max(0, left - 40);
    p.text.y = std::max(0, top - 8);
    p.text.width = std::min(size->width - p.text.x, right - left + 40 + 400);
    p.text.height = std::min(size->height - p.text.y, bottom - top + 16);
    return true;
}

// One key: the time from its press until the text's pixels show a picture
// not seen in the second before (the caret blinks), in milliseconds.
std::optional<double> key_until_shown(Display& x, Program& p, char letter) {
    x.focus(p.window);
    std::vector<std::string> seen;
    const auto look_until = Clock::now() + 1100ms;
    while (Clock::now() < look_until) {
        std::string now = x.pixels(p.window, p.text);
        if (std::find(seen.begin(), seen.end(), now) == seen.end()) seen.push_back(std::move(now));
        std::this_thread::sleep_for(10ms);
    }
    const auto pressed = Clock::now();
    if (!x.type(letter)) return std::nullopt;
    const auto deadline = pressed + 20s;
    while (Clock::now() < deadline) {
        const std::string now = x.pixels(p.window, p.text);
        if (!now.empty() && std::find(seen.begin(), seen.end(), now) == seen.end()) return ms_since(pressed, Clock::now());
    }
    return std::nullopt;
}

// 20 keys at 10 per second: the time from the last press until the file
// holds all of them, in milliseconds.
std::optional<double> burst_until_saved(Display& x, Program& p, std::mt19937& random) {
    x.focus(p.window);
    std::this_thread::sleep_for(300ms);
    std::string text;
    for (int i = 0; i < 20; ++i) text.push_back(static_cast<char>('a' + random() % 26));
    StoredText stored(p.database);
    const auto first = Clock::now();
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_until(first + i * 100ms);
        if (!x.type(text[static_cast<std::size_t>(i)])) return std::nullopt;
    }
    const auto last = Clock::now();
    const auto deadline = last + 60s;
    while (Clock::now() < deadline) {
        if (stored.holds(text)) return ms_since(last, Clock::now());
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

struct Sides {
    std::vector<double> ours, bare;
};

void print_row(const char* what, int delay_ms, const Sides& s, const char* goal) {
    auto spread = [](const std::vector<double>& v) {
        char text[64];
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        std::snprintf(text, sizeof text, "%.1f-%.1f", *lo, *hi);
        return std::string(text);
    };
    if (s.ours.empty() || s.bare.empty()) {
        std::printf("%-7s %6d ms  no result\n", what, delay_ms);
        return;
    }
    std::printf("%-7s %6d ms %7zu %10.1f %10.1f %8.2fx %16s %16s  %s\n", what, delay_ms, s.ours.size(), median(s.ours),
                median(s.bare), median(s.ours) / median(s.bare), spread(s.ours).c_str(), spread(s.bare).c_str(), goal);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const dovu::bench::Options options(argc, argv, {"--rounds", "--delay-ms", "--dovu"});
    const int rounds = options.count("--rounds", 15);
    const int delay_ms = options.count("--delay-ms", 50);
    const std::string dovu_binary = options.text("--dovu").value_or(DOVU_BINARY_PATH);

    const dovu::bench::TempFolder temp;
    const fs::path& work = temp.path();

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    auto xvfb = start_announcing(
        {"/usr/bin/Xvfb", "-displayfd", "@fd", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"}, env);
    if (!xvfb) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    const std::string display = ":" + xvfb->line;
    set_env(env, "DISPLAY", display);
    set_env(env, "QT_QPA_PLATFORM", "xcb");
    set_env(env, "LANG", "en_US.UTF-8");
    unset_env(env, "WAYLAND_DISPLAY");
    unset_env(env, "LANGUAGE");
    unset_env(env, "LC_ALL");
    std::optional<Announcing> bus;
    if (fs::exists("/usr/bin/dbus-daemon"))
        bus = start_announcing({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=@fd"}, env);
    if (bus) set_env(env, "DBUS_SESSION_BUS_ADDRESS", bus->line);
    else unset_env(env, "DBUS_SESSION_BUS_ADDRESS");

    Display x(display);
    if (!x.ok()) {
        std::fprintf(stderr, "cannot use the X server (XTEST missing?)\n");
        stop(xvfb->child);
        return 1;
    }
    std::printf("dovu: %s\nload average before: %s\n", dovu_binary.c_str(), dovu::bench::load_average().c_str());
    std::printf("%-7s %9s %7s %10s %10s %9s %16s %16s  %s\n", "case", "sync+", "rounds", "dovu ms", "bare ms", "ratio",
                "dovu spread", "bare spread", "goal");
    int status = 0;
    std::mt19937 random(7);
    for (const int delay : {0, delay_ms}) {
        const fs::path folder = work / ("delay-" + std::to_string(delay));
        fs::create_directories(folder / "data");
        const fs::path note = folder / "note.md";
        std::ofstream(note) << "";
        std::vector<std::string> case_env = env;
        if (delay > 0) {
            set_env(case_env, "LD_PRELOAD", SLOW_SYNC_PATH);
            set_env(case_env, "DOVU_BENCH_SYNC_DELAY_MS", std::to_string(delay));
        }
        std::vector<std::string> dovu_env = case_env;
        set_env(dovu_env, "DOVU_DATA_DIR", (folder / "data").string());

        Program ours{"dovu", {}, 0, folder / "data" / "dovu.sqlite3", {}};
        Program bare{"bare", {}, 0, folder / "bare.sqlite3", {}};
        if (!start(x, ours, {dovu_binary, note.string()}, dovu_env) ||
            !start(x, bare, {BARE_EDITOR_PATH, bare.database.string()}, case_env)) {
            std::fprintf(stderr, "a program did not start or showed no typing (sync+%d ms)\n", delay);
            stop(ours.child);
            stop(bare.child);
            status = 1;
            continue;
        }
        Sides keys, bursts;
        for (int round = 0; round < rounds; ++round) {
            const char letter = static_cast<char>('a' + round % 26);
            std::optional<double> a, b;
            dovu::bench::in_turns(static_cast<std::size_t>(round), [&] { a = key_until_shown(x, ours, letter); },
                                  [&] { b = key_until_shown(x, bare, letter); });
            if (a && b) {
                keys.ours.push_back(*a);
                keys.bare.push_back(*b);
            } else {
                status = 1;
            }
        }
        print_row("key", delay, keys, "dovu within 16 ms, whatever the disk");
        for (int round = 0; round < rounds; ++round) {
            std::optional<double> a, b;
            dovu::bench::in_turns(static_cast<std::size_t>(round), [&] { a = burst_until_saved(x, ours, random); },
                                  [&] { b = burst_until_saved(x, bare, random); });
            if (a && b) {
                bursts.ours.push_back(*a);
                bursts.bare.push_back(*b);
            } else {
                status = 1;
            }
        }
        print_row("burst", delay, bursts, "all 20 saved as soon as typed");
        stop(ours.child);
        stop(bare.child);
    }
    std::printf("load average after: %s\n", dovu::bench::load_average().c_str());
    if (bus) stop(bus->child);
    stop(xvfb->child);
    return status;
}
