// Reading and writing a list of 10,000 small records with the codec. Reading
// is compared with simdjson over the same bytes in two ways: its on-demand
// parser building the same records (the same work: every field read into the
// same vector of the same structs, the result checked equal to ours), and
// its DOM parser alone (a tape, no records: a bound, not the same work).
// Writing is compared with a plain writer of the same records written by
// hand for them (the same bytes, checked). The sides are interleaved over
// rounds in the same run; the figures are medians over the rounds, and the
// label is the load average when the benchmark ended.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <simdjson.h>

#include "bench_support.hpp"
#include "json/json.hpp"
#include "json_codec/entry.hpp"

namespace dovu::bench {

// Found by argument-dependent lookup from the codec.
auto describe_json(json::Tag<Entry>) {
    using namespace dovu::json;
    return record<Entry>("Entry", field("id", &Entry::id), field("note_id", &Entry::note_id),
                         field("path", &Entry::path), field("block_index", &Entry::block_index),
                         field("author_name", &Entry::author_name), field("body", &Entry::body),
                         field("read", &Entry::read),
                         field("created_at", &Entry::created_at).or_default().omit_when_none(),
                         field("width", &Entry::width));
}

}  // namespace dovu::bench

namespace {

using namespace dovu;
using bench::Entry;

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

// One round of each side per benchmark iteration, the sides taking turns at
// going first so that none always runs on a warm or a cold cache; the
// counters are the medians over the rounds and, for each reference, the
// ratio of the median speeds (ours over the reference's).
struct Side {
    std::string name;
    std::function<void()> work;
};
void interleave(benchmark::State& state, std::size_t bytes, const std::function<void()>& ours,
                const std::vector<Side>& references) {
    std::vector<std::vector<double>> seconds(references.size() + 1);
    std::size_t round = 0;
    for (auto _ : state) {
        const std::size_t n = seconds.size();
        for (std::size_t turn = 0; turn < n; ++turn) {
            const std::size_t which = (turn + round) % n;
            const auto& work = which == 0 ? ours : references[which - 1].work;
            seconds[which].push_back(bench::time_seconds(work));
        }
        ++round;
    }
    const double ours_rate = static_cast<double>(bytes) / bench::median(seconds[0]);
    state.counters["MB/s"] = ours_rate / 1e6;
    for (std::size_t k = 0; k < references.size(); ++k) {
        const double ref_rate = static_cast<double>(bytes) / bench::median(seconds[k + 1]);
        state.counters[references[k].name + "_MB/s"] = ref_rate / 1e6;
        state.counters["ratio_" + references[k].name] = ours_rate / ref_rate;
    }
    state.SetLabel("load " + bench::load_average());
}

// Parsing with simdjson's DOM parser: validation and a tape, no records.
struct SimdjsonDom {
    explicit SimdjsonDom(const std::string& bytes) : padded(bytes) {
        auto warm = parser.parse(padded);
        if (warm.error()) std::abort();
    }
    void operator()() const {
        auto doc = parser.parse(padded);
        benchmark::DoNotOptimize(doc.error());
    }
    mutable simdjson::dom::parser parser;
    simdjson::padded_string padded;
};

// simdjson's on-demand parser building the same records.
struct SimdjsonRecords {
    explicit SimdjsonRecords(const std::string& bytes) : reader(bytes) {}
    void operator()() const {
        auto list = reader.read();
        benchmark::DoNotOptimize(list.data());
    }
    bench::OnDemandEntries reader;
};

template <json::Input kind>
void BM_ReadAgainstSimdjson(benchmark::State& state) {
    const std::string& bytes = text();
    if (!bench::OnDemandEntries::usable()) {
        state.SkipWithError("simdjson's on-demand reference needs AVX2");
        return;
    }
    SimdjsonRecords records(bytes);
    if (records.reader.read() != entries()) {
        state.SkipWithError("simdjson's records differ from the written ones");
        return;
    }
    SimdjsonDom dom(bytes);
    interleave(state, bytes.size(), [&] {
        auto list = json::from_json<std::vector<Entry>>(bytes, kind);
        if (!list) std::abort();
        benchmark::DoNotOptimize(list->data());
    }, {{"simdjson_records", [&] { records(); }}, {"simdjson_dom", [&] { dom(); }}});
    if (json::from_json<std::vector<Entry>>(bytes, kind) != entries()) state.SkipWithError("the codec's records differ");
}

void BM_SkipAgainstSimdjson(benchmark::State& state) {
    // The same bytes as one unknown member: well-formedness check only.
    const std::string wrapped = "{\"skipped\":" + text() + "}";
    SimdjsonDom dom(wrapped);
    interleave(state, wrapped.size(), [&] {
        json::Reader r(wrapped, json::Input::bytes);
        auto s = r.finish(r.skip_value());
        if (!s) std::abort();
    }, {{"simdjson_dom", [&] { dom(); }}});
}

// The reference writer: these records written field by field by hand, with
// a plain escaping loop, the ids in hex and the floats by the codec's own
// helper (the same float text, so that it is no part of the difference).
void append_plain_string(std::string& out, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[(c >> 4) & 15]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

void append_plain_uuid(std::string& out, const Uuid& id) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    const auto& b = id.bytes();
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[b[i] >> 4]);
        out.push_back(hex[b[i] & 15]);
    }
    out.push_back('"');
}

void write_plain(std::string& out, const std::vector<Entry>& list) {
    out.push_back('[');
    bool first = true;
    for (const Entry& e : list) {
        if (!first) out.push_back(',');
        first = false;
        out += "{\"id\":";
        append_plain_uuid(out, e.id);
        out += ",\"note_id\":";
        append_plain_uuid(out, e.note_id);
        out += ",\"path\":[";
        for (std::size_t i = 0; i < e.path.size(); ++i) {
            if (i) out.push_back(',');
            append_plain_string(out, e.path[i]);
        }
        out += "],\"block_index\":";
        if (e.block_index) out += std::to_string(*e.block_index);
        else out += "null";
        out += ",\"author_name\":";
        append_plain_string(out, e.author_name);
        out += ",\"body\":";
        append_plain_string(out, e.body);
        out += e.read ? ",\"read\":true" : ",\"read\":false";
        if (e.created_at) {
            out += ",\"created_at\":";
            out += std::to_string(*e.created_at);
        }
        out += ",\"width\":";
        json::append_f32(out, e.width);
        out.push_back('}');
    }
    out.push_back(']');
}

// Writing against the plain writer of the same records. Both fill a buffer
// that already has the room, so neither side pays for its growth.
void BM_WriteAgainstPlainWriter(benchmark::State& state) {
    const std::string& bytes = text();
    std::string written, plain;
    written.reserve(bytes.size());
    plain.reserve(bytes.size());
    write_plain(plain, entries());
    if (plain != bytes) {
        state.SkipWithError("the plain writer's bytes differ from the codec's");
        return;
    }
    interleave(state, bytes.size(), [&] {
        written.clear();
        json::Writer w(written);
        w.value(entries());
        benchmark::DoNotOptimize(written.data());
        benchmark::ClobberMemory();
    }, {{"plain_writer", [&] {
        plain.clear();
        write_plain(plain, entries());
        benchmark::DoNotOptimize(plain.data());
        benchmark::ClobberMemory();
    }}});
    if (written != bytes) state.SkipWithError("the writer's bytes differ");
}

constexpr int kRounds = 41;
BENCHMARK(BM_ReadAgainstSimdjson<json::Input::bytes>)->Name("ReadBytes/simdjson")->Iterations(kRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAgainstSimdjson<json::Input::text>)->Name("ReadText/simdjson")->Iterations(kRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkipAgainstSimdjson)->Name("Skip/simdjson")->Iterations(kRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAgainstPlainWriter)->Name("Write/plain_writer")->Iterations(kRounds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
