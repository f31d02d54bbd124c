// Three-way merge of a note beside `git merge-file` merging the same three
// versions written one block a line.
//
// The reference is git's merge work alone: `git merge-file` started with
// posix_spawn (no shell), less the same command over three empty files
// started the same way (git's own start and set-up). The two sides and the
// start are timed call by call in interleaved rounds; the medians of all
// calls and the ratio are printed. Two cases:
//  - "2000 blocks, spread": 20 edits on each side over the whole note; the
//    changed middle is beyond the diff's cell limit, so the block diffs take
//    their single-hunk fallback (equal-length hunks are then paired block by
//    block, which is what merges them);
//  - "2000 blocks, 1300-block span": 20 edits on each side within 1,300
//    blocks, so the block diffs build their tables.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "merge/merge.hpp"

namespace {

using dovu::Block;
using dovu::TextBlock;
using dovu::bench::median;

struct Versions {
    std::vector<Block> base, remote, local;
};

// `blocks` paragraphs; remote edits every `step`-th block from `first`, local
// the same shifted by half a step.
Versions make_versions(int blocks, int first, int step) {
    Versions v;
    for (int i = 0; i < blocks; ++i) {
        TextBlock t;
        t.text = "Paragraph number " + std::to_string(i) + " with a few words of ordinary text in it.";
        v.base.push_back(Block(std::move(t)));
    }
    v.remote = v.base;
    v.local = v.base;
    for (int k = 0; k < 20; ++k) {
        v.remote[static_cast<size_t>(first + k * step)].as_text()->text += " remote edit";
        v.local[static_cast<size_t>(first + k * step + step / 2)].as_text()->text += " local edit";
    }
    return v;
}

struct Case {
    const char* name;
    Versions versions;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    out.push_back({"2000 blocks, spread", make_versions(2000, 10, 100)});
    out.push_back({"2000 blocks, 1300-block span", make_versions(2000, 100, 64)});
    return out;
}

std::string lines(const std::vector<Block>& blocks) {
    std::string out;
    for (const auto& b : blocks) {
        out += b.as_text()->text;
        out += '\n';
    }
    return out;
}

// Runs git with `args`, standard output and error to /dev/null; false when it
// could not be started or was ended by a signal.
bool run_git(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    return dovu::bench::run_quietly(argv).has_value();
}

// Appends the time of each of `runs` calls, in milliseconds.
template <class F>
void time_calls(int runs, std::vector<double>& out, F&& f) {
    for (int i = 0; i < runs; ++i) out.push_back(dovu::bench::time_ms(f));
}

int interleaved_report() {
    const dovu::bench::TempFolder temp;
    const std::filesystem::path& dir = temp.path();
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    };
    const std::string empty = write("empty", "");
    const std::vector<std::string> trivial = {"merge-file", "-p", empty, empty, empty};
    constexpr int rounds = 15;
    constexpr int runs = 5;
    bool ok = true;

    std::printf("%-30s %10s %10s %10s %10s %8s %9s\n", "case (medians, 15 rounds of 5)", "merge ms", "git ms",
                "start ms", "git-start", "ratio", "conflict");
    for (Case& c : cases()) {
        const Versions& v = c.versions;
        const std::string base = write("base", lines(v.base));
        const std::string remote = write("remote", lines(v.remote));
        const std::string local = write("local", lines(v.local));
        const std::vector<std::string> merge_file = {"merge-file", "-p", local, base, remote};
        const bool conflict = !dovu::merge_blocks_three_way(v.base, v.remote, v.local).has_value();
        std::vector<double> ours, git, start;
        for (int r = 0; r < rounds; ++r) {
            time_calls(runs, ours, [&] {
                auto merged = dovu::merge_blocks_three_way(v.base, v.remote, v.local);
                benchmark::DoNotOptimize(merged);
            });
            time_calls(runs, git, [&] { ok = run_git(merge_file) && ok; });
            time_calls(runs, start, [&] { ok = run_git(trivial) && ok; });
        }
        const double m = median(ours), g = median(git), s = median(start);
        std::printf("%-30s %10.3f %10.3f %10.3f %10.3f %8.2f %9s\n", c.name, m, g, s, g - s,
                    g - s > 0 ? m / (g - s) : 0.0, conflict ? "yes" : "no");
    }
    if (!ok) std::fprintf(stderr, "git could not be run\n");
    return ok ? 0 : 1;
}

void BM_MergeBlocksThreeWay(benchmark::State& state) {
    static const std::vector<Case> all = cases();
    const Versions& v = all[static_cast<size_t>(state.range(0))].versions;
    state.SetLabel(all[static_cast<size_t>(state.range(0))].name);
    for (auto _ : state) {
        auto merged = dovu::merge_blocks_three_way(v.base, v.remote, v.local);
        benchmark::DoNotOptimize(merged);
    }
}
BENCHMARK(BM_MergeBlocksThreeWay)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The interleaved comparison first, then the merge alone under Google
// Benchmark (its flags apply to that part).
int main(int argc, char** argv) {
    const int status = interleaved_report();
    const int benchmarks = dovu::bench::run_benchmarks(argc, argv);
    return status != 0 ? status : benchmarks;
}
