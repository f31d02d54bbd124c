// Start-up as a user sees it: whole processes, from exec until their window
// is mapped, on an X server of this benchmark's own (Xvfb). Each round runs
// the real dovu on a data folder of N notes (about 2 KB of document JSON
// each) and, interleaved with it, a bare Qt 6 program that only shows an
// empty window. Both get the same environment, including the same session
// bus (a daemon started here when dbus-daemon is installed, so neither of
// them starts dbus-launch on its own).
//
//   bench_startup [--rounds N (15)] [--large-rounds N (10)] [--notes 0,10000,100000]
//                 [--dovu PATH]       (another build of dovu, to measure)
//                 [--baseline PATH]   (an earlier build, in the same rounds)
//
// Prints, per note count, the median times and the ratio dovu / bare; with a
// baseline also its median and ratio, each round taking the three in turns,
// so that a busy machine weighs on both builds alike.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "sample_notes.hpp"
#include "x_display.hpp"

namespace fs = std::filesystem;
using namespace dovu::bench;

namespace {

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
    const dovu::bench::Options options(argc, argv, {"--rounds", "--large-rounds", "--notes", "--dovu", "--baseline"});
    const int rounds = options.count("--rounds", 15);
    // For 100,000 notes and more, where one start takes seconds.
    const int large_rounds = options.count("--large-rounds", 10);
    const std::vector<int> counts = parse_counts(options.text("--notes").value_or("0,10000,100000"));
    const std::string dovu_binary = options.text("--dovu").value_or(DOVU_BINARY_PATH);
    const std::optional<std::string> baseline = options.text("--baseline");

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
    std::printf("%8s %7s %12s %12s %10s %16s", "notes", "rounds", "dovu ms", "bare ms", "ratio", "round ratios");
    if (baseline) std::printf(" %12s %10s", "baseline ms", "ratio");
    std::printf("\n");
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
        std::vector<double> ours, bare, ratios, earlier;
        // One start of each first, unmeasured, so all find the page cache warm.
        (void)time_start(watcher, {dovu_binary}, dovu_env);
        (void)time_start(watcher, {BARE_WINDOW_PATH}, dovu_env);
        if (baseline) (void)time_start(watcher, {*baseline}, dovu_env);
        for (int round = 0; round < n; ++round) {
            // Interleaved, turning which one goes first.
            std::optional<double> a, b, c;
            auto ours_side = [&] { a = time_start(watcher, {dovu_binary}, dovu_env); };
            auto bare_side = [&] { b = time_start(watcher, {BARE_WINDOW_PATH}, dovu_env); };
            if (baseline) {
                dovu::bench::in_turns(static_cast<std::size_t>(round), ours_side, bare_side,
                                      [&] { c = time_start(watcher, {*baseline}, dovu_env); });
            } else {
                dovu::bench::in_turns(static_cast<std::size_t>(round), ours_side, bare_side);
            }
            if (!a || !b || (baseline && !c)) {
                std::fprintf(stderr, "a window was not mapped (notes %d, round %d)\n", count, round);
                status = 1;
                continue;
            }
            ours.push_back(*a);
            bare.push_back(*b);
            ratios.push_back(*a / *b);
            if (c) earlier.push_back(*c);
        }
        if (!ours.empty()) {
            const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
            std::printf("%8d %7zu %12.1f %12.1f %9.2fx %7.2f-%.2fx", count, ours.size(), median(ours), median(bare),
                        median(ours) / median(bare), *lo, *hi);
            if (baseline) std::printf(" %12.1f %9.2fx", median(earlier), median(earlier) / median(bare));
            std::printf("\n");
            std::fflush(stdout);
        }
        std::error_code ec;
        fs::remove_all(data, ec);
    }
    std::printf("load average %s\n", load_average().c_str());
    return status;
}
