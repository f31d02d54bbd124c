// The emoji picker keeping up with typing: the full catalogue filtered for
// every prefix of a 10-character query ("g", "gr", ... "grinning f"), as the
// picker does on each keystroke, beside a plain substring scan of the
// catalogue's own lines for the same prefixes. The two sides alternate over
// the rounds; the counters are the medians and their ratio.
#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "emoji/emoji.hpp"
#include "error/embedded.hpp"

DOVU_EMBEDDED(dovu_emoji_catalog)

namespace {

using namespace dovu;

constexpr std::string_view kQuery = "grinning f";
static_assert(kQuery.size() == 10);

// The catalogue's lines, split once outside the timing.
std::vector<std::string_view> catalogue_lines() {
    std::vector<std::string_view> lines;
    std::string_view rest = dovu_emoji_catalog_view();
    while (!rest.empty()) {
        const std::size_t lf = rest.find('\n');
        lines.push_back(rest.substr(0, lf));
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    }
    return lines;
}

void BM_PrefixesAgainstSubstringScan(benchmark::State& state) {
    emoji::search_emoji("");  // the one-time catalogue build stays out of the rounds
    const std::vector<std::string_view> lines = catalogue_lines();
    std::size_t found = 0;
    const auto ours = [&] {
        for (std::size_t n = 1; n <= kQuery.size(); ++n) found += emoji::search_emoji(kQuery.substr(0, n))->size();
    };
    const auto scan = [&] {
        for (std::size_t n = 1; n <= kQuery.size(); ++n) {
            const std::string_view prefix = kQuery.substr(0, n);
            for (std::string_view line : lines) found += line.find(prefix) != std::string_view::npos;
        }
    };
    std::vector<double> ours_s, scan_s;
    std::size_t round = 0;
    for (auto _ : state) {
        bench::in_turns(round++, [&] { ours_s.push_back(bench::time_seconds(ours)); },
                        [&] { scan_s.push_back(bench::time_seconds(scan)); });
    }
    benchmark::DoNotOptimize(found);
    const double o = bench::median(ours_s), s = bench::median(scan_s);
    state.counters["search_ms"] = o * 1e3;
    state.counters["scan_ms"] = s * 1e3;
    state.counters["per_key_ms"] = o * 1e3 / static_cast<double>(kQuery.size());
    state.counters["ratio"] = o / s;
}
BENCHMARK(BM_PrefixesAgainstSubstringScan)->Iterations(41)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
