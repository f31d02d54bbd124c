// The host's keystroke echo while a guest syncs, as the host's user sees it:
// the real dovu on an X server of this benchmark's own, hosting a folder of
// N notes (sample notes of about 2 KB each), with keys typed by real X
// input (XTEST) and each timed from the event until the window's pixels
// show it. Two places are typed into: the sidebar's search field and a
// paragraph of an open note inside the shared folder (which changes the
// share, so the guest's next sync gets a listing built again).
//
// The three sides take turns in the same run, round by round, in the same
// host process: "engine guest", while the engine-level guest of
// bench_share_idle (this program with `--peer guest`, a process of its
// own) is joined and syncs every 0.9 s; "window guest", while a second real
// dovu, on a data folder of its own and the same X server (its window beside
// the host's), has joined through its sharing page and syncs on its own
// timer; and "no guest", the same keys with neither running. The keys are spread over the sync cycle (gaps of
// 150 to 550 ms). Prints the median and the slowest echo of each place and
// side, and the load average. Goal: the slowest with a guest within 16 ms.
//
// Run it pinned (taskset -c A,B): dovu and the guest share those two cores
// as two programs of one machine would.
//
//   bench_host_echo [--notes N (10000)] [--rounds R (4)] [--keys K (5 per place, side and round)]
//                   [--dovu PATH (another build, to compare)] [--shot DIR (pictures of the steps, PPM)]
//
// The host starts hosting as a user does: the sharing page, "Start hosting",
// the folder typed, "Start sharing" (address and port come from the stored
// "host-network" setting, so the port is one this benchmark chose). Both
// guests' devices were approved before, in the same host data folder.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "records/settings_values.hpp"
#include "sample_notes.hpp"
#include "share_guest.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/hosting.hpp"
#include "store/store.hpp"
#include "window_guest.hpp"
#include "x_display.hpp"

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::bench;
using Steady = std::chrono::steady_clock;

namespace {

// Places in the window (its top left corner is 0, 0) at its first size,
// 1060 × 720.
struct Point {
    int x, y;
};
constexpr Point kSharingButton{208, 689};
constexpr Point kStartHosting{339, 61};
constexpr Point kFolderInput{510, 95};
constexpr Point kStartSharing{339, 183};
constexpr Point kClosePage{773, 28};
constexpr Point kSearch{100, 71};
// The end of the first paragraph of the open note (its second line).
constexpr Point kParagraph{760, 199};
// The bands watched for a key's echo: the search input's rows, and the
// paragraph's first line across the note's column.
constexpr int kSearchLeft = 16, kSearchWidth = 232, kBandHalf = 12;
constexpr int kNoteLeft = 280, kNoteWidth = 760;

constexpr std::uint32_t kControlL = 0xffe3, kBackSpace = 0xff08, kEnd = 0xff57;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "host echo: %s\n", what.c_str());
    std::exit(1);
}

// A port of the loopback address nobody listens on now.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0)
        die("no free port");
    ::close(fd);
    return ntohs(at.sin_port);
}

bool accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

fs::path note_path(const fs::path& share, int i) {
    return share / ("folder " + std::to_string(i % 100)) / ("note " + std::to_string(i) + ".md");
}

// The host's store with `count` notes inside `share`, the file of the first
// one on disk (it is the one opened), and "host-network" set to the
// loopback address and `port`.
void make_host(const fs::path& data, const fs::path& share, int count, std::uint16_t port) {
    fs::create_directories(data);
    auto store = open_note_store(data);
    if (!store) die("store: " + store.error().one_line());
    std::vector<ImportedNote> items;
    items.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) items.push_back({note_path(share, i), std::nullopt, std::nullopt, sample_document(i)});
    if (auto imported = import_notes(*store, std::move(items)); !imported) die("import: " + imported.error().one_line());
    fs::create_directories(note_path(share, 0).parent_path());
    std::ofstream(note_path(share, 0)) << "# Meeting notes 0\n";
    HostNetwork network;
    network.address = "127.0.0.1";
    network.port = port;
    if (auto put = put_setting(*store, kHostNetworkKey, write_host_network(network)); !put)
        die("setting: " + put.error().one_line());
}

// Hosts once in this process to make the folder's credentials and to
// approve the guests' devices (as the host would on the members page); the
// real program then hosts with the same credentials, so the code stays.
std::string approve_guests(const fs::path& host_data, const fs::path& share, const std::vector<fs::path>& guests,
                           std::uint16_t port) {
    auto started = sharing::start_hosting(host_data, share, "Bench", "127.0.0.1", port);
    if (!started) die("hosting: " + started.error().one_line());
    const std::string code = (*started)->invitation_code();
    for (std::size_t i = 0; i < guests.size(); ++i) {
        auto joined = sharing::parse_invitation(guests[i], code);
        if (!joined) die("invitation: " + joined.error().one_line());
        auto member = sharing::register_device((*started)->collaboration(), (*joined)->device->fingerprint());
        const std::string name = "guest" + std::to_string(i + 1);
        if (!member || !sharing::update_member((*started)->collaboration(), member->member.id, name, name,
                                               MemberStatus::Approved, permissions_from_bits(15)))
            die("cannot approve the guest");
    }
    return code;
}

class Window {
public:
    Window(MapWatcher& watcher, XInput& input, std::pair<int, int> origin, std::optional<fs::path> shots)
        : watcher_(watcher), input_(input), x_(origin.first), y_(origin.second), shots_(std::move(shots)) {}

    std::vector<std::uint8_t> band(int left, int width, int y) const {
        return grab_pixels(watcher_.connection(), x_ + left, y_ + y - kBandHalf, width, 2 * kBandHalf);
    }

    // From the key of `keysym` until the band shows it, in ms; none when it
    // did not within 30 s.
    std::optional<double> echo(std::uint32_t keysym, int left, int width, int y) {
        const std::vector<std::uint8_t> before = band(left, width, y);
        const auto start = Steady::now();
        input_.tap(keysym);
        while (Steady::now() - start < std::chrono::seconds(30)) {
            if (differs_beyond_caret(band(left, width, y), before, width))
                return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
        return std::nullopt;
    }

    // Waits until the window stood still for `quiet` (at most 60 s).
    void settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(500)) {
        wait_until_still([&] { return grab_pixels(watcher_.connection(), x_, y_, 1060, 720); },
                         [](const auto& a, const auto& b) { return differs_beyond_caret(a, b, 1060); }, quiet,
                         std::chrono::seconds(60), std::chrono::milliseconds(25));
    }

    void click(Point p) { input_.click(x_ + p.x, y_ + p.y); }
    // Types `text` (ASCII) as a plain keyboard gives it.
    void type(const std::string& text) { type_ascii(input_, text); }
    void select_all_and_delete() {
        const std::uint8_t control = input_.keycode(kControlL);
        input_.key(control, true);
        input_.tap('a');
        input_.key(control, false);
        input_.tap(kBackSpace);
    }
    void shot(const std::string& name) {
        if (shots_) write_ppm(*shots_ / (name + ".ppm"), watcher_.connection(), x_, y_, 1060, 720);
    }

private:
    MapWatcher& watcher_;
    XInput& input_;
    int x_, y_;
    std::optional<fs::path> shots_;
};

struct Side {
    std::vector<double> search, note;
};

void print_row(const char* place, const char* side, const std::vector<double>& ms) {
    if (ms.empty()) {
        std::printf("%-14s %-12s %8s\n", place, side, "none");
        return;
    }
    std::printf("%-14s %-12s %8.1f %8.1f %6zu\n", place, side, median(ms), *std::max_element(ms.begin(), ms.end()),
                ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string_view(argv[1]) == "--peer" && std::string_view(argv[2]) == "guest")
        return run_idle_guest(argv[3], argv[4], argv[5]);
    const Options options(argc, argv, {"--notes", "--rounds", "--keys", "--dovu", "--shot"});
    const int notes = options.count("--notes", 10'000);
    const int rounds = options.count("--rounds", 4);
    const int keys = options.count("--keys", 5);
    const std::string dovu_binary = options.text("--dovu").value_or(DOVU_BINARY_PATH);
    const std::optional<fs::path> shots = options.text("--shot").transform([](const std::string& s) { return fs::path(s); });
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    const TempFolder temp;
    const fs::path root = fs::canonical(temp.path());
    const fs::path host_data = root / "host", guest_data = root / "guest", share = root / "share";
    const fs::path window_guest_data = root / "window-guest";
    fs::create_directories(share);
    fs::create_directories(guest_data);
    fs::create_directories(window_guest_data);
    const std::uint16_t port = free_port();
    std::fprintf(stderr, "host echo: making %d notes\n", notes);
    make_host(host_data, share, notes, port);
    const std::string code = approve_guests(host_data, share, {guest_data, window_guest_data}, port);
    write_whole_file(root / "invitation", code);

    // Wide enough for the guest's window beside the host's, which is
    // centred: they never cover each other.
    OwnServer server;
    if (!server.start("3200x1080x24")) return 1;
    MapWatcher watcher(server.display);
    if (!watcher.ok()) die("cannot watch the X server");
    XInput input(watcher.connection());
    if (!input.ok()) die("the X server has no XTEST extension or keyboard map");
    std::vector<std::string> env = server.env;
    set_env(env, "DOVU_DATA_DIR", host_data.string());
    set_env(env, "LANG", "en_US.UTF-8");
    unset_env(env, "LANGUAGE");
    unset_env(env, "LC_ALL");
    const std::string opened = note_path(share, 0).string();
    Child dovu = spawn({dovu_binary, opened}, env);
    if (dovu.pid <= 0 || !watcher.wait_for_map(std::chrono::seconds(120))) {
        stop(dovu);
        die("dovu's window was not mapped");
    }
    const xcb_window_t dovu_window = watcher.window();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto origin = watcher.window_origin();
    if (!origin) {
        stop(dovu);
        die("cannot find dovu's window");
    }
    input.focus(dovu_window);
    Window window(watcher, input, *origin, shots);
    window.settle();
    window.shot("1-started");

    // Hosting, as a user starts it.
    window.click(kSharingButton);
    window.settle();
    window.shot("2-sharing-page");
    window.click(kStartHosting);
    window.settle();
    window.shot("3-form");
    window.click(kFolderInput);
    window.select_all_and_delete();
    window.type(share.string());
    window.settle();
    window.shot("4-folder");
    window.click(kStartSharing);
    const auto hosting_by = Steady::now() + std::chrono::seconds(60);
    while (!accepts(port) && Steady::now() < hosting_by) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    window.settle();
    window.shot("5-hosting");
    if (!accepts(port)) {
        stop(dovu);
        die("dovu did not start hosting");
    }
    // Back to the note alone: the sharing page closed.
    window.click(kClosePage);
    window.settle();
    window.shot("6-note");

    std::printf("%d notes, %d rounds of %d keys per place and side; load average at the start %s\n", notes, rounds,
                keys, load_average().c_str());
    Side with_guest, with_window, alone;
    const std::string search_keys = "qwzjx", note_keys = "abcde";
    int phase = 0;
    auto type_keys = [&](Side& side) {
        window.click(kSearch);
        window.settle();
        for (int k = 0; k < keys; ++k) {
            // Each key after the window drew the last one's results.
            window.settle();
            std::this_thread::sleep_for(std::chrono::milliseconds(150 + (k * 137 + phase * 61) % 400));
            const auto ms = window.echo(static_cast<unsigned char>(search_keys[static_cast<std::size_t>(k) % 5]),
                                        kSearchLeft, kSearchWidth, kSearch.y);
            if (!ms) die("a key in the search field was not drawn");
            side.search.push_back(*ms);
        }
        // The search taken back key by key, each after the list was drawn,
        // so that the list shows every note again before the note is typed
        // into (a search still standing would be run again at every save).
        for (int k = 0; k < keys; ++k) {
            input.tap(kBackSpace);
            window.settle();
        }
        window.settle(std::chrono::milliseconds(800));
        if (phase == 0) window.shot("7-search-cleared");
        window.click(kParagraph);
        window.settle();
        input.tap(kEnd);  // after the paragraph's last character
        window.settle();
        for (int k = 0; k < keys; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150 + (k * 137 + phase * 61) % 400));
            const auto ms = window.echo(static_cast<unsigned char>(note_keys[static_cast<std::size_t>(k) % 5]),
                                        kNoteLeft, kNoteWidth, kParagraph.y);
            if (!ms) die("a key in the note was not drawn");
            side.note.push_back(*ms);
            // Taken back, so that every key lands on the same line.
            window.settle();
            input.tap(kBackSpace);
            window.settle();
        }
        ++phase;
    };
    for (int round = 0; round < rounds; ++round) {
        in_turns(
            static_cast<std::size_t>(round),
            [&] {
                const fs::path ready = root / ("ready-" + std::to_string(round));
                Child guest = spawn({self, "--peer", "guest", guest_data.string(), (root / "invitation").string(),
                                     ready.string()},
                                    env);
                const auto by = Steady::now() + std::chrono::minutes(5);
                while (!fs::exists(ready) && Steady::now() < by) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (!fs::exists(ready)) {
                    stop(guest);
                    stop(dovu);
                    die("the guest never held the host's listing");
                }
                // Past the join's first listing: the keys fall among the
                // syncs of a guest that stays.
                std::this_thread::sleep_for(std::chrono::seconds(2));
                type_keys(with_guest);
                if (round == 0) window.shot("8-typed");
                stop(guest);
            },
            [&] {
                // A window that joined before joins again: its recent
                // connections say when it is in.
                std::error_code ec;
                fs::remove(window_guest_data / "remote-history.json", ec);
                auto guest = WindowGuest::join(watcher, input, dovu_binary, env, window_guest_data,
                                               code, {0, (1080 - 720) / 2});
                if (!guest) {
                    stop(dovu);
                    die("the guest's window did not join");
                }
                input.focus(dovu_window);
                std::this_thread::sleep_for(std::chrono::seconds(2));
                type_keys(with_window);
                if (round == 0) window.shot("9-typed-beside-a-window-guest");
            },
            [&] {
                // Past any request of a guest ended just before.
                std::this_thread::sleep_for(std::chrono::seconds(2));
                type_keys(alone);
            });
    }
    stop(dovu);
    std::printf("load average at the end %s\n", load_average().c_str());
    std::printf("%-14s %-12s %8s %8s %6s\n", "echo of", "side", "median", "slowest", "keys");
    print_row("search field", "engine guest", with_guest.search);
    print_row("search field", "window guest", with_window.search);
    print_row("search field", "no guest", alone.search);
    print_row("open note", "engine guest", with_guest.note);
    print_row("open note", "window guest", with_window.note);
    print_row("open note", "no guest", alone.note);
    std::printf("goal: the slowest with either guest within 16 ms, in both places\n");
    return 0;
}
