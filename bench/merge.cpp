// Three-way merge of a note beside `git merge-file` merging the same three
// versions written one block a line.
//
// The reference is git's merge work alone: `git merge-file` started with
// posix_spawn (no shell), less the same command over three empty files
// started the same way (git's own start and set-up). A process's time is
// noisy, so the difference is taken pair by pair: each merge-file call is
// followed (or preceded, taking turns) by one start, and the merge work of
// that pair is the one less the other. Over many pairs the median of those
// differences is the reference, printed with its quartiles, and our merge,
// timed in the same rounds, with its own; the ratio is given with the range
// the quartiles allow. Two cases:
//  - "2000 blocks, spread": 20 edits on each side over the whole note; the
//    changed middle is beyond the diff's cell limit, so the block diffs take
//    their single-hunk fallback (equal-length hunks are then paired block by
//    block, which is what merges them);
//  - "2000 blocks, 1300-block span": 20 edits on each side within 1,300
//    blocks, so the block diffs build their tables.
#include <benchmark/benchmark.h>

#include <algorithm>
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

// The value below which the given share of `values` lies.
double quantile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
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
    constexpr int pairs = 101;
    bool ok = true;

    std::printf("load average: %s\n", dovu::bench::load_average().c_str());
    std::printf("%-30s %22s %22s %8s %13s %9s\n", "case (101 pairs)", "merge ms (q1-q3)", "git-start ms (q1-q3)",
                "ratio", "ratio range", "conflict");
    for (Case& c : cases()) {
        const Versions& v = c.versions;
        const std::string base = write("base", lines(v.base));
        const std::string remote = write("remote", lines(v.remote));
        const std::string local = write("local", lines(v.local));
        const std::vector<std::string> merge_file = {"merge-file", "-p", local, base, remote};
        const bool conflict = !dovu::merge_blocks_three_way(v.base, v.remote, v.local).has_value();
        std::vector<double> ours, git_work;
        for (int pair = 0; pair < pairs; ++pair) {
            double git = 0, start = 0;
            dovu::bench::in_turns(static_cast<std::size_t>(pair),
                                  [&] { git = dovu::bench::time_ms([&] { ok = run_git(merge_file) && ok; }); },
                                  [&] { start = dovu::bench::time_ms([&] { ok = run_git(trivial) && ok; }); });
            git_work.push_back(git - start);
            ours.push_back(dovu::bench::time_ms([&] {
                auto merged = dovu::merge_blocks_three_way(v.base, v.remote, v.local);
                benchmark::DoNotOptimize(merged);
            }));
        }
        const double m = median(ours), g = median(git_work);
        const double m1 = quantile(ours, 0.25), m3 = quantile(ours, 0.75);
        const double g1 = quantile(git_work, 0.25), g3 = quantile(git_work, 0.75);
        char ours_text[64], git_text[64], range[64];
        std::snprintf(ours_text, sizeof ours_text, "%.3f (%.3f-%.3f)", m, m1, m3);
        std::snprintf(git_text, sizeof git_text, "%.3f (%.3f-%.3f)", g, g1, g3);
        if (g1 > 0) std::snprintf(range, sizeof range, "%.2f-%.2f", m1 / g3, m3 / g1);
        else std::snprintf(range, sizeof range, "%.2f-inf", m1 / g3);
        std::printf("%-30s %22s %22s %8.2f %13s %9s\n", c.name, ours_text, git_text, g > 0 ? m / g : 0.0, range,
                    conflict ? "yes" : "no");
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
