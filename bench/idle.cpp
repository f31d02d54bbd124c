// An idle window as a user leaves it: the real dovu on an X server of this
// benchmark's own (Xvfb) with N notes of about 2 KB, shown and left alone,
// beside the reference, a bare Qt 6 program that only shows an empty window,
// started the same way. Each round starts every side, waits until all have
// mapped their windows and settled, then reads each process's CPU time
// (user and system, all threads, from /proc/<pid>/stat) and its context
// switches (every thread's, from /proc/<pid>/task/*/status: how often it
// woke) over the same window of time, so that a busy machine weighs on all
// sides alike.
//
//   bench_idle [--rounds N (10)] [--seconds S (60)] [--settle S (5)] [--notes N (1000)]
//              [--dovu PATH] [--baseline PATH]   (an earlier build, in the same rounds)
//
// Prints the medians per side: CPU milliseconds per 60 s, the share of one
// core, wake-ups per second, and dovu's CPU over the bare window's.

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "sample_notes.hpp"
#include "x_display.hpp"

namespace fs = std::filesystem;
using namespace dovu::bench;

namespace {

// Context switches of every thread of the process (threads that ended are
// not counted: the window's threads live as long as it does).
unsigned long long switches(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    unsigned long long total = 0;
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
        }
    }
    ::closedir(dir);
    return total;
}

struct Side {
    std::string name;
    std::vector<std::string> argv;
    std::vector<double> cpu_per_minute;  // ms
    std::vector<double> wakeups_per_second;
};

}  // namespace

int main(int argc, char** argv) {
    const Options options(argc, argv, {"--rounds", "--seconds", "--settle", "--notes", "--dovu", "--baseline"});
    const int rounds = options.count("--rounds", 10);
    const int seconds = options.count("--seconds", 60);
    const int settle = options.count("--settle", 5);
    const int notes = options.count("--notes", 1000);
    const std::string dovu_binary = options.text("--dovu").value_or(DOVU_BINARY_PATH);
    const std::optional<std::string> baseline = options.text("--baseline");

    const TempFolder temp;
    OwnServer server;
    if (!server.start()) return 1;
    MapWatcher watcher(server.display);
    if (!watcher.ok()) {
        std::fprintf(stderr, "cannot watch the X server\n");
        return 1;
    }

    std::vector<Side> sides;
    sides.push_back({"dovu", {dovu_binary}, {}, {}});
    sides.push_back({"bare", {BARE_WINDOW_PATH}, {}, {}});
    if (baseline) sides.push_back({"baseline", {*baseline}, {}, {}});

    std::printf("load average %s\n", load_average().c_str());
    std::printf("%d rounds of %d s, %d notes\n", rounds, seconds, notes);
    int status = 0;
    for (int round = 0; round < rounds; ++round) {
        // Each dovu its own data folder of the same notes (a running dovu
        // holds its folder's lock).
        std::vector<Child> children;
        bool mapped = true;
        for (std::size_t s = 0; s < sides.size(); ++s) {
            // The order of the starts turns from round to round.
            const Side& side = sides[(s + static_cast<std::size_t>(round)) % sides.size()];
            std::vector<std::string> env = server.env;
            const fs::path data = temp.path() / (side.name + "-" + std::to_string(round));
            fs::create_directories(data);
            if (!fill_store(data, notes)) return 1;
            set_env(env, "DOVU_DATA_DIR", data.string());
            watcher.drain();
            children.push_back(spawn(side.argv, env));
            if (children.back().pid <= 0 || !watcher.wait_for_map(std::chrono::seconds(60))) {
                std::fprintf(stderr, "%s did not map its window (round %d)\n", side.name.c_str(), round);
                mapped = false;
            }
        }
        if (mapped) {
            // Start-up work (the index, plug-ins, the first polls) ends first.
            std::this_thread::sleep_for(std::chrono::seconds(settle));
            std::vector<std::optional<double>> cpu_before;
            std::vector<unsigned long long> switches_before;
            for (const Child& child : children) {
                cpu_before.push_back(cpu_ms(child.pid));
                switches_before.push_back(switches(child.pid));
            }
            const auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            for (std::size_t c = 0; c < children.size(); ++c) {
                Side& side = sides[(c + static_cast<std::size_t>(round)) % sides.size()];
                const std::optional<double> cpu_after = cpu_ms(children[c].pid);
                if (!cpu_before[c] || !cpu_after) {
                    std::fprintf(stderr, "%s ended during the window (round %d)\n", side.name.c_str(), round);
                    status = 1;
                    continue;
                }
                side.cpu_per_minute.push_back((*cpu_after - *cpu_before[c]) * 60.0 / elapsed);
                side.wakeups_per_second.push_back(
                    static_cast<double>(switches(children[c].pid) - switches_before[c]) / elapsed);
            }
        } else {
            status = 1;
        }
        for (Child& child : children) stop(child);
        watcher.drain();
        std::error_code ec;
        for (const Side& side : sides) fs::remove_all(temp.path() / (side.name + "-" + std::to_string(round)), ec);
    }

    std::printf("%10s %7s %16s %12s %14s\n", "side", "rounds", "CPU ms / 60 s", "of a core", "wake-ups / s");
    for (const Side& side : sides) {
        const double cpu = median(side.cpu_per_minute);
        std::printf("%10s %7zu %16.1f %11.3f%% %14.1f\n", side.name.c_str(), side.cpu_per_minute.size(), cpu,
                    cpu / 600.0, median(side.wakeups_per_second));
    }
    const double bare = median(sides[1].cpu_per_minute);
    for (const Side& side : sides) {
        if (side.name == "bare") continue;
        const double ours = median(side.cpu_per_minute);
        // The bare window may use no measurable time at all (the clock ticks
        // at 10 ms): the difference stands beside the ratio.
        std::printf("%s over bare: %+.1f ms / 60 s", side.name.c_str(), ours - bare);
        if (bare > 0) std::printf(", %.1fx", ours / bare);
        std::printf(" (goal: at most 0.1%% of a core, 60 ms / 60 s)\n");
    }
    std::printf("load average %s\n", load_average().c_str());
    return status;
}
