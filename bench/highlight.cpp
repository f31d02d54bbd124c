// Highlighting a 5,000-line C++ file, each side beside a reference that does the same
// parsing work on the same bytes, the two interleaved over rounds (which goes first
// alternates), medians and their ratio reported as counters and printed:
// - a one-line edit (the changed range handed over, then the runs of a 60-line screen
//   around it) beside a bare incremental tree-sitter reparse of the same edit; the same
//   for a keystroke that leaves a syntax error, and with the whole-text edit;
// - a full highlight (new highlighter, parse, runs of the whole file) beside a plain
//   tree-sitter parse of the file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "editor/code/highlighter.hpp"
#include "sample_code.hpp"

#ifdef DOVU_HAVE_GRAMMARS
#include "bare_parser.hpp"
#endif

using namespace dovu::code;

namespace {

#ifdef DOVU_HAVE_GRAMMARS

const std::string& source() {
    static const std::string text = dovu::bench::make_cpp_file(5000) + "\n";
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

// The same file with one character typed that leaves a syntax error: "x" before
// the "+=" of a line in the middle.
const std::string& erroring_source() {
    static const std::string text = [] {
        std::string t = source();
        size_t at = t.find("start += v * 2", t.size() / 2);
        t.insert(at + 6, "x");
        return t;
    }();
    return text;
}

// The changed bytes of the one-line edit: [start, a_end) of the source became
// [start, b_end) of the edited file.
struct Change {
    size_t start = 0, a_end = 0, b_end = 0;
};

Change change(const std::string& a, const std::string& b) {
    Change c;
    while (a[c.start] == b[c.start]) ++c.start;
    c.a_end = a.size();
    c.b_end = b.size();
    while (a[c.a_end - 1] == b[c.b_end - 1]) --c.a_end, --c.b_end;
    return c;
}

// Runs `ours` and `reference` `batch` times each per round, taking turns at going
// first; the per-operation medians (µs) and their ratio become counters and a line.
void interleave(benchmark::State& state, const char* what, int batch, const std::function<void()>& ours,
                const std::function<void()>& reference) {
    auto timed = [batch](const std::function<void()>& f, std::vector<double>& into) {
        into.push_back(dovu::bench::time_us([&] {
            for (int i = 0; i < batch; ++i) f();
        }) / batch);
    };
    std::vector<double> a, b;
    const int rounds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        ours();
        reference();
        for (int round = 0; round < rounds; ++round) {
            dovu::bench::in_turns(static_cast<std::size_t>(round), [&] { timed(ours, a); },
                                  [&] { timed(reference, b); });
        }
    }
    dovu::bench::count_medians(state, "ours_us", a, "reference_us", b, "x_reference");
    const double ours_us = dovu::bench::median(a), reference_us = dovu::bench::median(b);
    std::printf("%-34s median %9.1f us, reference %9.1f us, ratio %.2f (%d rounds of %d)\n", what, ours_us,
                reference_us, ours_us / reference_us, rounds, batch);
}

// The bare incremental reparse of an edit of the source, back and forth.
struct BareIncremental {
    dovu::bench::BareParser parser{source()};
    const std::string& edited;
    Change c;
    bool forward = true;

    explicit BareIncremental(const std::string& e) : edited(e), c(change(source(), e)) {}
    void step() {
        const std::string& from = forward ? source() : edited;
        const std::string& to = forward ? edited : source();
        size_t from_end = forward ? c.a_end : c.b_end, to_end = forward ? c.b_end : c.a_end;
        TextPoint s = text_point_at(from, c.start);
        TextPoint oe = text_point_at(from, from_end), ne = text_point_at(to, to_end);
        TSInputEdit edit{static_cast<uint32_t>(c.start), static_cast<uint32_t>(from_end), static_cast<uint32_t>(to_end),
                         {s.row, s.column}, {oe.row, oe.column}, {ne.row, ne.column}};
        parser.reparse(edit, to);
        forward = !forward;
    }
};

// The painter's step after an edit: the highlighter follows the edit, then colours a
// screen of 60 lines around it.
struct HighlightedEdit {
    std::unique_ptr<SyntaxHighlighter> highlighter = SyntaxHighlighter::create("cpp");
    const std::string& edited;
    Change c;
    bool forward = true;
    bool whole_text;
    size_t band_start, band_end;

    HighlightedEdit(const std::string& e, bool whole) : edited(e), c(change(source(), e)), whole_text(whole) {
        highlighter->set_text(source());
        band_start = c.start > 1500 ? c.start - 1500 : 0;
        band_end = std::min(edited.size(), c.start + 1500);
    }
    void step() {
        const std::string& to = forward ? edited : source();
        if (whole_text) {
            highlighter->edit(whole_text_edit(highlighter->text(), to), to);
        } else {
            size_t old_end = forward ? c.a_end : c.b_end, new_end = forward ? c.b_end : c.a_end;
            highlighter->edit_range(c.start, old_end, new_end, to);
        }
        benchmark::DoNotOptimize(highlighter->runs(band_start, band_end, SyntaxTheme::Dark));
        forward = !forward;
    }
};

void BM_OneLineEditVsBareReparse(benchmark::State& state) {
    HighlightedEdit ours(edited_source(), false);
    BareIncremental reference(edited_source());
    interleave(state, "one-line edit (changed range)", 50, [&] { ours.step(); }, [&] { reference.step(); });
}
BENCHMARK(BM_OneLineEditVsBareReparse)->Arg(15)->Iterations(1)->Unit(benchmark::kMillisecond);

// A keystroke that leaves a syntax error, and the one that takes it back.
void BM_ErroringKeystrokeVsBareReparse(benchmark::State& state) {
    HighlightedEdit ours(erroring_source(), false);
    BareIncremental reference(erroring_source());
    reference.step();
    if (!reference.parser.has_error()) state.SkipWithError("the keystroke leaves no error");
    reference.step();
    interleave(state, "keystroke leaving an error", 50, [&] { ours.step(); }, [&] { reference.step(); });
}
BENCHMARK(BM_ErroringKeystrokeVsBareReparse)->Arg(15)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WholeTextEditVsBareReparse(benchmark::State& state) {
    HighlightedEdit ours(edited_source(), true);
    BareIncremental reference(edited_source());
    interleave(state, "one-line edit (whole-text edit)", 50, [&] { ours.step(); }, [&] { reference.step(); });
}
BENCHMARK(BM_WholeTextEditVsBareReparse)->Arg(15)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FullHighlightVsPlainParse(benchmark::State& state) {
    const std::string& text = source();
    TSParser* parser = ts_parser_new();
    ts_parser_set_language(parser, tree_sitter_cpp());
    auto full = [&] {
        auto highlighter = SyntaxHighlighter::create("cpp");
        highlighter->set_text(text);
        benchmark::DoNotOptimize(highlighter->runs(0, text.size(), SyntaxTheme::Light));
    };
    auto plain = [&] {
        TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
        benchmark::DoNotOptimize(tree);
        ts_tree_delete(tree);
    };
    interleave(state, "full highlight", 2, full, plain);
    ts_parser_delete(parser);
}
BENCHMARK(BM_FullHighlightVsPlainParse)->Arg(15)->Iterations(1)->Unit(benchmark::kMillisecond);

#endif

}  // namespace

BENCHMARK_MAIN();
