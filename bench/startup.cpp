// Start-up as a user sees it: whole processes, from exec until their window
// is mapped and until it is drawn, on an X server of this benchmark's own
// (Xvfb). Each round runs the real dovu on a data folder of N notes (about
// 2 KB of document JSON each) and, interleaved with it, two references: a
// bare Qt 6 program that only shows an empty window, and the floor, which
// first reads every note row and path of the same store with plain SQLite
// queries on one thread per allowed processor, checks every body as JSON with
// simdjson and keeps them in memory, and then shows the same empty window:
// the least work a start that reads and checks every note before its window
// can do. All get the same environment, including the same session bus (a
// daemon started here when dbus-daemon is installed, so none of them starts
// dbus-launch on its own).
//
// "Drawn" is the last change of the window's pixels before they stand still
// for --quiet ms (a change at most 12 px wide is a caret blinking and does
// not count): for dovu, the notes in the sidebar; for the bare window, its
// background.
//
//   bench_startup [--rounds N (15)] [--large-rounds N (10)] [--notes 0,10000,100000]
//                 [--quiet MS (400)]
//                 [--cpus LIST]       (every program started under `taskset -c LIST`, e.g. 0,1)
//                 [--dovu PATH]       (another build of dovu, to measure)
//                 [--baseline PATH]   (an earlier build, in the same rounds)
//                 [--fixtures ordinary,markup]
//
// Two kinds of notes: ordinary ones (ten blocks of plain text, about 1.7 KB
// of JSON each) and the store benchmark's sample notes (mostly colour-span
// markup). Prints, per kind and note count, the median times until mapped,
// until drawn and, once settled, from a close request (WM_DELETE_WINDOW)
// until the process is gone, with the ratios dovu / bare and, until mapped,
// dovu / floor (an empty start against the bare window, within 1.3 times
// until mapped and until drawn; 10,000 notes and more within 1.1 times the
// floor until mapped); and the resident memory once drawn, at its peak (what the
// process touched) and once the process stopped using the CPU, beside the
// size of the notes' document JSON. The goals stand beside the figures. With a baseline also its medians and
// ratios, each round taking the three in turns, so that a busy machine
// weighs on all builds alike.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "sample_notes.hpp"
#include "x_display.hpp"

namespace fs = std::filesystem;
using namespace dovu::bench;

namespace {

// The window's first size.
constexpr int kWidth = 1060, kHeight = 720;

// The columns in which two grabs of the same rectangle differ: the width of
// the change (0 when none).
int changed_width(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int width) {
    if (a.size() != b.size()) return width;
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    int left = width, right = -1;
    for (std::size_t at = 0; at < a.size(); at += 4) {
        if (std::memcmp(&a[at], &b[at], 4) == 0) continue;
        const int x = static_cast<int>((at % row) / 4);
        left = std::min(left, x);
        right = std::max(right, x);
    }
    return right < left ? 0 : right - left + 1;
}

struct Start {
    double mapped_ms = 0;
    double drawn_ms = 0;
    double resident_mb = 0;  // once drawn
    double settled_mb = 0;   // once its CPU time stood still for a second
    double peak_mb = 0;      // the most it was resident, read once settled
    double closed_ms = 0;    // from the close request until the process was gone
};

// The CPU time of process `pid` so far, in clock ticks (0 when unreadable).
unsigned long long cpu_ticks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // After the name in parentheses: state, then fields 4 to 13, then
    // utime and stime.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) system = std::strtoull(field.c_str(), nullptr, 10);
    }
    return user + system;
}

// A memory figure of process `pid` from its status file, in MB (0 when it
// cannot be read): "VmRSS:" now, "VmHWM:" at its peak.
double status_mb(pid_t pid, std::string_view field = "VmRSS:") {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field))
            return static_cast<double>(std::strtoul(line.c_str() + field.size(), nullptr, 10)) / 1024.0;
    }
    return 0;
}

// One start: exec until the first map and until the window's pixels stand
// still, in milliseconds; none on failure.
std::optional<Start> time_start(MapWatcher& watcher, const std::vector<std::string>& argv,
                                const std::vector<std::string>& env, std::chrono::milliseconds quiet) {
    watcher.drain();
    const auto start = Clock::now();
    Child child = spawn(argv, env);
    if (child.pid <= 0) return std::nullopt;
    auto mapped = watcher.wait_for_map(std::chrono::seconds(60));
    std::optional<Start> out;
    if (mapped) {
        const auto origin = watcher.window_origin().value_or(std::pair{0, 0});
        auto grab = [&] { return grab_pixels(watcher.connection(), origin.first, origin.second, kWidth, kHeight); };
        std::vector<std::uint8_t> shown = grab();
        auto drawn = *mapped;
        const auto limit = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() - drawn < quiet && Clock::now() < limit) {
            ::usleep(5'000);
            std::vector<std::uint8_t> now = grab();
            if (changed_width(shown, now, kWidth) > 12) drawn = Clock::now();
            shown = std::move(now);
        }
        out = Start{std::chrono::duration<double, std::milli>(*mapped - start).count(),
                    std::chrono::duration<double, std::milli>(drawn - start).count(), status_mb(child.pid)};
        // What is made after the notes are drawn (the search index) is
        // done once the process stops using the CPU.
        auto still_since = Clock::now();
        auto ticks = cpu_ticks(child.pid);
        const auto settle_limit = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() - still_since < std::chrono::seconds(1) && Clock::now() < settle_limit) {
            ::usleep(50'000);
            if (const auto now = cpu_ticks(child.pid); now != ticks) {
                ticks = now;
                still_since = Clock::now();
            }
        }
        if (Clock::now() >= settle_limit)
            std::fprintf(stderr, "the process did not stop using the CPU within 30 s of being drawn\n");
        out->settled_mb = status_mb(child.pid);
        out->peak_mb = status_mb(child.pid, "VmHWM:");
        // Closed as a window manager's close button does, until the process
        // is gone (a process that does not end is killed and fails the round).
        const auto asked = Clock::now();
        if (watcher.request_close() && wait_until_gone(child, std::chrono::seconds(30))) {
            out->closed_ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
        } else {
            std::fprintf(stderr, "the process did not end within 30 s of the close request\n");
            out.reset();
        }
    }
    stop(child);
    // Let the server finish with the window before the next start.
    ::usleep(50'000);
    watcher.drain();
    return out;
}

// Where a program on PATH is (the children are started without a search).
std::string on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const std::size_t colon = std::min(dirs.find(':'), dirs.size());
        const std::string candidate = std::string(dirs.substr(0, colon)) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        dirs.remove_prefix(std::min(colon + 1, dirs.size()));
    }
    return name;
}

// Every program started under `taskset -c cpus` when cpus are given.
std::vector<std::string> command(const std::optional<std::string>& cpus, const std::string& program) {
    if (!cpus) return {program};
    return {on_path("taskset"), "-c", *cpus, program};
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
    const dovu::bench::Options options(
        argc, argv, {"--rounds", "--large-rounds", "--notes", "--quiet", "--cpus", "--dovu", "--baseline", "--fixtures"});
    const int rounds = options.count("--rounds", 15);
    // For 100,000 notes and more, where one start takes seconds.
    const int large_rounds = options.count("--large-rounds", 10);
    const std::vector<int> counts = parse_counts(options.text("--notes").value_or("0,10000,100000"));
    const std::chrono::milliseconds quiet(options.count("--quiet", 400));
    const std::optional<std::string> cpus = options.text("--cpus");
    const std::string dovu_binary = options.text("--dovu").value_or(DOVU_BINARY_PATH);
    const std::optional<std::string> baseline = options.text("--baseline");
    // Which notes: "ordinary" (plain text) and "markup" (the store
    // benchmark's sample notes, mostly colour-span markup).
    const std::string fixtures = options.text("--fixtures").value_or("ordinary,markup");

    // Made before any server is started: a folder that cannot be made ends
    // the program.
    const dovu::bench::TempFolder temp;
    const fs::path& work = temp.path();

    OwnServer server;
    if (!server.start()) return 1;
    const std::vector<std::string>& env = server.env;

    MapWatcher watcher(server.display);
    if (!watcher.ok()) {
        std::fprintf(stderr, "cannot watch the X server\n");
        return 1;
    }

    int status = 0;
    std::printf("load average %s\n", load_average().c_str());
    if (cpus) std::printf("every program on cpus %s\n", cpus->c_str());
    std::printf("%8s %7s %9s %12s %12s %10s %16s", "notes", "rounds", "until", "dovu ms", "against ms", "ratio",
                "round ratios");
    if (baseline) std::printf(" %12s %10s", "baseline ms", "ratio");
    std::printf("\n");
    struct Fixture {
        const char* name;
        dovu::Document (*make)(int);
    };
    std::vector<Fixture> chosen;
    for (const Fixture& f : {Fixture{"ordinary", dovu::bench::ordinary_document}, Fixture{"markup", dovu::bench::sample_document}})
        if (fixtures.find(f.name) != std::string::npos) chosen.push_back(f);
    for (const Fixture& fixture : chosen)
    for (int count : counts) {
        if (count == 0 && &fixture != &chosen.front()) continue;
        std::printf("notes: %s\n", count == 0 ? "none" : fixture.name);
        const fs::path data = work / ("data-" + std::to_string(count));
        fs::create_directories(data);
        std::size_t json_bytes = 0;
        if (!dovu::bench::fill_store(data, count, &json_bytes, fixture.make)) {
            status = 1;
            break;
        }
        std::vector<std::string> dovu_env = env;
        set_env(dovu_env, "DOVU_DATA_DIR", data.string());
        const int n = count >= 100'000 ? large_rounds : rounds;
        const auto ours_command = command(cpus, dovu_binary);
        const auto bare_command = command(cpus, BARE_WINDOW_PATH);
        const auto floor_command = command(cpus, FLOOR_WINDOW_PATH);
        const auto baseline_command = baseline ? command(cpus, *baseline) : std::vector<std::string>{};
        std::vector<Start> ours, bare, floor, earlier;
        // One start of each first, unmeasured, so all find the page cache warm.
        (void)time_start(watcher, ours_command, dovu_env, quiet);
        (void)time_start(watcher, bare_command, dovu_env, quiet);
        (void)time_start(watcher, floor_command, dovu_env, quiet);
        if (baseline) (void)time_start(watcher, baseline_command, dovu_env, quiet);
        for (int round = 0; round < n; ++round) {
            // Interleaved, turning which one goes first.
            std::optional<Start> a, b, f, c;
            auto ours_side = [&] { a = time_start(watcher, ours_command, dovu_env, quiet); };
            auto bare_side = [&] { b = time_start(watcher, bare_command, dovu_env, quiet); };
            auto floor_side = [&] { f = time_start(watcher, floor_command, dovu_env, quiet); };
            if (baseline) {
                dovu::bench::in_turns(static_cast<std::size_t>(round), ours_side, bare_side, floor_side,
                                      [&] { c = time_start(watcher, baseline_command, dovu_env, quiet); });
            } else {
                dovu::bench::in_turns(static_cast<std::size_t>(round), ours_side, bare_side, floor_side);
            }
            if (!a || !b || !f || (baseline && !c)) {
                std::fprintf(stderr, "a window was not mapped (notes %d, round %d)\n", count, round);
                status = 1;
                continue;
            }
            ours.push_back(*a);
            bare.push_back(*b);
            floor.push_back(*f);
            if (c) earlier.push_back(*c);
        }
        auto values = [](const std::vector<Start>& starts, double Start::*field) {
            std::vector<double> out;
            for (const Start& s : starts) out.push_back(s.*field);
            return out;
        };
        // One row: dovu's median beside a reference's, their ratio and the
        // spread of the rounds' ratios, and the baseline's ratio.
        auto row = [&](double Start::*field, const char* until, const std::vector<Start>& reference,
                       const char* goal) {
            std::vector<double> ratios;
            for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i].*field / reference[i].*field);
            const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
            const double reference_median = median(values(reference, field));
            std::printf("%8d %7zu %9s %12.1f %12.1f %9.2fx %7.2f-%.2fx", count, ours.size(), until,
                        median(values(ours, field)), reference_median, median(values(ours, field)) / reference_median,
                        *lo, *hi);
            if (baseline)
                std::printf(" %12.1f %9.2fx", median(values(earlier, field)),
                            median(values(earlier, field)) / reference_median);
            std::printf("  %s\n", goal);
        };
        if (!ours.empty()) {
            // An empty start does little more than the bare window: its goal
            // is against that one; with notes, against the floor.
            const bool empty = count == 0;
            row(&Start::mapped_ms, "mapped", bare, empty ? "(against a bare window; goal <= 1.3x)" : "(against a bare window)");
            row(&Start::mapped_ms, "mapped", floor, empty ? "(against the floor)" : "(against the floor; goal <= 1.1x)");
            row(&Start::drawn_ms, "drawn", bare, empty ? "(against a bare window; goal <= 1.3x)" : "(against a bare window)");
            row(&Start::closed_ms, "closed", bare, "(against a bare window; goal <= 2x)");
            const double json_mb = static_cast<double>(json_bytes) / (1024.0 * 1024.0);
            for (double Start::*field : {&Start::resident_mb, &Start::peak_mb, &Start::settled_mb}) {
                auto memory = [&](const std::vector<Start>& starts) { return median(values(starts, field)); };
                std::printf("%8d memory %s: dovu %.1f MB, bare %.1f MB, floor %.1f MB", count,
                            field == &Start::resident_mb ? "once drawn"
                            : field == &Start::peak_mb   ? "at its peak"
                                                         : "settled",
                            memory(ours), memory(bare), memory(floor));
                if (baseline) std::printf(", baseline %.1f MB", memory(earlier));
                if (json_bytes > 0 && field != &Start::peak_mb) {
                    std::printf("; the notes' JSON %.1f MB: dovu %.2fx", json_mb, memory(ours) / json_mb);
                    if (baseline) std::printf(", baseline %.2fx", memory(earlier) / json_mb);
                    if (field == &Start::settled_mb) std::printf(" (goal <= 1.5x)");
                }
                std::printf("\n");
            }
            std::vector<double> touched;
            for (const Start& s : ours) touched.push_back(s.peak_mb - s.settled_mb);
            std::printf("%8d memory touched and not kept (peak - settled): dovu %.1f MB (goal <= 10 MB)\n", count,
                        median(touched));
        }
        std::fflush(stdout);
        std::error_code ec;
        fs::remove_all(data, ec);
    }
    std::printf("load average %s\n", load_average().c_str());
    return status;
}
