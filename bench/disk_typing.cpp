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
// - long note: for a minute (or --long-seconds) each program is typed into
//   at 25 keys a second without a pause, in a note of 100 KB, three times:
//   quiet, beside two busy loops on two cores to which every thread of the
//   program is kept, and beside another program that holds a read snapshot
//   of the file from 10 s to 40 s. Each prints the largest size of the
//   "-wal" file (sampled every 2 ms), the bytes the program wrote to the
//   disk per second of typing ("write_bytes" of /proc/PID/io) against the
//   note's stored size, the slowest key echo (from the press until the X
//   server reports the window drawn), the time from the last key until the
//   database file alone (copied without its log) held every key, and with
//   the reader the time from its end until the file alone held every key
//   typed before it.
//
//   bench_disk_typing [--rounds N] [--delay-ms N] [--dovu PATH] [--long-seconds N] [--only short|long]
//
// Prints per case the medians, their ratio, the spread of each side and the
// goal.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <atomic>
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
#include "document/markdown.hpp"
#include "store/store.hpp"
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

    // Reports of the window's pixels being drawn (the DAMAGE extension, sent
    // as its library would send it); false without it.
    bool watch_drawing(xcb_window_t window) {
        xcb_query_extension_reply_t* ext = xcb_query_extension_reply(c_, xcb_query_extension(c_, 6, "DAMAGE"), nullptr);
        if (ext == nullptr || !ext->present) {
            std::free(ext);
            return false;
        }
        damage_event_ = ext->first_event;
        std::free(ext);
        static xcb_extension_t extension = {"DAMAGE", 0};
        struct {
            std::uint8_t major, minor;
            std::uint16_t length;
            std::uint32_t client_major, client_minor;
        } version{0, 0, 0, 1, 1};
        static const xcb_protocol_request_t query = {2, &extension, 0 /* QueryVersion */, 0};
        iovec parts[4];
        parts[2] = {&version, sizeof version};
        parts[3] = {nullptr, 0};
        const unsigned sequence = xcb_send_request(c_, XCB_REQUEST_CHECKED, parts + 2, &query);
        xcb_generic_error_t* error = nullptr;
        void* reply = xcb_wait_for_reply(c_, sequence, &error);
        std::free(error);
        if (reply == nullptr) return false;
        std::free(reply);
        damage_ = xcb_generate_id(c_);
        struct {
            std::uint8_t major, minor;
            std::uint16_t length;
            std::uint32_t damage, drawable;
            std::uint8_t level, pad[3];
        } create{0, 0, 0, damage_, window, 3 /* NonEmpty */, {0, 0, 0}};
        static const xcb_protocol_request_t create_request = {2, &extension, 1 /* Create */, 1};
        parts[2] = {&create, sizeof create};
        xcb_send_request(c_, 0, parts + 2, &create_request);
        xcb_aux_sync();
        return true;
    }

    // Forgets what was drawn so far: the next drawing is reported.
    void forget_drawing() {
        struct {
            std::uint8_t major, minor;
            std::uint16_t length;
            std::uint32_t damage, repair, parts;
        } subtract{0, 0, 0, damage_, 0, 0};
        static xcb_extension_t extension = {"DAMAGE", 0};
        static const xcb_protocol_request_t request = {2, &extension, 3 /* Subtract */, 1};
        iovec parts[4];
        parts[2] = {&subtract, sizeof subtract};
        parts[3] = {nullptr, 0};
        xcb_send_request(c_, 0, parts + 2, &request);
        xcb_aux_sync();
        drain();
    }

    // Whether the window was drawn before `deadline`.
    bool wait_for_drawing(Clock::time_point deadline) {
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                const bool drawn = (event->response_type & 0x7f) == damage_event_;
                std::free(event);
                if (drawn) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 5)));
        }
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
    std::uint8_t damage_event_ = 0xff;
    std::uint32_t damage_ = 0;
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

// ---- A long note, typed into for a minute ----------------------------------------

// About `bytes` of text in paragraphs of about 100 characters.
std::string long_note_text(std::size_t bytes) {
    static const char* const words[] = {"note", "block", "editor", "paragraph", "typing", "window", "folder", "line",
                                        "text", "store", "minute", "person", "document", "long", "words"};
    std::mt19937 random(11);
    std::string text, line;
    while (text.size() < bytes) {
        line += words[random() % std::size(words)];
        if (line.size() >= 100) {
            text += line + ".\n\n";
            line.clear();
        } else {
            line += ' ';
        }
    }
    return text;
}

// A counter of /proc/PID/io ("write_bytes", "wchar").
std::optional<double> io_counter(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    double value = 0;
    while (in >> key >> value)
        if (key == name + ":") return value;
    return std::nullopt;
}

// Whether the database file alone, copied without its log, holds `text`.
bool file_alone_holds(const fs::path& database, const fs::path& scratch, const std::string& text) {
    std::error_code error;
    fs::remove(scratch.string() + "-wal", error);
    fs::remove(scratch.string() + "-shm", error);
    if (!fs::copy_file(database, scratch, fs::copy_options::overwrite_existing, error)) return false;
    return StoredText(scratch).holds(text);
}

// What runs beside the typing: nothing, busy loops on the program's cores,
// or another program holding a read snapshot of its database for 30 s.
enum class Beside { nothing, busy_loops, reader };

const char* beside_name(Beside beside) {
    switch (beside) {
        case Beside::nothing: return "quiet";
        case Beside::busy_loops: return "busy";
        case Beside::reader: return "reader";
    }
    return "?";
}

// Two processes that only spin, each on one of two cores of the program,
// every thread of which is kept to those two cores meanwhile: a machine
// whose cores are taken by others' work.
class BusyLoops {
public:
    explicit BusyLoops(pid_t program) {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(program, sizeof allowed, &allowed) != 0) return;
        std::vector<int> cores;
        for (int cpu = 0; cpu < CPU_SETSIZE && cores.size() < 2; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) cores.push_back(cpu);
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu : cores) CPU_SET(cpu, &two);
        std::error_code error;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(program) + "/task", error))
            ::sched_setaffinity(std::atoi(task.path().filename().c_str()), sizeof two, &two);
        for (int cpu : cores) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                ::sched_setaffinity(0, sizeof one, &one);
                volatile unsigned long spins = 0;
                for (;;) spins = spins + 1;
            }
            if (pid > 0) loops_.push_back(pid);
        }
    }
    ~BusyLoops() {
        for (pid_t pid : loops_) {
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;
    std::size_t count() const { return loops_.size(); }

private:
    std::vector<pid_t> loops_;
};

struct LongTyping {
    int keys = 0;
    double seconds = 0;      // of typing
    double largest_log = 0;  // bytes
    int cut_back = 0;        // times the log file became shorter
    double written = 0;      // write_bytes during the typing
    double wchar = 0;
    double stored = 0;  // the longest body in the file
    std::vector<double> echoes;
    // From the last key until the database file alone held every key.
    std::optional<double> in_file_after_end;
    // With a reader: from its end until the file alone held every key
    // typed before it.
    std::optional<double> in_file_after_reader;
    bool reader_held = false;
};

// The time from `from` until the file alone holds `text`, looked at every
// 20 ms for at most `limit`.
std::optional<double> until_in_file_alone(const fs::path& database, const fs::path& scratch, const std::string& text,
                                          Clock::time_point from, std::chrono::milliseconds limit) {
    while (Clock::now() - from < limit) {
        if (file_alone_holds(database, scratch, text)) return ms_since(from, Clock::now());
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

// Types for `length` into the program's long note at 25 keys a second
// without a pause. Each key's echo is the time from its press until the
// window is drawn. With a reader, another connection holds a read snapshot
// of the file from 10 s to 40 s; from its end the file alone is read until
// it holds the keys typed before. After the last key the file alone is read
// until it holds every key.
std::optional<LongTyping> type_into_long_note(Display& x, Program& p, std::chrono::seconds length,
                                              std::mt19937& random, const fs::path& scratch, Beside beside) {
    constexpr auto kKeyEvery = 40ms;
    constexpr auto kReaderFrom = 10s, kReaderUntil = 40s;
    x.focus(p.window);
    if (!x.watch_drawing(p.window)) return std::nullopt;
    std::this_thread::sleep_for(500ms);
    LongTyping result;
    const fs::path log = p.database.string() + "-wal";
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        std::uintmax_t last = 0;
        while (sampling.load()) {
            std::error_code error;
            const std::uintmax_t size = fs::file_size(log, error);
            if (!error) {
                if (size + (1u << 20) < last) ++result.cut_back;
                last = size;
                result.largest_log = std::max(result.largest_log, static_cast<double>(size));
            }
            std::this_thread::sleep_for(2ms);
        }
    });
    std::optional<BusyLoops> loops;
    if (beside == Beside::busy_loops) loops.emplace(p.child.pid);
    sqlite3* reader = nullptr;
    std::thread after_reader;
    const auto written_before = io_counter(p.child.pid, "write_bytes");
    const auto wchar_before = io_counter(p.child.pid, "wchar");
    std::string typed;
    const auto begin = Clock::now();
    bool ok = true;
    for (int i = 0; ok && Clock::now() - begin < length; ++i) {
        std::this_thread::sleep_until(begin + i * kKeyEvery);
        const auto at = Clock::now() - begin;
        if (beside == Beside::reader && reader == nullptr && !result.reader_held && at >= kReaderFrom) {
            result.reader_held = sqlite3_open_v2(p.database.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr) ==
                                     SQLITE_OK &&
                                 sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM notes;", nullptr, nullptr,
                                              nullptr) == SQLITE_OK;
        }
        if (reader != nullptr && at >= kReaderUntil) {
            sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(reader);
            reader = nullptr;
            const auto released = Clock::now();
            const std::string before = typed.substr(typed.size() - std::min<std::size_t>(typed.size(), 60));
            after_reader = std::thread([&, released, before] {
                result.in_file_after_reader =
                    until_in_file_alone(p.database, fs::path(scratch.string() + "-reader"), before, released, 5s);
            });
        }
        const char letter = static_cast<char>('a' + random() % 26);
        x.forget_drawing();
        const auto pressed = Clock::now();
        if (!x.type(letter)) {
            ok = false;
            break;
        }
        typed.push_back(letter);
        ++result.keys;
        result.echoes.push_back(x.wait_for_drawing(pressed + 5s) ? ms_since(pressed, Clock::now()) : 5000.0);
    }
    const auto last = Clock::now();
    result.seconds = std::chrono::duration<double>(last - begin).count();
    const auto written_after = io_counter(p.child.pid, "write_bytes");
    const auto wchar_after = io_counter(p.child.pid, "wchar");
    loops.reset();
    if (reader != nullptr) sqlite3_close(reader);
    result.in_file_after_end = until_in_file_alone(p.database, scratch, typed, last, 5s);
    if (after_reader.joinable()) after_reader.join();
    sampling = false;
    sampler.join();
    if (!ok || !written_before || !written_after || !wchar_before || !wchar_after) return std::nullopt;
    result.written = *written_after - *written_before;
    result.wchar = *wchar_after - *wchar_before;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(p.database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT max(length(CAST(body AS BLOB))) FROM notes", -1, &stmt, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            result.stored = sqlite3_column_double(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return result;
}

double written_per_second(const LongTyping& r) { return r.seconds > 0 ? r.written / r.seconds : 0; }
double slowest_echo(const LongTyping& r) {
    return r.echoes.empty() ? 0 : *std::max_element(r.echoes.begin(), r.echoes.end());
}

void print_long_row(const char* name, Beside beside, const LongTyping& r) {
    const auto over_frame = std::count_if(r.echoes.begin(), r.echoes.end(), [](double ms) { return ms > 1000.0 / 60; });
    const auto ms = [](const std::optional<double>& v) { return v ? *v : -1.0; };
    std::printf("%-5s %-6s %5d %9.1f %5d %11.0f %9.2fx %8.0f %8.2f %8.2f %6zd %11.0f %12.0f\n", name,
                beside_name(beside), r.keys, r.largest_log / 1048576.0, r.cut_back, written_per_second(r) / 1024.0,
                r.stored > 0 ? written_per_second(r) / r.stored : 0, r.stored / 1024.0,
                r.echoes.empty() ? 0 : median(r.echoes), slowest_echo(r), static_cast<std::ptrdiff_t>(over_frame),
                ms(r.in_file_after_end), ms(r.in_file_after_reader));
    std::fflush(stdout);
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

// Both programs in turn, each typed into a 100 KB note of its own for
// `seconds` without a pause, on the disk as it is: quiet, beside busy loops
// on the program's cores, and beside a reader that holds a snapshot for
// 30 s. Prints a row each and the goals; 1 when a program could not be
// typed into or dovu missed a goal.
int run_long_case(Display& x, const fs::path& work, const std::vector<std::string>& env, const std::string& dovu_binary,
                  int seconds, std::mt19937& random) {
    std::printf("\nlong note: %d s of typing into 100 KB at 25 keys a second without a pause\n", seconds);
    std::printf("%-5s %-6s %5s %9s %5s %11s %10s %8s %8s %8s %6s %11s %12s\n", "", "beside", "keys", "-wal MB", "cuts",
                "disk KB/s", "x stored", "stored KB", "echo ms", "slowest", ">frame", "in file ms", "after reader");
    bool all_met = true;
    const auto verdict = [](bool ok) { return ok ? "met" : "MISSED"; };
    for (const Beside beside : {Beside::nothing, Beside::busy_loops, Beside::reader}) {
        const fs::path folder = work / (std::string("long-") + beside_name(beside));
        fs::create_directories(folder / "data");
        const fs::path note = folder / "note.md";
        const std::string text = long_note_text(100 * 1024);
        std::ofstream(note) << text;
        {
            // dovu's note holds the text in its store, as a note typed or
            // imported there does; the bare editor starts with the file's.
            auto store = dovu::open_note_store(folder / "data");
            if (!store) return 1;
            auto created = dovu::create_note_for_path(*store, note.string());
            if (!created || !dovu::save_note_document(*store, created->id, dovu::markdown_to_document(text))) return 1;
        }
        std::vector<std::string> dovu_env = env;
        set_env(dovu_env, "DOVU_DATA_DIR", (folder / "data").string());
        Program ours{"dovu", {}, 0, folder / "data" / "dovu.sqlite3", {}};
        Program bare{"bare", {}, 0, folder / "bare.sqlite3", {}};
        std::optional<LongTyping> results[2];
        Program* programs[2] = {&ours, &bare};
        for (int side = 0; side < 2; ++side) {
            Program& p = *programs[side];
            const bool started = side == 0 ? start(x, p, {dovu_binary, note.string()}, dovu_env)
                                           : start(x, p, {BARE_EDITOR_PATH, p.database.string(), note.string()}, env);
            if (started)
                results[side] = type_into_long_note(x, p, std::chrono::seconds(seconds), random,
                                                    folder / (p.name + "-alone.sqlite3"), beside);
            stop(p.child);
            if (!results[side]) {
                std::printf("%-5s %-6s did not start or could not be typed into\n", p.name.c_str(), beside_name(beside));
                continue;
            }
            print_long_row(p.name.c_str(), beside, *results[side]);
        }
        if (!results[0]) return 1;
        const LongTyping& r = *results[0];
        const bool wal_ok = r.largest_log < 64.0 * 1048576;
        const bool written_ok = r.stored > 0 && written_per_second(r) <= 4 * r.stored;
        const bool echo_ok = slowest_echo(r) <= 1000.0 / 60;
        const bool file_ok = r.in_file_after_end && *r.in_file_after_end <= 1000;
        const bool reader_ok = beside != Beside::reader ||
                               (r.reader_held && r.in_file_after_reader && *r.in_file_after_reader <= 1000);
        std::printf("  goals for dovu, %s: -wal under 64 MB: %s (%.1f MB); bytes written per second of typing "
                    "within 4x the note's stored size: %s (%.2fx); every key echoed within a frame: %s (slowest "
                    "%.2f ms); every key in dovu.sqlite3 alone within a second of the last: %s",
                    beside_name(beside), verdict(wal_ok), r.largest_log / 1048576.0, verdict(written_ok),
                    r.stored > 0 ? written_per_second(r) / r.stored : 0.0, verdict(echo_ok), slowest_echo(r),
                    verdict(file_ok));
        if (beside == Beside::reader)
            std::printf("; every key before the reader's end in the file alone within a second of it: %s",
                        verdict(reader_ok));
        std::printf("\n");
        if (results[1]) {
            const LongTyping& b = *results[1];
            std::printf("  against the bare editor: median echo %.2fx, slowest echo %.2fx, disk bytes per second %.2fx\n",
                        median(r.echoes) / median(b.echoes), slowest_echo(r) / std::max(slowest_echo(b), 0.001),
                        written_per_second(r) / std::max(written_per_second(b), 1.0));
        }
        std::fflush(stdout);
        all_met = all_met && wal_ok && written_ok && echo_ok && file_ok && reader_ok;
    }
    return all_met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const dovu::bench::Options options(argc, argv, {"--rounds", "--delay-ms", "--dovu", "--long-seconds", "--only"});
    const std::string only = options.text("--only").value_or("");
    if (!only.empty() && only != "short" && only != "long") {
        std::fprintf(stderr, "--only takes short or long\n");
        return 2;
    }
    const int rounds = options.count("--rounds", 15);
    const int long_seconds = options.count("--long-seconds", 60);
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
        if (only == "long") break;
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
    if (only != "short" && run_long_case(x, work, env, dovu_binary, long_seconds, random) != 0) status = 1;
    std::printf("load average after: %s\n", dovu::bench::load_average().c_str());
    if (bus) stop(bus->child);
    stop(xvfb->child);
    return status;
}
