// Start-up as a user sees it: whole processes, from exec until their window
// is mapped, on an X server of this benchmark's own (Xvfb). Each round runs
// the real dovu on a data folder of N notes (about 2 KB of document JSON
// each) and, interleaved with it, a bare Qt 6 program that only shows an
// empty window. Both get the same environment, including the same session
// bus (a daemon started here when dbus-daemon is installed, so neither of
// them starts dbus-launch on its own).
//
//   bench_startup [--rounds N] [--large-rounds N] [--notes 0,10000,100000]
//                 [--dovu PATH]   (another build of dovu, to compare)
//
// Prints, per note count, the median times and the ratio dovu / bare.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "sample_notes.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using dovu::bench::median;

namespace {

struct Child {
    pid_t pid = -1;
};

// Starts `argv` with `env`; the child's descriptor `out_fd` (when >= 0)
// becomes its descriptor `child_fd`.
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd = -1,
            int child_fd = -1) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, child_fd);
    // The programs' own output would only disturb the table.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Child child;
    if (posix_spawn(&child.pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

void stop(Child& child) {
    if (child.pid <= 0) return;
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    child.pid = -1;
}

// Reads one line from `fd` within the time limit.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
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

std::optional<Announcing> start_announcing(std::vector<std::string> argv, int announce_fd,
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

std::vector<std::string> current_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    return env;
}

void set_env(std::vector<std::string>& env, const std::string& name, const std::string& value) {
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
    env.push_back(prefix + value);
}

void unset_env(std::vector<std::string>& env, const std::string& name) {
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
}

// Watches the X server for the first window mapped at the top level.
class MapWatcher {
public:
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

private:
    xcb_connection_t* connection_ = nullptr;
    bool ok_ = false;
};

// One start: exec until the first map, in milliseconds; none on failure.
std::optional<double> time_start(MapWatcher& watcher, const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env) {
    watcher.drain();
    const auto start = Clock::now();
    Child child = spawn(argv, env);
    if (child.pid <= 0) return std::nullopt;
    auto mapped = watcher.wait_for_map(std::chrono::seconds(60));
    stop(child);
    // Let the server finish with the window before the next start.
    ::usleep(50'000);
    watcher.drain();
    if (!mapped) return std::nullopt;
    return std::chrono::duration<double, std::milli>(*mapped - start).count();
}

std::vector<int> parse_counts(const std::string& s) {
    std::vector<int> out;
    std::size_t pos = 0;
    while (pos <= s.size()) {
        std::size_t comma = s.find(',', pos);
        if (comma == std::string::npos) comma = s.size();
        out.push_back(std::atoi(s.substr(pos, comma - pos).c_str()));
        pos = comma + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const dovu::bench::Options options(argc, argv, {"--rounds", "--large-rounds", "--notes", "--dovu"});
    const int rounds = options.count("--rounds", 15);
    // For 100,000 notes and more, where one start takes seconds.
    const int large_rounds = options.count("--large-rounds", 7);
    const std::vector<int> counts = parse_counts(options.text("--notes").value_or("0,10000,100000"));
    const std::string dovu_binary = options.text("--dovu").value_or(DOVU_BINARY_PATH);

    // Made before any server is started: a folder that cannot be made ends
    // the program.
    const dovu::bench::TempFolder temp;
    const fs::path& work = temp.path();

    std::vector<std::string> env = current_environment();
    auto xvfb = start_announcing({"/usr/bin/Xvfb", "-displayfd", "@fd", "-screen", "0", "1920x1080x24", "-nolisten",
                                  "tcp", "-noreset"},
                                 3, env);
    if (!xvfb) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    const std::string display = ":" + xvfb->line;
    set_env(env, "DISPLAY", display);
    set_env(env, "QT_QPA_PLATFORM", "xcb");
    unset_env(env, "WAYLAND_DISPLAY");

    // One session bus for both programs.
    std::optional<Announcing> bus;
    if (fs::exists("/usr/bin/dbus-daemon"))
        bus = start_announcing({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=@fd"}, 3, env);
    if (bus) set_env(env, "DBUS_SESSION_BUS_ADDRESS", bus->line);
    else unset_env(env, "DBUS_SESSION_BUS_ADDRESS");
    std::printf("display %s, session bus: %s\n", display.c_str(),
                bus ? "a daemon of this run for both" : "none for both (each starts dbus-launch)");

    MapWatcher watcher(display);
    if (!watcher.ok()) {
        std::fprintf(stderr, "cannot watch the X server\n");
        stop(xvfb->child);
        return 1;
    }

    int status = 0;
    std::printf("%8s %7s %12s %12s %10s %16s\n", "notes", "rounds", "dovu ms", "bare ms", "ratio", "round ratios");
    for (int count : counts) {
        const fs::path data = work / ("data-" + std::to_string(count));
        fs::create_directories(data);
        if (!dovu::bench::fill_store(data, count)) {
            status = 1;
            break;
        }
        std::vector<std::string> dovu_env = env;
        set_env(dovu_env, "DOVU_DATA_DIR", data.string());
        const int n = count >= 100'000 ? large_rounds : rounds;
        std::vector<double> ours, bare, ratios;
        // One start of each first, unmeasured, so both find the page cache warm.
        (void)time_start(watcher, {dovu_binary}, dovu_env);
        (void)time_start(watcher, {BARE_WINDOW_PATH}, dovu_env);
        for (int round = 0; round < n; ++round) {
            // Interleaved, alternating which one goes first.
            std::optional<double> a, b;
            dovu::bench::in_turns(static_cast<std::size_t>(round),
                                  [&] { a = time_start(watcher, {dovu_binary}, dovu_env); },
                                  [&] { b = time_start(watcher, {BARE_WINDOW_PATH}, dovu_env); });
            if (!a || !b) {
                std::fprintf(stderr, "a window was not mapped (notes %d, round %d)\n", count, round);
                status = 1;
                continue;
            }
            ours.push_back(*a);
            bare.push_back(*b);
            ratios.push_back(*a / *b);
        }
        if (!ours.empty()) {
            const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
            std::printf("%8d %7zu %12.1f %12.1f %9.2fx %7.2f-%.2fx\n", count, ours.size(), median(ours), median(bare),
                        median(ours) / median(bare), *lo, *hi);
            std::fflush(stdout);
        }
        std::error_code ec;
        fs::remove_all(data, ec);
    }
    if (bus) stop(bus->child);
    stop(xvfb->child);
    return status;
}
