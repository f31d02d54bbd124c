// The note window as a person uses it: the real dovu window (its own
// process, on an X server of this benchmark's own) and, beside it in the
// same run, a bare Qt program with one QTextEdit, both driven by real X input
// (XTEST) and timed until their pixels stop changing (DAMAGE):
//
// - Open: a click on the long note's row in the sidebar (the other note was
//   open before) until the window is drawn, beside a click on the bare
//   program's button that puts the same text into its QTextEdit.
// - Keystroke: one typed character in a paragraph near the top of the long
//   note until it is painted and stored, beside the same key in the bare
//   QTextEdit with one UPDATE of the note's document JSON in SQLite.
//
// "Drawn" is the last change of the window's pixels before they stand still
// for --quiet ms (--key-quiet ms after a key); a change at most 12 px wide
// is a caret blinking and does not count. "Stored" is the last commit into
// the program's store within the same time (a write of its log; see
// took_commit). The rounds take turns (interleaved, the order
// alternating) and the table shows medians.
//
//   bench_window [--rounds N] [--key-rounds N] [--quiet MS] [--key-quiet MS]
//                [--app PATH]   (the window program of another build, to compare)
//
// BENCH_WINDOW_DEBUG=1 prints every change as it comes; BENCH_WINDOW_LOG=FILE
// keeps the programs' own messages.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/uio.h>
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
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "document/document_json.hpp"
#include "sample_blocks.hpp"
#include "store/store.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using dovu::bench::median;

extern char** environ;

namespace {

using namespace std::chrono_literals;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// ---- Processes ----------------------------------------------------------------------------------------

struct Child {
    pid_t pid = -1;
    int to = -1;    // its standard input
    int from = -1;  // its standard output
    std::string pending;
};

// Starts `argv` with `env`; with `talk`, its standard input and output are
// pipes to this program. Its standard error goes to /dev/null.
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool talk,
            int announce_fd = -1, int child_announce_fd = -1) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (talk) {
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    }
    if (announce_fd >= 0) posix_spawn_file_actions_adddup2(&actions, announce_fd, child_announce_fd);
    // Their own messages go to BENCH_WINDOW_LOG when it is set.
    const char* log = std::getenv("BENCH_WINDOW_LOG");
    posix_spawn_file_actions_addopen(&actions, 2, log != nullptr ? log : "/dev/null", O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    Child child;
    if (posix_spawn(&child.pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (talk) {
        ::close(in[0]);
        ::close(out[1]);
        child.to = in[1];
        child.from = out[0];
    }
    return child;
}

void stop(Child& child) {
    if (child.to >= 0) ::close(child.to);
    if (child.from >= 0) ::close(child.from);
    child.to = child.from = -1;
    if (child.pid <= 0) return;
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    child.pid = -1;
}

std::optional<std::string> read_line(int fd, std::string& pending, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
        if (auto end = pending.find('\n'); end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

// One command to a driven program and its answer.
std::optional<std::string> ask(Child& child, const std::string& command) {
    const std::string line = command + "\n";
    if (::write(child.to, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return std::nullopt;
    return read_line(child.from, child.pending, 30s);
}

// A process that prints one line on a pipe at start (Xvfb's display number,
// dbus-daemon's address).
std::optional<std::pair<Child, std::string>> start_announcing(std::vector<std::string> argv,
                                                              const std::vector<std::string>& env) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    for (auto& a : argv) {
        if (auto at = a.find("@fd"); at != std::string::npos) a.replace(at, 3, "3");
    }
    Child child = spawn(argv, env, false, fds[1], 3);
    ::close(fds[1]);
    std::string pending;
    auto line = read_line(fds[0], pending, 10s);
    ::close(fds[0]);
    if (child.pid <= 0 || !line) {
        stop(child);
        return std::nullopt;
    }
    return std::pair{child, *line};
}

void set_env(std::vector<std::string>& env, const std::string& name, const std::string& value) {
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
    env.push_back(prefix + value);
}

// ---- The X server: input through XTEST, pixels through DAMAGE ---------------------------------------------

// A change at most this wide is a caret blinking (Qt repaints a few pixels
// around it).
constexpr int kCaretWidth = 12;
// Both windows are this large.
constexpr long kWindowArea = 1060L * 720;

bool g_debug = std::getenv("BENCH_WINDOW_DEBUG") != nullptr;
Clock::time_point g_debug_start;

xcb_extension_t g_damage{"DAMAGE", 0};
xcb_extension_t g_xtest{"XTEST", 0};

class XServer {
public:
    explicit XServer(const std::string& display) {
        c_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c_, &g_damage);
        const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c_, &g_xtest);
        if (damage == nullptr || !damage->present || xtest == nullptr || !xtest->present) return;
        damage_event_ = damage->first_event;
        // DAMAGE answers nothing before its version was asked.
        struct {
            std::uint8_t major, minor;
            std::uint16_t length;
            std::uint32_t client_major, client_minor;
        } version{0, 0, 0, 1, 1};
        const unsigned sequence = send(&g_damage, 0, &version, sizeof version, true);
        xcb_generic_error_t* error = nullptr;
        void* reply = xcb_wait_for_reply(c_, sequence, &error);
        std::free(error);
        if (reply == nullptr) return;
        std::free(reply);
        x_keycode_ = keycode_of(0x78);  // XK_x
        ok_ = x_keycode_ != 0;
    }
    ~XServer() {
        if (c_ != nullptr) xcb_disconnect(c_);
    }
    bool ok() const { return ok_; }
    int fd() const { return xcb_get_file_descriptor(c_); }

    // Reports every change of the window's pixels from now on.
    void watch(std::uint32_t window) {
        struct {
            std::uint8_t major, minor;
            std::uint16_t length;
            std::uint32_t damage, drawable;
            std::uint8_t level, pad[3];
        } create{0, 1, 0, xcb_generate_id(c_), window, 0 /* raw rectangles */, {}};
        send(&g_damage, 1, &create, sizeof create, false);
        xcb_flush(c_);
    }

    void move_pointer(int x, int y) {
        fake(6, 0, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
        xcb_flush(c_);
    }
    // A press and release of the left button; they leave at once.
    void click() {
        fake(4, 1);
        fake(5, 1);
        xcb_flush(c_);
    }
    // The "x" key pressed and released.
    void type_x() {
        fake(2, x_keycode_);
        fake(3, x_keycode_);
        xcb_flush(c_);
    }
    void focus(std::uint32_t window) {
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        xcb_flush(c_);
    }

    // The drawing events that have come in: the area of those that count as
    // a change of `window` (rectangles wider than a caret), 0 for none.
    long take_damage(std::uint32_t window) {
        long area = 0;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            if ((event->response_type & 0x7f) == damage_event_) {
                const auto* raw = reinterpret_cast<const std::uint8_t*>(event);
                std::uint32_t drawable = 0;
                std::int16_t left = 0, top = 0;
                std::uint16_t width = 0, height = 0;
                std::memcpy(&drawable, raw + 4, 4);
                // The changed area: x, y, width, height.
                std::memcpy(&left, raw + 16, 2);
                std::memcpy(&top, raw + 18, 2);
                std::memcpy(&width, raw + 20, 2);
                std::memcpy(&height, raw + 22, 2);
                if (g_debug) {
                    std::fprintf(stderr, "  %s %d,%d %ux%u at %.1f\n", drawable == window ? "drawn" : "(other window)",
                                 left, top, width, height, ms(Clock::now() - g_debug_start));
                }
                if (drawable == window && width > kCaretWidth) area += long{width} * height;
            }
            std::free(event);
        }
        return area;
    }

private:
    unsigned send(xcb_extension_t* ext, std::uint8_t minor, void* request, std::size_t size, bool reply) {
        iovec parts[3];
        parts[2].iov_base = request;
        parts[2].iov_len = size;
        xcb_protocol_request_t r{1, ext, minor, static_cast<std::uint8_t>(reply ? 0 : 1)};
        return xcb_send_request(c_, reply ? XCB_REQUEST_CHECKED : 0, parts + 2, &r);
    }
    void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0) {
        struct {
            std::uint8_t major, minor;
            std::uint16_t length;
            std::uint8_t type, detail, pad0[2];
            std::uint32_t time, root;
            std::uint8_t pad1[8];
            std::int16_t x, y;
            std::uint8_t pad2[7], device;
        } input{};
        static_assert(sizeof input == 36);
        input.minor = 2;
        input.type = type;
        input.detail = detail;
        input.root = root_;
        input.x = x;
        input.y = y;
        send(&g_xtest, 2, &input, sizeof input, false);
    }
    xcb_keycode_t keycode_of(xcb_keysym_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* map = xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, count),
                                                   nullptr);
        if (map == nullptr) return 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        xcb_keycode_t found = 0;
        for (int k = 0; k < count && found == 0; ++k) {
            if (syms[k * map->keysyms_per_keycode] == keysym) found = static_cast<xcb_keycode_t>(setup->min_keycode + k);
        }
        std::free(map);
        return found;
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    std::uint8_t damage_event_ = 0;
    xcb_keycode_t x_keycode_ = 0;
    bool ok_ = false;
};

// ---- One driven program -----------------------------------------------------------------------------

struct Side {
    std::string name;
    Child child;
    std::uint32_t window = 0;
    int files = -1;  // inotify on its data folder
    bool write_ahead = false;  // its store commits into a "-wal" file
};

// Whether the writes into the side's data folder since the last look include
// a commit: a write into the store's write-ahead log or rollback journal, or,
// for a store without a log, into any of its files. A checkpoint, which
// copies the log into the database file on a thread of its own, does not
// count: the typing waits for no such thing.
bool took_commit(Side& side) {
    alignas(inotify_event) char buffer[8192];
    bool commit = false;
    ssize_t n;
    while ((n = ::read(side.files, buffer, sizeof buffer)) > 0) {
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
            if (name.ends_with("-wal")) side.write_ahead = true;
            if (name.ends_with("-wal") || name.ends_with("-journal") || !side.write_ahead) commit = true;
            at += sizeof(inotify_event) + event->len;
        }
    }
    return commit;
}

struct Point {
    int x = 0, y = 0;
};

std::optional<Point> centre_of(Side& side, const std::string& name) {
    auto answer = ask(side.child, "where " + name);
    if (!answer || *answer == "none") return std::nullopt;
    std::istringstream in(*answer);
    int x = 0, y = 0, w = 0, h = 0;
    in >> x >> y >> w >> h;
    return Point{x + w / 2, y + h / 2};
}

// Waits until neither the window's pixels nor its data folder changed for
// `quiet`, once at least `area` pixels were drawn; the time of the last
// change of each, or none when nothing came within `limit`.
struct Burst {
    std::optional<Clock::time_point> drawn, stored;
};

Burst wait_still(XServer& x, Side& side, std::chrono::milliseconds quiet, long area = 0,
                 std::chrono::milliseconds limit = 20s) {
    Burst burst;
    long drawn = 0;
    const auto start = Clock::now();
    auto last = start;
    while (true) {
        const auto now = Clock::now();
        if (now - last >= quiet && ((burst.drawn && drawn >= area) || now - start >= limit)) return burst;
        if (now - start >= limit + quiet) return burst;
        pollfd p[2] = {{x.fd(), POLLIN, 0}, {side.files, POLLIN, 0}};
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(quiet - (now - last)).count();
        ::poll(p, 2, static_cast<int>(std::clamp<long>(wait, 1, quiet.count())));
        const auto seen = Clock::now();
        if (const long more = x.take_damage(side.window); more > 0) {
            drawn += more;
            burst.drawn = last = seen;
        }
        if (took_commit(side)) {
            burst.stored = last = seen;
            if (g_debug) std::fprintf(stderr, "  stored at %.1f\n", ms(seen - g_debug_start));
        }
    }
}

// Lets whatever is still moving settle.
void settle(XServer& x, Side& side) {
    Burst ignored = wait_still(x, side, 300ms, 0, 300ms);
    (void)ignored;
}

bool start_side(Side& side, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const fs::path& data, XServer& x) {
    side.child = spawn(argv, env, true);
    if (side.child.pid <= 0) return false;
    auto ready = read_line(side.child.from, side.child.pending, 60s);
    if (!ready || *ready != "ready") return false;
    auto window = ask(side.child, "window");
    if (!window) return false;
    side.window = static_cast<std::uint32_t>(std::stoul(*window));
    x.watch(side.window);
    side.files = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(side.files, data.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_TO);
    // The first frames, the plug-ins' start and the first poll.
    std::this_thread::sleep_for(1500ms);
    settle(x, side);
    return true;
}

// One open: the other note's row first (not timed), then the long note's.
std::optional<double> time_open(XServer& x, Side& side, Point other, Point target, std::chrono::milliseconds quiet) {
    x.focus(side.window);
    x.move_pointer(other.x, other.y);
    settle(x, side);
    x.click();
    settle(x, side);
    x.move_pointer(target.x, target.y);
    settle(x, side);
    const auto start = Clock::now();
    g_debug_start = start;
    if (g_debug) std::fprintf(stderr, "%s open\n", side.name.c_str());
    x.click();
    // The note's text fills most of the window.
    const Burst burst = wait_still(x, side, quiet, kWindowArea / 4);
    if (!burst.drawn) return std::nullopt;
    return ms(*burst.drawn - start);
}

// One key in the long note, the caret put there first (not timed).
std::optional<double> time_key(XServer& x, Side& side, const std::string& caret, std::chrono::milliseconds quiet) {
    x.focus(side.window);
    settle(x, side);
    if (ask(side.child, caret) != "ok") return std::nullopt;
    settle(x, side);
    const auto start = Clock::now();
    g_debug_start = start;
    if (g_debug) std::fprintf(stderr, "%s key\n", side.name.c_str());
    x.type_x();
    const Burst burst = wait_still(x, side, quiet);
    if (!burst.drawn) return std::nullopt;
    auto end = *burst.drawn;
    if (burst.stored) end = std::max(end, *burst.stored);
    return ms(end - start);
}

struct Row {
    std::vector<double> ours, bare, ratios;
    void print(const char* what) const {
        if (ours.empty()) return;
        const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("%-34s %6zu %10.1f %10.1f %8.2fx %6.2f-%.2fx\n", what, ours.size(), median(ours), median(bare),
                    median(ours) / median(bare), *lo, *hi);
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const dovu::bench::Options options(argc, argv, {"--rounds", "--key-rounds", "--quiet", "--key-quiet", "--app"});
    const int rounds = options.count("--rounds", 15);
    const int key_rounds = options.count("--key-rounds", 21);
    const std::chrono::milliseconds quiet(options.count("--quiet", 200));
    const std::chrono::milliseconds key_quiet(options.count("--key-quiet", 100));
    const std::string app = options.text("--app").value_or(WINDOW_APP_PATH);

    const dovu::bench::TempFolder temp;
    const fs::path work = temp.path();
    const fs::path data = work / "data";
    const fs::path bare_data = work / "bare";
    const fs::path notes = work / "notes";
    fs::create_directories(data);
    fs::create_directories(bare_data);
    fs::create_directories(notes);

    // The store: a short note and the long one, each linked to a file.
    std::vector<dovu::Block> blocks = dovu::bench::long_note_blocks();
    const std::string text = dovu::bench::plain_text(blocks);
    const std::string json = dovu::document_to_json(dovu::Document{blocks});
    fs::path big_path, small_path;
    {
        std::ofstream(notes / "long.md") << "";
        std::ofstream(notes / "short.md") << "";
        auto store = dovu::open_note_store(data);
        if (!store) return 1;
        auto big = dovu::create_note_for_path(*store, (notes / "long.md").string());
        auto small = dovu::create_note_for_path(*store, (notes / "short.md").string());
        if (!big || !small) return 1;
        if (!dovu::save_note_document(*store, big->id, dovu::Document{std::move(blocks)})) return 1;
        big_path = big->path;
        small_path = small->path;
    }
    std::ofstream(work / "text.txt", std::ios::binary) << text;
    std::ofstream(work / "note.json", std::ios::binary) << json;

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    auto xvfb = start_announcing({"/usr/bin/Xvfb", "-displayfd", "@fd", "-screen", "0", "2400x900x24", "-nolisten",
                                  "tcp", "-noreset"},
                                 env);
    if (!xvfb) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    const std::string display = ":" + xvfb->second;
    set_env(env, "DISPLAY", display);
    set_env(env, "QT_QPA_PLATFORM", "xcb");
    std::erase_if(env, [](const std::string& e) { return e.starts_with("WAYLAND_DISPLAY="); });
    std::optional<std::pair<Child, std::string>> bus;
    if (fs::exists("/usr/bin/dbus-daemon"))
        bus = start_announcing({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=@fd"}, env);
    if (bus) set_env(env, "DBUS_SESSION_BUS_ADDRESS", bus->second);

    int status = 0;
    XServer x(display);
    Side ours, bare;
    ours.name = "dovu";
    bare.name = "bare";
    std::vector<std::string> ours_env = env;
    set_env(ours_env, "DOVU_DATA_DIR", data.string());
    auto finish = [&] {
        stop(ours.child);
        stop(bare.child);
        if (bus) stop(bus->first);
        stop(xvfb->first);
    };
    if (!x.ok()) {
        std::fprintf(stderr, "the X server lacks DAMAGE or XTEST\n");
        finish();
        return 1;
    }
    if (!start_side(ours, {app}, ours_env, data, x) ||
        !start_side(bare, {BARE_EDITOR_PATH, (work / "text.txt").string(), (work / "note.json").string(),
                           (bare_data / "bare.sqlite3").string()},
                    env, bare_data, x)) {
        std::fprintf(stderr, "a program did not start\n");
        finish();
        return 1;
    }
    const auto long_row = centre_of(ours, "path-note:" + big_path.string());
    const auto short_row = centre_of(ours, "path-note:" + small_path.string());
    const auto open_big = centre_of(bare, "open-big");
    const auto open_small = centre_of(bare, "open-small");
    if (!long_row || !short_row || !open_big || !open_small) {
        std::fprintf(stderr, "a control was not found\n");
        finish();
        return 1;
    }

    std::printf("display %s, %d blocks, load average %s\n", display.c_str(), dovu::bench::kLongNoteBlocks,
                dovu::bench::load_average().c_str());
    std::printf("%-34s %6s %10s %10s %9s %12s\n", "what", "rounds", "dovu ms", "bare ms", "ratio", "round ratios");
    Row open;
    // One of each first, not counted, so that both find every cache warm.
    (void)time_open(x, ours, *short_row, *long_row, quiet);
    (void)time_open(x, bare, *open_small, *open_big, quiet);
    for (int round = 0; round < rounds; ++round) {
        std::optional<double> a, b;
        dovu::bench::in_turns(static_cast<std::size_t>(round), [&] { a = time_open(x, ours, *short_row, *long_row, quiet); },
                              [&] { b = time_open(x, bare, *open_small, *open_big, quiet); });
        if (!a || !b) {
            std::fprintf(stderr, "open round %d: no frame\n", round);
            status = 1;
            continue;
        }
        open.ours.push_back(*a);
        open.bare.push_back(*b);
        open.ratios.push_back(*a / *b);
    }
    open.print("open the long note until drawn");

    // Both show the long note from here on. Block 11 is a paragraph; offset
    // 600 in the bare text lies in its first lines too.
    Row key;
    (void)time_key(x, ours, "caret 11 5", key_quiet);
    (void)time_key(x, bare, "caret 600", key_quiet);
    for (int round = 0; round < key_rounds; ++round) {
        std::optional<double> a, b;
        dovu::bench::in_turns(static_cast<std::size_t>(round), [&] { a = time_key(x, ours, "caret 11 5", key_quiet); },
                              [&] { b = time_key(x, bare, "caret 600", key_quiet); });
        if (!a || !b) {
            std::fprintf(stderr, "key round %d: no frame\n", round);
            status = 1;
            continue;
        }
        key.ours.push_back(*a);
        key.bare.push_back(*b);
        key.ratios.push_back(*a / *b);
    }
    key.print("one key until painted and stored");
    // Every key reached the store.
    const auto saved = ask(ours.child, "saved 11");
    if (!saved || !saved->starts_with("same")) {
        std::fprintf(stderr, "the typed keys were not stored (%s)\n", saved ? saved->c_str() : "no answer");
        status = 1;
    }
    std::printf("load average %s\n", dovu::bench::load_average().c_str());
    finish();
    return status;
}
