// Highlighting a 5,000-line C++ file: from scratch, and again after a one-line edit,
// each beside a plain tree-sitter parse of the same text (no queries) and a byte scan
// measured in the same run. The ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "editor/code/highlighter.hpp"

#ifdef DOVU_HAVE_GRAMMARS
#include <tree_sitter/api.h>
extern "C" const TSLanguage* tree_sitter_cpp(void);
#endif

using namespace dovu::code;

namespace {

std::string make_cpp_file(int lines) {
    std::string text;
    int n = 0;
    while (n < lines) {
        std::string i = std::to_string(n);
        const std::string block[] = {
            "// Helper number " + i + " keeps a running total.",
            "template <typename T>",
            "static T accumulate_" + i + "(const std::vector<T>& values, T start = T{}) {",
            "    for (const auto& v : values) {",
            "        if (v > T{" + i + "}) start += v * 2; else start -= \"x\"[0];",
            "    }",
            "    return start; /* done */",
            "}",
            "struct Point" + i + " { int x = 0x" + i + "; double y = 1.5e3; bool ok = true; };",
            "",
        };
        for (const auto& line : block) {
            if (n++ >= lines) break;
            text += line;
            text += '\n';
        }
    }
    return text;
}

const std::string& source() {
    static const std::string text = make_cpp_file(5000);
    return text;
}

// The same file with one line in the middle changed.
const std::string& edited_source() {
    static const std::string text = [] {
        std::string t = source();
        size_t at = t.find("start += v * 2", t.size() / 2);
        t.replace(at, 14, "start += v * 3 + 1");
        return t;
    }();
    return text;
}

void BM_ByteScanReference(benchmark::State& state) {
    const std::string& text = source();
    for (auto _ : state) {
        size_t lines = 0;
        for (char c : text) lines += c == '\n';
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ByteScanReference);

#ifdef DOVU_HAVE_GRAMMARS
void BM_PlainParseReference(benchmark::State& state) {
    const std::string& text = source();
    TSParser* parser = ts_parser_new();
    ts_parser_set_language(parser, tree_sitter_cpp());
    for (auto _ : state) {
        TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
        benchmark::DoNotOptimize(tree);
        ts_tree_delete(tree);
    }
    ts_parser_delete(parser);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainParseReference)->Unit(benchmark::kMillisecond);

void BM_PlainIncrementalParseReference(benchmark::State& state) {
    // The one-line edit as a bare tree-sitter edit and reparse.
    const std::string& a = source();
    const std::string& b = edited_source();
    TSParser* parser = ts_parser_new();
    ts_parser_set_language(parser, tree_sitter_cpp());
    TSTree* tree = ts_parser_parse_string(parser, nullptr, a.data(), static_cast<uint32_t>(a.size()));
    size_t start = 0;
    while (a[start] == b[start]) ++start;
    size_t old_end = a.size(), new_end = b.size();
    while (a[old_end - 1] == b[new_end - 1]) --old_end, --new_end;
    bool forward = true;
    for (auto _ : state) {
        const std::string& from = forward ? a : b;
        const std::string& to = forward ? b : a;
        TextPoint s = text_point_at(from, start);
        size_t from_end = forward ? old_end : new_end, to_end = forward ? new_end : old_end;
        TextPoint oe = text_point_at(from, from_end), ne = text_point_at(to, to_end);
        TSInputEdit edit{static_cast<uint32_t>(start), static_cast<uint32_t>(from_end), static_cast<uint32_t>(to_end),
                         {s.row, s.column}, {oe.row, oe.column}, {ne.row, ne.column}};
        ts_tree_edit(tree, &edit);
        TSTree* next = ts_parser_parse_string(parser, tree, to.data(), static_cast<uint32_t>(to.size()));
        ts_tree_delete(tree);
        tree = next;
        forward = !forward;
    }
    ts_tree_delete(tree);
    ts_parser_delete(parser);
}
BENCHMARK(BM_PlainIncrementalParseReference)->Unit(benchmark::kMillisecond);
#endif

void BM_HighlightFromScratch(benchmark::State& state) {
    // A new highlighter parses the whole file and colours all of it.
    const std::string& text = source();
    size_t runs = 0;
    for (auto _ : state) {
        auto highlighter = SyntaxHighlighter::create("cpp");
        if (!highlighter) {
            state.SkipWithError("the cpp grammar is not built in");
            return;
        }
        highlighter->set_text(text);
        runs = highlighter->runs(0, text.size(), SyntaxTheme::Light).size();
        benchmark::DoNotOptimize(runs);
    }
    state.counters["runs"] = static_cast<double>(runs);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HighlightFromScratch)->Unit(benchmark::kMillisecond);

void BM_HighlightAfterOneLineEdit(benchmark::State& state) {
    // The painter's step: a whole-text edit that changed one line, then the runs of a
    // screen of 60 lines around it.
    const std::string& a = source();
    const std::string& b = edited_source();
    auto highlighter = SyntaxHighlighter::create("cpp");
    if (!highlighter) {
        state.SkipWithError("the cpp grammar is not built in");
        return;
    }
    highlighter->set_text(a);
    size_t middle = b.find("start += v * 3 + 1");
    size_t band_start = middle > 1500 ? middle - 1500 : 0;
    size_t band_end = std::min(b.size(), middle + 1500);
    bool forward = true;
    for (auto _ : state) {
        const std::string& to = forward ? b : a;
        highlighter->edit(whole_text_edit(highlighter->text(), to), to);
        auto runs = highlighter->runs(band_start, band_end, SyntaxTheme::Dark);
        benchmark::DoNotOptimize(runs);
        forward = !forward;
    }
}
BENCHMARK(BM_HighlightAfterOneLineEdit)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred) {
                times[run.benchmark_name()] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;  // seconds per iteration
};

void print_ratio(const RatioReporter& reporter, const char* what, const char* reference) {
    auto a = reporter.times.find(what);
    auto b = reporter.times.find(reference);
    if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) return;
    std::printf("ratio %s / %s = %.3g\n", what, reference, a->second / b->second);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratio(reporter, "BM_HighlightFromScratch", "BM_PlainParseReference");
    print_ratio(reporter, "BM_HighlightFromScratch", "BM_ByteScanReference");
    print_ratio(reporter, "BM_HighlightAfterOneLineEdit", "BM_PlainIncrementalParseReference");
    print_ratio(reporter, "BM_HighlightAfterOneLineEdit", "BM_PlainParseReference");
    benchmark::Shutdown();
    return 0;
}
