// Markdown import and document JSON writing/reading, each beside a reference
// over the same bytes: a plain copy and line scan of the Markdown text, a
// copy of the JSON text, and a byte scan of it. Each benchmark iteration is
// one round of both sides, taking turns at going first; the counters are the
// medians of each side and "x_reference", our median divided by the
// reference's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "document/document_json.hpp"
#include "document/markdown.hpp"

namespace {

using namespace dovu;

const std::string& markdown_text() {
    static const std::string text = [] {
        std::string t;
        t.reserve(6 << 20);
        for (int i = 0; t.size() < (4u << 20); ++i) {
            t += "# Heading number " + std::to_string(i) + "\n";
            t += "Some paragraph text with *emphasis*, a [link](https://example.org) and #tag words.\n";
            t += "- a bullet item\n- [ ] an open task\n- [x] a done task\n> a quote line\n";
            t += std::to_string(i) + ". numbered item\n";
            t += "```cpp extra\nint main() {\n    return 0;\n}\n```\n";
            t += "```unclosed fence\n";
            t += "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4 \xed\x85\x8d\xec\x8a\xa4\xed\x8a\xb8 line\r\n\n";
        }
        return t;
    }();
    return text;
}

const Document& large_document() {
    static const Document doc = [] {
        Document d;
        d.blocks.reserve(5000);
        for (int i = 0; i < 5000; ++i) {
            if (i % 50 == 49) {
                Attachment a;
                a.id = Uuid(Uuid::Bytes{static_cast<std::uint8_t>(i), 1, 2, 3, 4, 5, 0x40, 7, 0x80, 9, 10, 11, 12, 13, 14, 15});
                a.name = "image-" + std::to_string(i) + ".png";
                a.caption = "a caption";
                a.display_size = ImageSize{640, 480};
                d.blocks.emplace_back(std::move(a));
                continue;
            }
            TextBlock b;
            b.style = i % 7 == 0 ? TextStyle(TextStyle::Kind::Heading2)
                                 : i % 5 == 0 ? TextStyle::task(i % 2 == 0) : TextStyle(TextStyle::Kind::Paragraph);
            b.text = "Block " + std::to_string(i) +
                     " holds a line of ordinary text with \"quotes\", a tab\tand \xed\x95\x9c\xea\xb8\x80 letters.";
            if (i % 3 == 0) {
                b.colors.push_back(ColorSpan{Range{0, 5}, TextColors{PaletteColor::Red, std::nullopt}});
                b.colors.push_back(ColorSpan{Range{10, 20}, TextColors{std::nullopt, PaletteColor::Amber}});
            }
            if (i % 11 == 0) b.format = BlockFormat{1, std::nullopt, PaletteColor::Blue};
            d.blocks.emplace_back(std::move(b));
        }
        return d;
    }();
    return doc;
}

const std::string& large_json() {
    static const std::string json = document_to_json(large_document());
    return json;
}

// References.
void copy_and_scan_lines(const std::string& text) {
    std::string copy = text;
    std::size_t lines = 1;
    const char* p = copy.data();
    const char* end = p + copy.size();
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
        ++lines;
        ++p;
    }
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(copy.data());
}
void copy_bytes(const std::string& json) {
    std::string copy;
    copy.reserve(128);
    copy.append(json);
    benchmark::DoNotOptimize(copy.data());
}
void scan_bytes(const std::string& json) {
    // Counts the structural bytes: the least a reader must look at.
    std::size_t structural = 0;
    for (char c : json) structural += (c == '"' || c == '{' || c == '[' || c == ',' || c == ':') ? 1 : 0;
    benchmark::DoNotOptimize(structural);
}

// Ours.
void import_markdown(const std::string& text) {
    Document d = markdown_to_document(text);
    benchmark::DoNotOptimize(d.blocks.data());
}
void write_json(const Document& doc) {
    std::string json = document_to_json(doc);
    benchmark::DoNotOptimize(json.data());
}
void read_json(const std::string& json) {
    auto doc = document_from_json(json);
    if (!doc) std::abort();
    benchmark::DoNotOptimize(doc->blocks.data());
}

template <class Ours, class Reference>
void run(benchmark::State& state, std::size_t bytes, Ours ours, Reference reference) {
    ours();  // warm-up of both
    reference();
    std::vector<double> ours_ms, reference_ms;
    std::size_t round = 0;
    for (auto _ : state) {
        bench::in_turns(round++, [&] { ours_ms.push_back(bench::time_ms(ours)); },
                        [&] { reference_ms.push_back(bench::time_ms(reference)); });
    }
    state.counters["ours_MB/s"] = static_cast<double>(bytes) / bench::median(ours_ms) / 1e3;
    state.counters["ours_ms"] = bench::median(ours_ms);
    state.counters["reference_ms"] = bench::median(reference_ms);
    state.counters["x_reference"] = bench::median(ours_ms) / bench::median(reference_ms);
}

void BM_MarkdownImport(benchmark::State& state) {
    const std::string& text = markdown_text();
    run(state, text.size(), [&] { import_markdown(text); }, [&] { copy_and_scan_lines(text); });
}

void BM_DocumentJsonWrite5000Blocks(benchmark::State& state) {
    const Document& doc = large_document();
    const std::string& json = large_json();
    run(state, json.size(), [&] { write_json(doc); }, [&] { copy_bytes(json); });
}

void BM_DocumentJsonRead5000Blocks(benchmark::State& state) {
    const std::string& json = large_json();
    run(state, json.size(), [&] { read_json(json); }, [&] { scan_bytes(json); });
}

void BM_DocumentRevision5000Blocks(benchmark::State& state) {
    const Document& doc = large_document();
    const std::string& json = large_json();
    run(state, json.size(), [&] { benchmark::DoNotOptimize(document_revision(doc)); }, [&] { copy_bytes(json); });
}

// Both sides of a round are timed inside it: the iteration's own time is the
// sum of the two.
BENCHMARK(BM_MarkdownImport)->Unit(benchmark::kMillisecond)->Iterations(21);
BENCHMARK(BM_DocumentJsonWrite5000Blocks)->Unit(benchmark::kMicrosecond)->Iterations(101);
BENCHMARK(BM_DocumentJsonRead5000Blocks)->Unit(benchmark::kMicrosecond)->Iterations(101);
BENCHMARK(BM_DocumentRevision5000Blocks)->Unit(benchmark::kMicrosecond)->Iterations(101);

}  // namespace

BENCHMARK_MAIN();
