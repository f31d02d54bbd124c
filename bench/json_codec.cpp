// Reading and writing a list of 10,000 small records with the codec, beside
// simdjson parsing the same bytes. Each codec benchmark reports its MB/s and
// the ratio to simdjson's MB/s measured in the same run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <simdjson.h>

#include "json/json.hpp"

namespace {

using namespace dovu;

struct Entry {
    Uuid id;
    Uuid note_id;
    std::vector<std::string> path;
    std::optional<std::uint64_t> block_index;
    std::string author_name;
    std::string body;
    bool read = false;
    std::optional<std::int64_t> created_at;
    float width = 0;
};

auto describe_json(json::Tag<Entry>) {
    using namespace dovu::json;
    return record<Entry>("Entry", field("id", &Entry::id), field("note_id", &Entry::note_id),
                         field("path", &Entry::path), field("block_index", &Entry::block_index),
                         field("author_name", &Entry::author_name), field("body", &Entry::body),
                         field("read", &Entry::read),
                         field("created_at", &Entry::created_at).or_default().omit_when_none(),
                         field("width", &Entry::width));
}

const std::vector<Entry>& entries() {
    static const std::vector<Entry> list = [] {
        std::vector<Entry> out;
        std::uint64_t seed = 0x9E3779B97F4A7C15ull;
        auto next = [&] {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            return seed;
        };
        for (int i = 0; i < 10000; ++i) {
            Entry e;
            Uuid::Bytes a{}, b{};
            for (auto& x : a) x = static_cast<std::uint8_t>(next());
            for (auto& x : b) x = static_cast<std::uint8_t>(next());
            e.id = Uuid(a);
            e.note_id = Uuid(b);
            e.path = {"notes", "2026", "entry-" + std::to_string(i) + ".md"};
            if (i % 3) e.block_index = next() % 500;
            e.author_name = i % 2 ? "Kim Minji" : "\xea\xb9\x80\xeb\xaf\xbc\xec\xa7\x80";
            e.body = "A comment with \"quotes\", a tab\tand some text to read: " + std::to_string(next());
            e.read = i % 5 == 0;
            if (i % 4) e.created_at = 1760000000 + i;
            e.width = static_cast<float>(next() % 100000) / 8.0f;
            out.push_back(std::move(e));
        }
        return out;
    }();
    return list;
}

const std::string& text() {
    static const std::string t = json::to_json_string(entries());
    return t;
}

// simdjson's parse speed over the same bytes, in bytes per second, measured
// once in this run.
double simdjson_bytes_per_second() {
    static const double rate = [] {
        simdjson::dom::parser parser;
        simdjson::padded_string padded(text());
        auto warm = parser.parse(padded);
        benchmark::DoNotOptimize(warm.error());
        int rounds = 0;
        auto start = std::chrono::steady_clock::now();
        std::chrono::duration<double> spent{};
        while (spent.count() < 0.5) {
            auto doc = parser.parse(padded);
            benchmark::DoNotOptimize(doc.error());
            ++rounds;
            spent = std::chrono::steady_clock::now() - start;
        }
        return static_cast<double>(text().size()) * rounds / spent.count();
    }();
    return rate;
}

void report(benchmark::State& state, std::chrono::duration<double> spent, std::int64_t rounds) {
    const double bytes = static_cast<double>(text().size());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * rounds);
    const double ours = bytes * static_cast<double>(rounds) / spent.count();
    const double ref = simdjson_bytes_per_second();
    state.counters["MB/s"] = ours / 1e6;
    state.counters["simdjson_MB/s"] = ref / 1e6;
    state.counters["ratio_to_simdjson"] = ours / ref;
}

void BM_CodecWrite(benchmark::State& state) {
    simdjson_bytes_per_second();
    std::chrono::duration<double> spent{};
    std::int64_t rounds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::string out = json::to_json_string(entries());
        benchmark::DoNotOptimize(out.data());
        spent += std::chrono::steady_clock::now() - start;
        ++rounds;
    }
    report(state, spent, rounds);
}

template <json::Input kind>
void BM_CodecRead(benchmark::State& state) {
    simdjson_bytes_per_second();
    std::chrono::duration<double> spent{};
    std::int64_t rounds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto list = json::from_json<std::vector<Entry>>(text(), kind);
        if (!list) state.SkipWithError(list.error().message().c_str());
        benchmark::DoNotOptimize(list);
        spent += std::chrono::steady_clock::now() - start;
        ++rounds;
    }
    report(state, spent, rounds);
}

void BM_CodecSkip(benchmark::State& state) {
    // The same bytes as one unknown member: well-formedness check only.
    const std::string wrapped = "{\"skipped\":" + text() + "}";
    struct Nothing {};
    std::chrono::duration<double> spent{};
    std::int64_t rounds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        json::Reader r(wrapped, json::Input::bytes);
        auto s = r.finish(r.skip_value());
        if (!s) state.SkipWithError(s.error().message().c_str());
        spent += std::chrono::steady_clock::now() - start;
        ++rounds;
    }
    report(state, spent, rounds);
}

void BM_SimdjsonParse(benchmark::State& state) {
    simdjson::dom::parser parser;
    simdjson::padded_string padded(text());
    for (auto _ : state) {
        auto doc = parser.parse(padded);
        benchmark::DoNotOptimize(doc.error());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(text().size()) * state.iterations());
}

BENCHMARK(BM_CodecWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecRead<json::Input::bytes>)->Name("BM_CodecReadBytes")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecRead<json::Input::text>)->Name("BM_CodecReadText")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecSkip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdjsonParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
