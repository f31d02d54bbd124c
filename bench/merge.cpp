// Three-way merge of a 2,000-block note with 20 edits on each side, beside
// `git merge-file` merging the same three versions written one block a line.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "merge/merge.hpp"

namespace {

using dovu::Block;
using dovu::TextBlock;

struct Versions {
    std::vector<Block> base, remote, local;
};

Versions make_versions() {
    Versions v;
    for (int i = 0; i < 2000; ++i) {
        TextBlock t;
        t.text = "Paragraph number " + std::to_string(i) + " with a few words of ordinary text in it.";
        v.base.push_back(Block(std::move(t)));
    }
    v.remote = v.base;
    v.local = v.base;
    for (int k = 0; k < 20; ++k) {
        v.remote[static_cast<size_t>(k * 100 + 10)].as_text()->text += " remote edit";
        v.local[static_cast<size_t>(k * 100 + 60)].as_text()->text += " local edit";
    }
    return v;
}

std::string lines(const std::vector<Block>& blocks) {
    std::string out;
    for (const auto& b : blocks) {
        out += b.as_text()->text;
        out += '\n';
    }
    return out;
}

void BM_MergeBlocksThreeWay(benchmark::State& state) {
    const Versions v = make_versions();
    for (auto _ : state) {
        auto merged = dovu::merge_blocks_three_way(v.base, v.remote, v.local);
        if (!merged) state.SkipWithError("unexpected conflict");
        benchmark::DoNotOptimize(merged);
    }
}
BENCHMARK(BM_MergeBlocksThreeWay)->Unit(benchmark::kMillisecond);

// Reference: git merge-file on the same content (includes its process start).
void BM_GitMergeFile(benchmark::State& state) {
    const Versions v = make_versions();
    const auto dir = std::filesystem::temp_directory_path() / ("dovu-bench-merge-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string base = lines(v.base), remote = lines(v.remote), local = lines(v.local);
    auto write = [&](const char* name, const std::string& text) { std::ofstream(dir / name) << text; };
    write("base", base);
    write("remote", remote);
    const std::string cmd = "git merge-file -p '" + (dir / "local").string() + "' '" + (dir / "base").string() +
                            "' '" + (dir / "remote").string() + "' > /dev/null 2>&1";
    for (auto _ : state) {
        write("local", local);
        if (std::system(cmd.c_str()) == -1) state.SkipWithError("git merge-file did not run");
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GitMergeFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
