// The sidebar's lists over 10,000 and 100,000 notes — the note tree rows
// (alone and as the sidebar draws them), the tag groups, the favourites and
// one search keystroke — each beside a plain std::sort of copies of the
// same linked paths. The sidebar makes a list again whenever what it shows
// changed, so each should stay within a small multiple of that sort.
//
// First an interleaved report (each case and the sort in turn, medians and
// the ratio), then the cases under Google Benchmark (its flags apply there;
// with --benchmark_filter the report is left out).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "ui/panels/note_lists.hpp"
#include "ui/panels/note_tree.hpp"
#include "ui/state/sidebar.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dovu;

std::vector<Note> make_notes(int count) {
    std::vector<Note> notes;
    notes.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Note n;
        Uuid::Bytes bytes{};
        bytes[13] = static_cast<std::uint8_t>(i >> 16);
        bytes[14] = static_cast<std::uint8_t>(i >> 8);
        bytes[15] = static_cast<std::uint8_t>(i);
        n.id = Uuid(bytes);
        // Scattered over 20 × 25 folders, in an order unlike the path order.
        const int k = static_cast<int>((static_cast<long long>(i) * 7919) % count);
        n.paths.push_back(fs::path("/home/user/notes") / ("area " + std::to_string(k % 20)) /
                          ("topic " + std::to_string(k % 25)) / ("Note " + std::to_string(k) + ".md"));
        if (i % 10 == 0) n.alias = "Alias " + std::to_string(i);
        n.favorite = i % 50 == 0;
        for (int b = 0; b < 4; ++b) {
            TextBlock t;
            t.text = "Paragraph " + std::to_string(b) + " of note " + std::to_string(i) +
                     " with ordinary words, #project" + std::to_string(i % 40) + " and #status" +
                     std::to_string((i + b) % 5) + " in it.";
            n.document.blocks.push_back(Block(std::move(t)));
        }
        notes.push_back(std::move(n));
    }
    return notes;
}

const std::vector<Note>& notes_of(int count) {
    static std::map<int, std::vector<Note>> made;
    auto it = made.find(count);
    if (it == made.end()) it = made.emplace(count, make_notes(count)).first;
    return it->second;
}

const std::vector<Note>& notes(benchmark::State& state) { return notes_of(static_cast<int>(state.range(0))); }

ui::ListSelection selection_of(const std::vector<Note>& all) { return {all[42].paths.front(), all[42].id}; }

// The reference: copies of the linked paths, sorted.
void sort_paths(const std::vector<fs::path>& paths) {
    std::vector<fs::path> copy = paths;
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
}

std::vector<fs::path> linked_paths(const std::vector<Note>& all) {
    std::vector<fs::path> paths;
    for (const Note& n : all) paths.push_back(n.paths.front());
    return paths;
}

void tree_rows(const std::vector<Note>& all) {
    const std::optional<fs::path> selected = all[42].paths.front();
    auto rows = ui::note_tree_rows(ui::build_path_tree(all), {}, selected);
    benchmark::DoNotOptimize(rows.data());
}

void drawn_tree_rows(const std::vector<Note>& all) {
    const std::optional<fs::path> selected = all[42].paths.front();
    auto rows = ui::tree_sidebar_rows(ui::build_path_tree(all), {}, selected);
    benchmark::DoNotOptimize(rows.data());
}

void drawn_tags(const std::vector<Note>& all) {
    auto rows = ui::tag_sidebar_rows(ui::tag_groups(ui::collect_tags(all), {}, selection_of(all)));
    benchmark::DoNotOptimize(rows.data());
}

void drawn_favorites(const std::vector<Note>& all) {
    auto rows = ui::listed_sidebar_rows(ui::favorite_rows(all, selection_of(all)));
    benchmark::DoNotOptimize(rows.data());
}

// One keystroke: the query grew to "words, #project1", which about a quarter
// of the notes match.
void search_keystroke(const std::vector<Note>& all) {
    auto query = ui::search_query(" Words, #Project1");
    auto rows = ui::listed_sidebar_rows(ui::search_rows(all, *query, {}, selection_of(all)));
    benchmark::DoNotOptimize(rows.data());
}

void interleaved_report() {
    struct Case {
        const char* name;
        void (*run)(const std::vector<Note>&);
    };
    const Case cases[] = {{"tree rows", tree_rows},
                          {"tree rows as drawn", drawn_tree_rows},
                          {"tag groups as drawn", drawn_tags},
                          {"favourites as drawn", drawn_favorites},
                          {"search keystroke as drawn", search_keystroke}};
    constexpr std::size_t rounds = 7;
    std::printf("load average %s\n", bench::load_average().c_str());
    std::printf("%-28s %8s %10s %10s %8s\n", "case (medians, 7 rounds)", "notes", "case ms", "sort ms", "ratio");
    for (int count : {10000, 100000}) {
        const std::vector<Note>& all = notes_of(count);
        const std::vector<fs::path> paths = linked_paths(all);
        for (const Case& c : cases) {
            std::vector<double> ours, sorted;
            for (std::size_t r = 0; r < rounds; ++r) {
                bench::in_turns(r, [&] { ours.push_back(bench::time_ms([&] { c.run(all); })); },
                                [&] { sorted.push_back(bench::time_ms([&] { sort_paths(paths); })); });
            }
            const double m = bench::median(ours), ref = bench::median(sorted);
            std::printf("%-28s %8d %10.2f %10.2f %8.2f\n", c.name, count, m, ref, ref > 0 ? m / ref : 0.0);
        }
    }
}

void BM_SortPaths(benchmark::State& state) {
    const std::vector<fs::path> paths = linked_paths(notes(state));
    for (auto _ : state) sort_paths(paths);
}
BENCHMARK(BM_SortPaths)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_NoteTreeRows(benchmark::State& state) {
    for (auto _ : state) tree_rows(notes(state));
}
BENCHMARK(BM_NoteTreeRows)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The whole way from the notes to the rows the sidebar view is given.
void BM_TreeSidebarRows(benchmark::State& state) {
    for (auto _ : state) drawn_tree_rows(notes(state));
}
BENCHMARK(BM_TreeSidebarRows)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_TagGroups(benchmark::State& state) {
    for (auto _ : state) drawn_tags(notes(state));
}
BENCHMARK(BM_TagGroups)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Favorites(benchmark::State& state) {
    for (auto _ : state) drawn_favorites(notes(state));
}
BENCHMARK(BM_Favorites)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SearchKeystroke(benchmark::State& state) {
    for (auto _ : state) search_keystroke(notes(state));
}
BENCHMARK(BM_SearchKeystroke)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bool filtered = false;
    for (int i = 1; i < argc; ++i) filtered = filtered || std::string_view(argv[i]).starts_with("--benchmark_filter");
    if (!filtered) interleaved_report();
    return bench::run_benchmarks(argc, argv);
}
