// The note window as a person uses it: the shipped dovu (the built program,
// started as a whole process on an X server of this benchmark's own) and,
// beside it in the same run, a bare Qt program with one QTextEdit, both
// driven by real X input (XTEST) and timed until their pixels stop changing
// (DAMAGE):
//
// - Open: a click on the long note's row in the sidebar (the other note was
//   open before) until the window is drawn, beside a click on the bare
//   program's button that puts the same text into its QTextEdit.
// - Keystroke: one typed character in a text block near the top of the long
//   note until it is painted and stored, beside the same key in the bare
//   QTextEdit with one UPDATE of the note's document JSON in SQLite.
//
// "Drawn" is the last change of the window's pixels before they stand still
// for --quiet ms (--key-quiet ms after a key); a change at most 12 px wide
// is a caret blinking and does not count. "Stored" is the last commit into
// the program's store within the same time (a write of its log; see
// took_commit). The rounds take turns (interleaved, the order
// alternating) and the table shows medians. dovu is driven only as a user
// drives it: its rows and its text are clicked where they stand in its
// window at its first size; after the rounds it is stopped and its store
// read, and every typed key must be in the paragraph that was clicked.
//
//   bench_window [--rounds N] [--key-rounds N] [--quiet MS] [--key-quiet MS]
//                [--dovu PATH]   (the program of another build, to compare)
//
// BENCH_WINDOW_DEBUG=1 prints every change as it comes; BENCH_WINDOW_SHOT=FILE
// keeps a picture of dovu's window (PPM) before the keys, to check the places.

#include <poll.h>
#include <sys/inotify.h>
#include <sys/uio.h>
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
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "document/document_json.hpp"
#include "sample_blocks.hpp"
#include "store/store.hpp"
#include "x_display.hpp"

namespace fs = std::filesystem;
using namespace dovu::bench;

namespace {

using namespace std::chrono_literals;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Point {
    int x = 0, y = 0;
};

// Places in dovu's window (its top left corner is 0, 0) at its first size,
// 1060 × 720, with the two notes of this benchmark: the rows of the sidebar's
// Paths tree, and a point near the start of block 8 (a quote: the last text
// of plain words above the fold, with line numbers shown) once the long note
// is open and scrolled to its top.
constexpr Point kLongRow{132, 267};
constexpr Point kShortRow{132, 298};
constexpr Point kParagraph{392, 533};
// The block the keys go into, and the screen's size (both windows side by
// side: dovu at 0, 0, the bare program at 1100, 0).
constexpr std::size_t kTypedBlock = 8;
const char* const kScreen = "2400x900x24";

// ---- The bare program: a line channel beside its window ------------------------------------------

struct Talking {
    Child child;
    int to = -1;    // its standard input
    int from = -1;  // its standard output
};

Talking start_talking(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    Talking t;
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return t;
    t.child = spawn(argv, env, {{in[0], 0}, {out[1], 1}});
    ::close(in[0]);
    ::close(out[1]);
    t.to = in[1];
    t.from = out[0];
    return t;
}

void stop(Talking& t) {
    if (t.to >= 0) ::close(t.to);
    if (t.from >= 0) ::close(t.from);
    t.to = t.from = -1;
    stop(t.child);
}

// One command and its answer.
std::optional<std::string> ask(Talking& t, const std::string& command) {
    const std::string line = command + "\n";
    if (::write(t.to, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return std::nullopt;
    return read_line(t.from, 30s);
}

std::optional<Point> centre_of(Talking& t, const std::string& name) {
    auto answer = ask(t, "where " + name);
    if (!answer || *answer == "none") return std::nullopt;
    std::istringstream in(*answer);
    int x = 0, y = 0, w = 0, h = 0;
    in >> x >> y >> w >> h;
    return Point{x + w / 2, y + h / 2};
}

// ---- The pixels: DAMAGE ------------------------------------------------------------------------

// A change at most this wide is a caret blinking (Qt repaints a few pixels
// around it).
constexpr int kCaretWidth = 12;
// Both windows are this large.
constexpr long kWindowArea = 1060L * 720;

bool g_debug = std::getenv("BENCH_WINDOW_DEBUG") != nullptr;
Clock::time_point g_debug_start;

xcb_extension_t g_damage{"DAMAGE", 0};

// Every change of the watched windows' pixels, on a connection of its own.
class Damage {
public:
    explicit Damage(const std::string& display) {
        c_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c_)) return;
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c_, &g_damage);
        if (damage == nullptr || !damage->present) return;
        event_ = damage->first_event;
        // DAMAGE answers nothing before its version was asked.
        struct {
            std::uint8_t major, minor;
            std::uint16_t length;
            std::uint32_t client_major, client_minor;
        } version{0, 0, 0, 1, 1};
        const unsigned sequence = send(0, &version, sizeof version, true);
        xcb_generic_error_t* error = nullptr;
        void* reply = xcb_wait_for_reply(c_, sequence, &error);
        std::free(error);
        if (reply == nullptr) return;
        std::free(reply);
        ok_ = true;
    }
    ~Damage() {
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
        send(1, &create, sizeof create, false);
        xcb_flush(c_);
    }

    // The area of the changes of `window` that came in (rectangles wider
    // than a caret), 0 for none.
    long take(std::uint32_t window) {
        long area = 0;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            if ((event->response_type & 0x7f) == event_) {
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
    unsigned send(std::uint8_t minor, void* request, std::size_t size, bool reply) {
        iovec parts[3];
        parts[2].iov_base = request;
        parts[2].iov_len = size;
        xcb_protocol_request_t r{1, &g_damage, minor, static_cast<std::uint8_t>(reply ? 0 : 1)};
        return xcb_send_request(c_, reply ? XCB_REQUEST_CHECKED : 0, parts + 2, &r);
    }

    xcb_connection_t* c_ = nullptr;
    std::uint8_t event_ = 0;
    bool ok_ = false;
};

// ---- One driven program -----------------------------------------------------------------------------

struct Side {
    std::string name;
    std::uint32_t window = 0;
    int files = -1;            // inotify on its data folder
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

// Waits until neither the window's pixels nor its data folder changed for
// `quiet`, once at least `area` pixels were drawn; the time of the last
// change of each, or none when nothing came within `limit`.
struct Burst {
    std::optional<Clock::time_point> drawn, stored;
};

Burst wait_still(Damage& damage, Side& side, std::chrono::milliseconds quiet, long area = 0,
                 std::chrono::milliseconds limit = 20s) {
    Burst burst;
    long drawn = 0;
    const auto start = Clock::now();
    auto last = start;
    while (true) {
        const auto now = Clock::now();
        if (now - last >= quiet && ((burst.drawn && drawn >= area) || now - start >= limit)) return burst;
        if (now - start >= limit + quiet) return burst;
        pollfd p[2] = {{damage.fd(), POLLIN, 0}, {side.files, POLLIN, 0}};
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(quiet - (now - last)).count();
        ::poll(p, 2, static_cast<int>(std::clamp<long>(wait, 1, quiet.count())));
        const auto seen = Clock::now();
        if (const long more = damage.take(side.window); more > 0) {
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
void settle(Damage& damage, Side& side) {
    Burst ignored = wait_still(damage, side, 300ms, 0, 300ms);
    (void)ignored;
}

void watch_side(Side& side, const fs::path& data, Damage& damage) {
    damage.watch(side.window);
    side.files = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(side.files, data.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_TO);
    // The first frames, the plug-ins' start and the first poll.
    std::this_thread::sleep_for(1500ms);
    settle(damage, side);
}

// One open: the other note's row first (not timed), then the long note's;
// the pointer is over each row before its click.
std::optional<double> time_open(XInput& input, Damage& damage, Side& side, Point other, Point target,
                                std::chrono::milliseconds quiet) {
    input.focus(side.window);
    input.move_to(other.x, other.y);
    settle(damage, side);
    input.click_here();
    settle(damage, side);
    input.move_to(target.x, target.y);
    settle(damage, side);
    const auto start = Clock::now();
    g_debug_start = start;
    if (g_debug) std::fprintf(stderr, "%s open\n", side.name.c_str());
    input.click_here();
    // The note's text fills most of the window.
    const Burst burst = wait_still(damage, side, quiet, kWindowArea / 4);
    if (!burst.drawn) return std::nullopt;
    return ms(*burst.drawn - start);
}

// One key in the long note, the caret put there first (not timed).
std::optional<double> time_key(XInput& input, Damage& damage, Side& side, const std::function<bool()>& caret,
                               std::chrono::milliseconds quiet) {
    input.focus(side.window);
    settle(damage, side);
    if (!caret()) return std::nullopt;
    settle(damage, side);
    const auto start = Clock::now();
    g_debug_start = start;
    if (g_debug) std::fprintf(stderr, "%s key\n", side.name.c_str());
    if (!input.tap('x')) return std::nullopt;
    const Burst burst = wait_still(damage, side, quiet);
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

// How many "x" each text block of the long note holds in the store.
std::vector<std::size_t> typed_per_block(const fs::path& data, const fs::path& long_path) {
    std::vector<std::size_t> counts;
    auto store = dovu::open_note_store(data);
    if (!store) return counts;
    const dovu::Note* note = dovu::note_by_path(store->notes(), long_path);
    if (note == nullptr) return counts;
    for (const dovu::BlockView block : note->document) {
        const auto text = block.as_text();
        counts.push_back(!text ? 0 : static_cast<std::size_t>(std::ranges::count(text->text, 'x')));
    }
    return counts;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options(argc, argv, {"--rounds", "--key-rounds", "--quiet", "--key-quiet", "--dovu"});
    const int rounds = options.count("--rounds", 15);
    const int key_rounds = options.count("--key-rounds", 21);
    const std::chrono::milliseconds quiet(options.count("--quiet", 200));
    const std::chrono::milliseconds key_quiet(options.count("--key-quiet", 100));
    const std::string dovu_binary = options.text("--dovu").value_or(DOVU_BINARY_PATH);

    const TempFolder temp;
    const fs::path work = temp.path();
    const fs::path data = work / "data";
    const fs::path bare_data = work / "bare";
    const fs::path notes = work / "notes";
    fs::create_directories(data);
    fs::create_directories(bare_data);
    fs::create_directories(notes);

    // The store: a short note and the long one, each linked to a file.
    std::vector<dovu::Block> blocks = long_note_blocks();
    const std::string text = plain_text(blocks);
    const std::string json = dovu::document_to_json(dovu::Document{blocks});
    fs::path big_path;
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
    }
    std::ofstream(work / "text.txt", std::ios::binary) << text;
    std::ofstream(work / "note.json", std::ios::binary) << json;

    OwnServer server;
    if (!server.start(kScreen)) return 1;
    MapWatcher watcher(server.display);
    Damage damage(server.display);
    if (!watcher.ok() || !damage.ok()) {
        std::fprintf(stderr, "cannot watch the X server, or it lacks DAMAGE\n");
        return 1;
    }
    XInput input(watcher.connection());
    if (!input.ok()) {
        std::fprintf(stderr, "the X server has no XTEST extension or keyboard map\n");
        return 1;
    }

    // dovu, as it is started, in English (the places above are in its
    // English layout).
    std::vector<std::string> dovu_env = server.env;
    set_env(dovu_env, "DOVU_DATA_DIR", data.string());
    set_env(dovu_env, "LANG", "en_US.UTF-8");
    unset_env(dovu_env, "LANGUAGE");
    unset_env(dovu_env, "LC_ALL");
    Child dovu = spawn({dovu_binary}, dovu_env);
    Talking bare;
    auto finish = [&] {
        stop(dovu);
        stop(bare);
    };
    if (dovu.pid <= 0 || !watcher.wait_for_map(120s)) {
        std::fprintf(stderr, "dovu's window was not mapped\n");
        finish();
        return 1;
    }
    Side ours{"dovu", watcher.window(), -1, false};
    // No window manager places it: to the top left corner, beside the bare one.
    watcher.move_window(ours.window, 0, 0);
    const auto origin = watcher.window_origin();
    if (!origin) {
        std::fprintf(stderr, "cannot find dovu's window\n");
        finish();
        return 1;
    }
    auto in_dovu = [&](Point p) { return Point{origin->first + p.x, origin->second + p.y}; };
    watch_side(ours, data, damage);

    bare = start_talking({BARE_EDITOR_PATH, (work / "text.txt").string(), (work / "note.json").string(),
                          (bare_data / "bare.sqlite3").string()},
                         server.env);
    Side theirs{"bare", 0, -1, false};
    const auto ready = bare.child.pid > 0 ? read_line(bare.from, 60s) : std::nullopt;
    const auto bare_window = ready == "ready" ? ask(bare, "window") : std::nullopt;
    if (!bare_window) {
        std::fprintf(stderr, "the bare program did not start\n");
        finish();
        return 1;
    }
    theirs.window = static_cast<std::uint32_t>(std::stoul(*bare_window));
    watch_side(theirs, bare_data, damage);
    const auto open_big = centre_of(bare, "open-big");
    const auto open_small = centre_of(bare, "open-small");
    if (!open_big || !open_small) {
        std::fprintf(stderr, "a control of the bare program was not found\n");
        finish();
        return 1;
    }

    std::printf("%d blocks, load average %s\n", kLongNoteBlocks, load_average().c_str());
    std::printf("%-34s %6s %10s %10s %9s %12s\n", "what", "rounds", "dovu ms", "bare ms", "ratio", "round ratios");
    int status = 0;
    Row open;
    // One of each first, not counted, so that both find every cache warm.
    (void)time_open(input, damage, ours, in_dovu(kShortRow), in_dovu(kLongRow), quiet);
    (void)time_open(input, damage, theirs, *open_small, *open_big, quiet);
    for (int round = 0; round < rounds; ++round) {
        std::optional<double> a, b;
        in_turns(
            static_cast<std::size_t>(round),
            [&] { a = time_open(input, damage, ours, in_dovu(kShortRow), in_dovu(kLongRow), quiet); },
            [&] { b = time_open(input, damage, theirs, *open_small, *open_big, quiet); });
        if (!a || !b) {
            std::fprintf(stderr, "open round %d: no frame from %s\n", round, !a ? "dovu" : "the bare program");
            status = 1;
            continue;
        }
        open.ours.push_back(*a);
        open.bare.push_back(*b);
        open.ratios.push_back(*a / *b);
    }
    open.print("open the long note until drawn");

    // Both show the long note from here on. dovu's caret goes where the
    // paragraph is clicked; offset 600 in the bare text lies in its first
    // lines too.
    const auto ours_caret = [&] {
        const Point p = in_dovu(kParagraph);
        input.click(p.x, p.y);
        return true;
    };
    const auto bare_caret = [&] { return ask(bare, "caret 600") == "ok"; };
    if (const char* shot = std::getenv("BENCH_WINDOW_SHOT")) {
        const auto pixels = grab_pixels(watcher.connection(), origin->first, origin->second, 1060, 720);
        std::ofstream out(shot, std::ios::binary);
        out << "P6\n1060 720\n255\n";
        for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) out << pixels[i + 2] << pixels[i + 1] << pixels[i];
    }
    Row key;
    int typed = 0;
    for (int round = -1; round < key_rounds; ++round) {
        std::optional<double> a, b;
        // The first of each is not counted either.
        in_turns(
            static_cast<std::size_t>(std::max(round, 0)),
            [&] {
                a = time_key(input, damage, ours, ours_caret, key_quiet);
                if (a) ++typed;
            },
            [&] { b = time_key(input, damage, theirs, bare_caret, key_quiet); });
        if (round < 0) continue;
        if (!a || !b) {
            std::fprintf(stderr, "key round %d: no frame from %s\n", round, !a ? "dovu" : "the bare program");
            status = 1;
            continue;
        }
        key.ours.push_back(*a);
        key.bare.push_back(*b);
        key.ratios.push_back(*a / *b);
    }
    key.print("one key until painted and stored");
    std::printf("load average %s\n", load_average().c_str());

    // Every key reached the store, in the paragraph clicked: the last save
    // given time to end, the program stopped, its store read as the next
    // start would.
    {
        Burst ignored = wait_still(damage, ours, 1000ms, 0, 1000ms);
        (void)ignored;
    }
    finish();
    const std::vector<std::size_t> counts = typed_per_block(data, big_path);
    const std::size_t in_block = kTypedBlock < counts.size() ? counts[kTypedBlock] : 0;
    if (in_block != static_cast<std::size_t>(typed)) {
        std::size_t elsewhere = 0;
        for (std::size_t n : counts) elsewhere += n;
        std::fprintf(stderr, "of %d typed keys, %zu are stored in block %zu and %zu elsewhere:", typed, in_block,
                     kTypedBlock, elsewhere - in_block);
        for (std::size_t i = 0; i < counts.size(); ++i)
            if (counts[i] > 0 && i != kTypedBlock) std::fprintf(stderr, " %zu in block %zu", counts[i], i);
        std::fprintf(stderr, "\n");
        status = 1;
    }
    return status;
}
