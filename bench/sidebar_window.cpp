// The sidebar as a user sees it: the real dovu on an X server of this
// benchmark's own (Xvfb) with N notes of about 2 KB of document JSON and 5
// #tags each, driven by real key and pointer events (XTEST), each timed
// from the event until the pixels of the sidebar's list change. Interleaved
// with it, round by round, the references, each doing the step's work by
// plain means in this process: for the Tags tab, sorting copies of the same
// N linked paths as strings; for a search key, a plain full-text scan of the
// same notes for the same query (their texts lowered once beforehand).
//
//   bench_sidebar_window [--rounds N (12)] [--notes N (100000)] [--wait S (2, after the map)] [--dovu PATH]
//
// Each round:
//   - a click on the Tags tab (the tree gives way to the tag groups), and
//     the resident memory before and after it; a click on Paths goes back;
//   - in the search input, the first keystroke "n" (every note matches: a
//     scan of all notes), then "ote " unmeasured, then "4", "7", "1", "1"
//     (each narrows the results: 11,111, 1,111, 111, then 11 notes); for
//     each measured key also the time until it shows in the field;
//   - the search cleared again.
// Prints the medians, the reference and the ratio per step.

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
#include "full_text_scan.hpp"
#include "sample_notes.hpp"
#include "x_display.hpp"

namespace fs = std::filesystem;
using namespace dovu::bench;

namespace {

// Places in the window (its top left corner is 0, 0) at its first size,
// 1060 × 720: the search input, two tab buttons, and the list below them.
constexpr int kSearchX = 100, kSearchY = 71;
constexpr int kPathsX = 37, kTabsY = 101;
constexpr int kTagsX = 150;
constexpr int kListX = 16, kListY = 122, kListWidth = 232, kListHeight = 570;
// The search input's rows around kSearchY.
constexpr int kFieldHalfHeight = 12;

// The X keysyms of the keys typed (Latin-1 characters are their own).
constexpr std::uint32_t kControlL = 0xffe3, kBackSpace = 0xff08;

std::size_t resident_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::strtoul(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

class Window {
public:
    Window(MapWatcher& watcher, XInput& input, int x, int y) : watcher_(watcher), input_(input), x_(x), y_(y) {}

    std::vector<std::uint8_t> list_pixels() const {
        return grab_pixels(watcher_.connection(), x_ + kListX, y_ + kListY, kListWidth, kListHeight);
    }

    std::vector<std::uint8_t> field_pixels() const {
        return grab_pixels(watcher_.connection(), x_ + kListX, y_ + kSearchY - kFieldHalfHeight, kListWidth,
                           2 * kFieldHalfHeight);
    }

    // From `act` until the list shows something else, in ms; none when it
    // did not change within a minute. With `field_ms`, also from `act` until
    // the search field showed something else (the typed key), in ms.
    template <class Act>
    std::optional<double> until_list_changes(Act&& act, std::optional<double>* field_ms = nullptr) {
        const std::vector<std::uint8_t> before = list_pixels();
        const std::vector<std::uint8_t> field_before = field_ms ? field_pixels() : std::vector<std::uint8_t>{};
        const auto start = Clock::now();
        act();
        while (Clock::now() - start < std::chrono::minutes(1)) {
            if (field_ms && !*field_ms && differs_beyond_caret(field_pixels(), field_before, kListWidth))
                *field_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (list_pixels() != before) {
                const double list_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                // The field changed no later than the list when it was not seen before.
                if (field_ms && !*field_ms && differs_beyond_caret(field_pixels(), field_before, kListWidth)) *field_ms = list_ms;
                return list_ms;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return std::nullopt;
    }

    // Waits until the list stayed unchanged for `quiet` (at most 30 s).
    void settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(400)) {
        wait_until_still([&] { return list_pixels(); }, [](const auto& a, const auto& b) { return a != b; }, quiet,
                         std::chrono::seconds(30), std::chrono::milliseconds(20));
    }

    void click(int x, int y) { input_.click(x_ + x, y_ + y); }
    void type(std::uint32_t keysym) { input_.tap(keysym); }
    void select_all_and_delete() {
        const std::uint8_t control = input_.keycode(kControlL);
        input_.key(control, true);
        input_.tap('a');
        input_.key(control, false);
        input_.tap(kBackSpace);
    }

private:
    MapWatcher& watcher_;
    XInput& input_;
    int x_, y_;
};

struct Step {
    const char* name;
    std::vector<double> ms;
};

}  // namespace

int main(int argc, char** argv) {
    const Options options(argc, argv, {"--rounds", "--notes", "--wait", "--dovu"});
    const int rounds = options.count("--rounds", 12);
    const int count = options.count("--notes", 100'000);
    // How long after the map the first round starts (its Tags tab is the
    // first one).
    const int wait_s = options.count("--wait", 2);
    const std::string dovu_binary = options.text("--dovu").value_or(DOVU_BINARY_PATH);

    const TempFolder temp;
    const fs::path data = temp.path() / "data";
    fs::create_directories(data);
    if (!fill_store(data, count)) return 1;
    // The reference's input: the linked paths as fill_store made them.
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        paths.push_back((data / "vault" / ("folder " + std::to_string(i % 100)) / ("note " + std::to_string(i) + ".md"))
                            .string());
    // The search's reference: the texts of the same notes as the store holds
    // them, read before dovu opens the store.
    std::optional<FullTextScan> scan;
    {
        auto store = dovu::open_note_store(data);
        if (!store) {
            std::fprintf(stderr, "cannot open the store: %s\n", store.error().one_line().c_str());
            return 1;
        }
        scan.emplace(store->notes());
    }

    OwnServer server;
    if (!server.start()) return 1;
    MapWatcher watcher(server.display);
    if (!watcher.ok()) {
        std::fprintf(stderr, "cannot watch the X server\n");
        return 1;
    }
    XInput input(watcher.connection());
    if (!input.ok()) {
        std::fprintf(stderr, "the X server has no XTEST extension or keyboard map\n");
        return 1;
    }
    std::vector<std::string> env = server.env;
    set_env(env, "DOVU_DATA_DIR", data.string());
    set_env(env, "LANG", "en_US.UTF-8");
    unset_env(env, "LANGUAGE");
    unset_env(env, "LC_ALL");
    Child dovu = spawn({dovu_binary}, env);
    if (dovu.pid <= 0 || !watcher.wait_for_map(std::chrono::seconds(120))) {
        std::fprintf(stderr, "dovu's window was not mapped\n");
        stop(dovu);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(wait_s));
    const auto origin = watcher.window_origin();
    if (!origin) {
        std::fprintf(stderr, "cannot find dovu's window\n");
        stop(dovu);
        return 1;
    }
    Window window(watcher, input, origin->first, origin->second);
    window.settle();

    const double memory_at_start = static_cast<double>(resident_kb(dovu.pid)) / 1024;
    std::printf("load average at the start %s\n", load_average().c_str());
    Step tags{"switching to the Tags tab", {}};
    Step first{"search: first keystroke (all match)", {}};
    Step narrow{"search: keystroke narrowing", {}};
    Step echo{"search: the typed key in the field", {}};
    auto echoed = [&](const std::optional<double>& ms) {
        if (ms) echo.ms.push_back(*ms);
    };
    std::vector<double> reference, first_scan, narrowing_scan;
    std::vector<double> memory_before, memory_after;
    int status = 0;
    auto failed = [&](const char* what, int round) {
        std::fprintf(stderr, "the list did not change: %s (round %d)\n", what, round);
        status = 1;
    };
    for (int round = 0; round < rounds && status == 0; ++round) {
        in_turns(
            static_cast<std::size_t>(round),
            [&] {
                memory_before.push_back(static_cast<double>(resident_kb(dovu.pid)) / 1024);
                if (auto ms = window.until_list_changes([&] { window.click(kTagsX, kTabsY); })) tags.ms.push_back(*ms);
                else return failed("Tags tab", round);
                window.settle();
                memory_after.push_back(static_cast<double>(resident_kb(dovu.pid)) / 1024);
                if (!window.until_list_changes([&] { window.click(kPathsX, kTabsY); })) return failed("Paths tab", round);
                window.settle();

                window.click(kSearchX, kSearchY);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                std::optional<double> field_ms;
                if (auto ms = window.until_list_changes([&] { window.type('n'); }, &field_ms)) first.ms.push_back(*ms);
                else return failed("first keystroke", round);
                echoed(field_ms);
                window.settle();
                // Every note still matches: nothing to see, only to wait for.
                for (char c : std::string("ote ")) window.type(static_cast<unsigned char>(c));
                std::this_thread::sleep_for(std::chrono::seconds(3));
                window.settle();
                for (char c : std::string("4711")) {
                    std::optional<double> key_ms;
                    if (auto ms = window.until_list_changes([&] { window.type(static_cast<unsigned char>(c)); },
                                                            &key_ms))
                        narrow.ms.push_back(*ms);
                    else return failed("narrowing keystroke", round);
                    echoed(key_ms);
                    window.settle();
                }
                if (!window.until_list_changes([&] { window.select_all_and_delete(); }))
                    return failed("clearing the search", round);
                window.settle(std::chrono::milliseconds(800));
            },
            [&] {
                reference.push_back(time_ms([&] {
                    std::vector<std::string> copy = paths;
                    std::sort(copy.begin(), copy.end());
                    benchmark::DoNotOptimize(copy.data());
                }));
                auto scan_for = [&](std::string_view query) {
                    return time_ms([&] {
                        const std::vector<std::size_t> found = scan->matches(query);
                        benchmark::DoNotOptimize(found.data());
                    });
                };
                first_scan.push_back(scan_for("n"));
                for (const char* query : {"note 4", "note 47", "note 471", "note 4711"})
                    narrowing_scan.push_back(scan_for(query));
            });
    }
    stop(dovu);
    std::printf("load average at the end %s\n", load_average().c_str());
    const double ref = median(reference);
    std::printf("%d notes, %zu rounds; references: sorting the %d linked paths as strings, %.1f ms; a plain "
                "full-text scan of the notes for \"n\", %.1f ms, and for the narrowing queries, %.1f ms\n",
                count, tags.ms.size(), count, ref, median(first_scan), median(narrowing_scan));
    std::printf("%-40s %10s %12s %8s\n", "step (medians)", "ms", "reference", "ratio");
    for (const auto& [step, against] : {std::pair{&tags, ref}, std::pair{&first, median(first_scan)},
                                        std::pair{&narrow, median(narrowing_scan)}}) {
        const double m = median(step->ms);
        std::printf("%-40s %10.1f %12.1f %7.2fx\n", step->name, m, against, against > 0 ? m / against : 0.0);
    }
    if (!echo.ms.empty()) {
        // Its goal is a frame (16 ms) every time: the slowest counts.
        std::printf("%-40s %10.1f (slowest %.1f of %zu; goal: within 16 ms every time)\n", echo.name,
                    median(echo.ms), *std::max_element(echo.ms.begin(), echo.ms.end()), echo.ms.size());
    }
    if (!tags.ms.empty())
        std::printf("the first switch to the Tags tab, which makes the note index: %.1f ms (%.2fx)\n", tags.ms.front(),
                    ref > 0 ? tags.ms.front() / ref : 0.0);
    std::printf("resident memory: %.0f MB after start-up, %.0f MB after the first Tags tab; before / after the Tags "
                "tab, medians: %.0f / %.0f MB\n",
                memory_at_start, memory_after.empty() ? 0.0 : memory_after.front(), median(memory_before),
                median(memory_after));
    return status;
}
