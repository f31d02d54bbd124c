// The joined share's folder as the sidebar draws it at every refresh: the
// tree of 1,000, 10,000 and 100,000 listed notes in 100 folders built and
// turned into rows (one fold closed, the open note highlighted), beside
// sorting copies of the same relative paths as strings. First an
// interleaved report (medians of 11 rounds and the ratio), then the cases
// under Google Benchmark (with --benchmark_filter the report is left out).

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "ui/hosting/shared_tree/shared_tree.hpp"

namespace {

using namespace dovu;
using namespace dovu::ui;

struct Sample {
    Directory directory;
    std::vector<std::string> paths;  // the same paths, joined with "/"
    std::set<SharedPath> collapsed{{"folder 7"}};
    SharedRowsInput input;

    explicit Sample(int count) {
        for (int i = 0; i < count; ++i) {
            Summary s;
            char id[37];
            std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
            s.id = Uuid::parse(id).value();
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

void tree_rows(const Sample& s) {
    std::vector<SidebarRow> rows = shared_tree_rows(s.input);
    benchmark::DoNotOptimize(rows.data());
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
    std::printf("%-26s %8s %10s %10s %8s\n", "rows (medians, 11 rounds)", "notes", "tree ms", "sort ms", "ratio");
    for (int count : {1000, 10000, 100000}) {
        const Sample& s = sample_of(count);
        std::vector<double> ours, sorted;
        for (std::size_t r = 0; r < rounds; ++r) {
            bench::in_turns(
                r, [&] { ours.push_back(bench::time_ms([&] { tree_rows(s); })); },
                [&] { sorted.push_back(bench::time_ms([&] { sort_paths(s.paths); })); });
        }
        const double m = bench::median(ours), ref = bench::median(sorted);
        std::printf("%-26s %8d %10.2f %10.2f %8.2f\n", "shared tree rows", count, m, ref, ref > 0 ? m / ref : 0.0);
    }
    std::printf("load average %s\n", bench::load_average().c_str());
}

void BM_SharedTreeRows(benchmark::State& state) {
    const Sample& s = sample_of(static_cast<int>(state.range(0)));
    for (auto _ : state) tree_rows(s);
}
BENCHMARK(BM_SharedTreeRows)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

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
