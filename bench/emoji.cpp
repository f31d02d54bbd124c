// The emoji picker keeping up with typing: the full catalogue filtered for
// every prefix of a 10-character query ("g", "gr", ... "grinning f"), as the
// picker does on each keystroke, beside a plain substring scan of the
// catalogue's own lines for the same prefixes. The two sides alternate over
// the rounds; the counters are the medians and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <vector>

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

double seconds_of(const auto& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    if (n == 0) return 0;
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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
        if (round++ % 2 == 0) {
            ours_s.push_back(seconds_of(ours));
            scan_s.push_back(seconds_of(scan));
        } else {
            scan_s.push_back(seconds_of(scan));
            ours_s.push_back(seconds_of(ours));
        }
    }
    benchmark::DoNotOptimize(found);
    const double o = median(ours_s), s = median(scan_s);
    state.counters["search_ms"] = o * 1e3;
    state.counters["scan_ms"] = s * 1e3;
    state.counters["per_key_ms"] = o * 1e3 / static_cast<double>(kQuery.size());
    state.counters["ratio"] = o / s;
}
BENCHMARK(BM_PrefixesAgainstSubstringScan)->Iterations(41)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
