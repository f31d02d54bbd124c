// The sidebar's lists over 10,000 notes — the note tree rows, the tag groups
// and one search keystroke — each beside a plain std::sort of the same
// 10,000 linked paths. The sidebar rebuilds them on every render, so each
// should stay within a small multiple of that sort.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/panels/note_lists.hpp"
#include "ui/panels/note_tree.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dovu;

constexpr int kNotes = 10000;

std::vector<Note> make_notes() {
    std::vector<Note> notes;
    notes.reserve(kNotes);
    for (int i = 0; i < kNotes; ++i) {
        Note n;
        Uuid::Bytes bytes{};
        bytes[14] = static_cast<std::uint8_t>(i >> 8);
        bytes[15] = static_cast<std::uint8_t>(i);
        n.id = Uuid(bytes);
        // Scattered over 20 × 25 folders, in an order unlike the path order.
        const int k = (i * 7919) % kNotes;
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

const std::vector<Note>& notes() {
    static const std::vector<Note> all = make_notes();
    return all;
}

void BM_SortPaths(benchmark::State& state) {
    std::vector<fs::path> paths;
    for (const Note& n : notes()) paths.push_back(n.paths.front());
    for (auto _ : state) {
        std::vector<fs::path> copy = paths;
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_SortPaths)->Unit(benchmark::kMillisecond);

void BM_NoteTreeRows(benchmark::State& state) {
    const std::optional<fs::path> selected = notes()[42].paths.front();
    for (auto _ : state) {
        auto rows = ui::note_tree_rows(ui::build_path_tree(notes()), {}, selected);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_NoteTreeRows)->Unit(benchmark::kMillisecond);

void BM_TagGroups(benchmark::State& state) {
    const ui::ListSelection selection{notes()[42].paths.front(), notes()[42].id};
    for (auto _ : state) {
        auto groups = ui::tag_groups(ui::collect_tags(notes()), {}, selection);
        benchmark::DoNotOptimize(groups.data());
    }
}
BENCHMARK(BM_TagGroups)->Unit(benchmark::kMillisecond);

// One keystroke: the query grew to "words, #project1", which about a quarter
// of the notes match.
void BM_SearchKeystroke(benchmark::State& state) {
    const ui::ListSelection selection{notes()[42].paths.front(), notes()[42].id};
    for (auto _ : state) {
        auto query = ui::search_query(" Words, #Project1");
        auto rows = ui::search_rows(notes(), *query, {}, selection);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
