// The joined share's folder as the sidebar draws it: the tree of 1,000,
// 10,000 and 100,000 listed notes in 100 folders built and the rows the user
// sees made (one fold closed, the open note highlighted, the first screen of
// rows), beside sorting copies of the same relative paths as strings. Then
// a sidebar refresh while the listing stays the same (the listing's
// fingerprint: the kept tree and rows are used again), and the build of
// hostile listings of 128-segment paths, whose time bounds how long a host
// can stall the window. First an interleaved report (medians of 11 rounds
// and the ratio), then the cases under Google Benchmark (with
// --benchmark_filter the report is left out).

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "ui/hosting/shared_tree/shared_tree_rows.hpp"

namespace {

using namespace dovu;
using namespace dovu::ui;

// About one screen of sidebar rows.
constexpr std::size_t kRowsInView = 40;

Uuid id_of(int i) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    return Uuid::parse(id).value();
}

struct Sample {
    Directory directory;
    std::vector<std::string> paths;  // the same paths, joined with "/"
    std::set<SharedPath> collapsed{{"folder 7"}};
    SharedRowsInput input;

    explicit Sample(int count) {
        for (int i = 0; i < count; ++i) {
            Summary s;
            s.id = id_of(i);
            SharedPath path{"folder " + std::to_string(i % 100), "note " + std::to_string(i) + ".md"};
            paths.push_back(path[0] + "/" + path[1]);
            s.paths.push_back(std::move(path));
            if (i % 10 == 0) s.alias = "Plan " + std::to_string(i);
            directory.notes.push_back(std::move(s));
        }
        input.directory = &directory;
        input.collapsed = &collapsed;
        input.open_path = directory.notes[count / 2].paths.front();
        input.open_note_id = directory.notes[count / 2].id;
    }
};

Sample& sample_of(int count) {
    static std::map<int, Sample> samples;
    auto found = samples.find(count);
    // Made in place: the sample points into itself.
    if (found == samples.end()) found = samples.try_emplace(count, count).first;
    return found->second;
}

// A host's listing of `entries` paths of 128 segments, each with folders
// of its own (so every segment is a node of its own).
const Directory& hostile_of(std::size_t entries) {
    static std::map<std::size_t, Directory> listings;
    auto found = listings.find(entries);
    if (found != listings.end()) return found->second;
    Directory d;
    for (std::size_t i = 0; i < entries; ++i) {
        Summary s;
        s.id = id_of(static_cast<int>(i));
        std::vector<std::string> path{"e" + std::to_string(i)};
        while (path.size() < 128) path.emplace_back(1, static_cast<char>('a' + path.size() % 26));
        s.paths.push_back(std::move(path));
        d.notes.push_back(std::move(s));
    }
    return listings.emplace(entries, std::move(d)).first->second;
}

// What the sidebar does for a new listing: the tree, which rows show, and
// the rows in view made.
void tree_rows(const Sample& s) {
    const SharedTreeRows rows(std::make_shared<const SharedTree>(SharedTree::build(s.directory)), s.input);
    for (std::size_t i = 0; i < std::min(rows.size(), kRowsInView); ++i) {
        SidebarRow row = rows.row(i);
        benchmark::DoNotOptimize(row.title.data());
    }
}

// What a refresh costs while the listing stays the same: the look at the
// listing that tells it has not changed.
void unchanged_refresh(const Sample& s) { benchmark::DoNotOptimize(shared_listing_fingerprint(s.directory)); }

void hostile_build(const Directory& d) {
    const SharedTree tree = SharedTree::build(d);
    benchmark::DoNotOptimize(tree.size());
}

// The reference: copies of the paths, sorted as strings.
void sort_paths(const std::vector<std::string>& paths) {
    std::vector<std::string> copy = paths;
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
}

void interleaved_report() {
    constexpr std::size_t rounds = 11;
    std::printf("load average %s\n", bench::load_average().c_str());
    std::printf("%-30s %8s %10s %10s %8s\n", "(medians, 11 rounds)", "notes", "ours ms", "sort ms", "ratio");
    for (int count : {1000, 10000, 100000}) {
        const Sample& s = sample_of(count);
        std::vector<double> ours, refresh, sorted;
        for (std::size_t r = 0; r < rounds; ++r) {
            bench::in_turns(
                r, [&] { ours.push_back(bench::time_ms([&] { tree_rows(s); })); },
                [&] { refresh.push_back(bench::time_ms([&] { unchanged_refresh(s); })); },
                [&] { sorted.push_back(bench::time_ms([&] { sort_paths(s.paths); })); });
        }
        const double m = bench::median(ours), f = bench::median(refresh), ref = bench::median(sorted);
        std::printf("%-30s %8d %10.2f %10.2f %8.2f\n", "tree and rows in view", count, m, ref, ref > 0 ? m / ref : 0.0);
        std::printf("%-30s %8d %10.2f %10.2f %8.2f\n", "refresh, listing unchanged", count, f, ref,
                    ref > 0 ? f / ref : 0.0);
    }
    std::printf("%-30s %8s %10s\n", "hostile, 128 segments a path", "paths", "build ms");
    for (std::size_t entries : {std::size_t{1500}, std::size_t{6000}}) {
        const Directory& d = hostile_of(entries);
        std::vector<double> built;
        for (std::size_t r = 0; r < rounds; ++r) built.push_back(bench::time_ms([&] { hostile_build(d); }));
        std::printf("%-30s %8zu %10.2f%s\n", "tree of its own folders", entries, bench::median(built),
                    SharedTree::build(d).too_large() ? " (refused: too large)" : "");
    }
    std::printf("load average %s\n", bench::load_average().c_str());
}

void BM_SharedTreeRows(benchmark::State& state) {
    const Sample& s = sample_of(static_cast<int>(state.range(0)));
    for (auto _ : state) tree_rows(s);
}
BENCHMARK(BM_SharedTreeRows)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SharedTreeUnchangedRefresh(benchmark::State& state) {
    const Sample& s = sample_of(static_cast<int>(state.range(0)));
    for (auto _ : state) unchanged_refresh(s);
}
BENCHMARK(BM_SharedTreeUnchangedRefresh)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SharedTreeHostile(benchmark::State& state) {
    const Directory& d = hostile_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) hostile_build(d);
}
BENCHMARK(BM_SharedTreeHostile)->Arg(1500)->Arg(6000)->Unit(benchmark::kMillisecond);

void BM_SortPathStrings(benchmark::State& state) {
    const Sample& s = sample_of(static_cast<int>(state.range(0)));
    for (auto _ : state) sort_paths(s.paths);
}
BENCHMARK(BM_SortPathStrings)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bool filtered = false;
    for (int i = 1; i < argc; ++i) filtered = filtered || std::string_view(argv[i]).starts_with("--benchmark_filter");
    if (!filtered) interleaved_report();
    return bench::run_benchmarks(argc, argv);
}
