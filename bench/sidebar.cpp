// The sidebar's lists over 10,000 and 100,000 notes of about 2 KB of
// document JSON with 5 #tags each, in a real store: each case goes from the
// store's notes through the Workspace's note index to the real SidebarView
// (offscreen) with its rows in view built, beside a reference doing the
// same work by plain means: for a tab, sorting copies of the same linked
// paths as strings; for a search key, a plain full-text scan of the same
// notes for the same query (their texts lowered once beforehand). The whole
// window, with real key and pointer events, is timed by
// bench_sidebar_window; this one shows which part of it costs what.
//
// First an interleaved report (each case and its reference in turn, medians
// of 11 rounds and the ratio), then the cases under Google Benchmark (its
// flags apply there; with --benchmark_filter the report is left out).
#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "full_text_scan.hpp"
#include "sample_notes.hpp"
#include "ui/state/note_index.hpp"
#include "ui/state/sidebar.hpp"
#include "ui/views/sidebar_view.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dovu;

// A store of `count` sample notes, scattered over 100 folders.
struct Sample {
    bench::TempFolder folder;
    std::optional<Store> store;
    std::vector<std::string> paths;
    std::optional<bench::FullTextScan> scan;
    ui::NoteIndex index;
    std::set<fs::path> collapsed_paths;
    std::set<std::string> collapsed_tags;

    explicit Sample(int count) {
        const fs::path data = folder.path() / "data";
        fs::create_directories(data);
        if (!bench::fill_store(data, count)) std::exit(1);
        auto opened = open_note_store(data);
        if (!opened) std::exit(1);
        store.emplace(std::move(*opened));
        for (const Note& n : store->notes()) paths.push_back(n.paths.front().string());
        scan.emplace(store->notes());
    }

    ui::SidebarInput input(ui::SidebarTab tab, std::string_view search) const {
        ui::SidebarInput in;
        in.tab = tab;
        in.search_text = search;
        in.collapsed_paths = &collapsed_paths;
        in.collapsed_tags = &collapsed_tags;
        const Note& selected = store->notes()[42];
        in.selection = {selected.paths.front(), selected.id};
        return in;
    }
};

Sample& sample_of(int count) {
    static std::map<int, std::unique_ptr<Sample>> made;
    auto& slot = made[count];
    if (!slot) slot = std::make_unique<Sample>(count);
    return *slot;
}

ui::SidebarView& view() {
    static ui::SidebarView* made = [] {
        auto* v = new ui::SidebarView;
        v->resize(264, 700);
        v->show();
        return v;
    }();
    return *made;
}

// The rows for a tab and search text, given to the view, its band built.
void show(Sample& s, ui::SidebarTab tab, std::string_view search) {
    ui::SidebarList list = ui::sidebar_rows(*s.store, s.index, s.input(tab, search));
    view().set_row_source(std::move(list.drawn), list.empty_text.value_or(std::string()), true);
    QApplication::processEvents();
}

// The reference: copies of the linked paths, sorted as strings.
void sort_paths(const std::vector<std::string>& paths) {
    std::vector<std::string> copy = paths;
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
}

// The reference of a search key: the same query looked for in every note's
// text.
void scan_texts(const Sample& s, std::string_view query) {
    const std::vector<std::size_t> found = s.scan->matches(query);
    benchmark::DoNotOptimize(found.data());
}

// One case: what comes before it (not timed), what is timed, and for a
// search key its query (the reference then scans for it; otherwise it sorts
// the paths).
struct Case {
    const char* name;
    std::function<void(Sample&)> before;
    std::function<void(Sample&)> run;
    const char* query = nullptr;
};

const std::vector<Case>& cases() {
    using ui::SidebarTab;
    static const std::vector<Case> all{
        {"Paths tab", [](Sample& s) { show(s, SidebarTab::Favorites, ""); },
         [](Sample& s) { show(s, SidebarTab::Paths, ""); }},
        {"Tags tab", [](Sample& s) { show(s, SidebarTab::Paths, ""); },
         [](Sample& s) { show(s, SidebarTab::Tags, ""); }},
        {"Favorites tab", [](Sample& s) { show(s, SidebarTab::Paths, ""); },
         [](Sample& s) { show(s, SidebarTab::Favorites, ""); }},
        // Every note matches "n": all of them tested and listed.
        {"first search keystroke", [](Sample& s) { show(s, SidebarTab::Paths, ""); },
         [](Sample& s) { show(s, SidebarTab::Paths, "n"); }, "n"},
        // "note " matches every note, "note 4" a ninth of them.
        {"narrowing keystroke", [](Sample& s) { show(s, SidebarTab::Paths, "note "); },
         [](Sample& s) { show(s, SidebarTab::Paths, "note 4"); }, "note 4"},
        // Another word: every note tested again.
        {"search for another word", [](Sample& s) { show(s, SidebarTab::Paths, "note 4"); },
         [](Sample& s) { show(s, SidebarTab::Paths, "release"); }, "release"},
    };
    return all;
}

void interleaved_report() {
    constexpr std::size_t rounds = 11;
    std::printf("load average %s\n", bench::load_average().c_str());
    std::printf("%-28s %8s %10s %14s %8s\n", "case (medians, 11 rounds)", "notes", "case ms", "reference ms",
                "ratio");
    for (int count : {10000, 100000}) {
        Sample& s = sample_of(count);
        // The index is made once, on the first list that needs it.
        show(s, ui::SidebarTab::Tags, "");
        for (const Case& c : cases()) {
            std::vector<double> ours, reference;
            for (std::size_t r = 0; r < rounds; ++r) {
                bench::in_turns(
                    r,
                    [&] {
                        c.before(s);
                        ours.push_back(bench::time_ms([&] { c.run(s); }));
                    },
                    [&] {
                        reference.push_back(bench::time_ms([&] {
                            if (c.query != nullptr) scan_texts(s, c.query);
                            else sort_paths(s.paths);
                        }));
                    });
            }
            const double m = bench::median(ours), ref = bench::median(reference);
            std::printf("%-28s %8d %10.2f %14.2f %8.2f  (against %s)\n", c.name, count, m, ref, ref > 0 ? m / ref : 0.0,
                        c.query != nullptr ? "a plain full-text scan" : "sorting the paths");
        }
    }
    std::printf("load average %s\n", bench::load_average().c_str());
}

void BM_SortPathStrings(benchmark::State& state) {
    Sample& s = sample_of(static_cast<int>(state.range(0)));
    for (auto _ : state) sort_paths(s.paths);
}
BENCHMARK(BM_SortPathStrings)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ScanTexts(benchmark::State& state) {
    Sample& s = sample_of(static_cast<int>(state.range(0)));
    for (auto _ : state) scan_texts(s, "release");
}
BENCHMARK(BM_ScanTexts)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Case(benchmark::State& state, std::size_t which) {
    Sample& s = sample_of(static_cast<int>(state.range(0)));
    const Case& c = cases()[which];
    for (auto _ : state) {
        state.PauseTiming();
        c.before(s);
        state.ResumeTiming();
        c.run(s);
    }
}
BENCHMARK_CAPTURE(BM_Case, PathsTab, 0)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Case, TagsTab, 1)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Case, FavoritesTab, 2)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Case, FirstSearchKeystroke, 3)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Case, NarrowingKeystroke, 4)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Case, AnotherWord, 5)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A fresh index: what the first Tags tab waits for when no idle step ran
// (the titles and tags of every note, then the groups), and the whole index
// (the search texts too).
void BM_FreshIndex(benchmark::State& state, bool whole) {
    Sample& s = sample_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ui::NoteIndex index;
        if (whole) index.update_some(s.store->notes(), s.store->notes().size() * 2);
        benchmark::DoNotOptimize(index.tag_groups(s.store->notes()).get());
    }
}
BENCHMARK_CAPTURE(BM_FreshIndex, ForTheTagsTab, false)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FreshIndex, Whole, true)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool filtered = false;
    for (int i = 1; i < argc; ++i) filtered = filtered || std::string_view(argv[i]).starts_with("--benchmark_filter");
    if (!filtered) interleaved_report();
    return bench::run_benchmarks(argc, argv);
}
