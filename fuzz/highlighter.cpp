// The highlighter over every grammar: a code block's text, then edits of it,
// then runs over sub-ranges.
//
// Input: the block's language name on the first line (a name without a
// grammar picks one of the grammars by the name's bytes), then the text up to
// a NUL byte, then edits: two bytes of position, one of bytes removed, one of
// bytes inserted, and the inserted bytes, applied in turn through edit(),
// edit_range() and update() (at most eight edits; texts beyond
// 4 KiB are left out, so that one run stays well within the fuzzer's time).
#include <string>
#include <vector>

#include "editor/code/code_language.hpp"
#include "editor/code/highlighter.hpp"
#include "fuzz/fuzz.hpp"

namespace {

using namespace dovu;
using namespace dovu::code;

const std::vector<std::string_view>& grammars() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (std::size_t i = 0; i <= code_language_count; ++i) {
            const std::string_view grammar = code_language_grammar(static_cast<CodeLanguage>(i));
            if (!grammar.empty() && highlighting_available(grammar)) out.push_back(grammar);
        }
        return out;
    }();
    return names;
}

void check_runs(const SyntaxHighlighter& h, std::size_t start, std::size_t end, SyntaxTheme theme) {
    const std::size_t size = h.text().size();
    const std::size_t from = std::min(start, size);
    const std::size_t to = std::min(end, size);
    const std::vector<HighlightRun> runs = h.runs(start, end, theme);
    if (from >= to) {
        FUZZ_CHECK(runs.empty(), "an empty range has no runs");
        return;
    }
    FUZZ_CHECK(!runs.empty(), "a range has runs");
    std::size_t at = from;
    for (const HighlightRun& run : runs) {
        FUZZ_CHECK(run.start == at, "runs are ordered and leave no gap");
        FUZZ_CHECK(run.start < run.end, "a run is not empty");
        at = run.end;
    }
    FUZZ_CHECK(at == to, "runs cover the range");
}

std::size_t boundary_at_or_before(std::string_view text, std::size_t pos) {
    pos = std::min(pos, text.size());
    while (pos > 0 && !utf8::is_char_boundary(text, pos)) --pos;
    return pos;
}
std::size_t boundary_at_or_after(std::string_view text, std::size_t pos) {
    pos = std::min(pos, text.size());
    while (pos < text.size() && !utf8::is_char_boundary(text, pos)) ++pos;
    return pos;
}

}  // namespace

// Loading a grammar's queries takes far longer than one run: all are loaded
// before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (std::string_view grammar : grammars()) (void)SyntaxHighlighter::create(grammar);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::bytes_of(data, size);
    const std::size_t line_end = std::min(input.find('\n'), input.size());
    std::string_view name = input.substr(0, line_end);
    input.remove_prefix(std::min(line_end + 1, input.size()));
    std::unique_ptr<SyntaxHighlighter> h = SyntaxHighlighter::create(name);
    if (h == nullptr) {
        if (grammars().empty()) return 0;
        std::size_t sum = 0;
        for (char c : name) sum += static_cast<unsigned char>(c);
        h = SyntaxHighlighter::create(grammars()[sum % grammars().size()]);
        FUZZ_CHECK(h != nullptr, "every available grammar makes a highlighter");
    }

    const std::size_t text_end = std::min(input.find('\0'), input.size());
    if (text_end > 4096) return 0;
    std::string text = utf8::to_valid(input.substr(0, text_end));
    input.remove_prefix(std::min(text_end + 1, input.size()));
    h->set_text(text);
    FUZZ_CHECK(h->text() == text, "the highlighter holds the text set");
    check_runs(*h, 0, text.size(), SyntaxTheme::Light);

    for (int n = 0; input.size() >= 4 && n < 8; ++n) {
        const std::size_t pos = static_cast<std::uint8_t>(input[0]) | static_cast<std::uint8_t>(input[1]) << 8;
        const std::size_t removed = static_cast<std::uint8_t>(input[2]);
        const std::size_t inserted_size = std::min<std::size_t>(static_cast<std::uint8_t>(input[3]), input.size() - 4);
        const std::string inserted = utf8::to_valid(input.substr(4, inserted_size));
        input.remove_prefix(4 + inserted_size);

        const std::size_t start = boundary_at_or_before(text, pos % (text.size() + 1));
        const std::size_t old_end = boundary_at_or_after(text, start + removed);
        std::string next = text.substr(0, start) + inserted + text.substr(old_end);
        if (n % 3 == 0) {
            TextEdit e;
            e.start_byte = start;
            e.old_end_byte = old_end;
            e.new_end_byte = start + inserted.size();
            e.start_point = text_point_at(text, start);
            e.old_end_point = text_point_at(text, old_end);
            e.new_end_point = text_point_at(next, start + inserted.size());
            h->edit(e, next);
        } else if (n % 3 == 1) {
            h->edit_range(start, old_end, start + inserted.size(), next);
        } else {
            h->update(next);
        }
        text = std::move(next);
        FUZZ_CHECK(h->text() == text, "the highlighter follows the edit");
        check_runs(*h, start, start + inserted.size() + 1, SyntaxTheme::Dark);
    }

    check_runs(*h, 0, text.size(), SyntaxTheme::Dark);
    check_runs(*h, text.size() / 3, 2 * text.size() / 3 + 1, SyntaxTheme::Light);
    check_runs(*h, text.size() / 2, text.size() + 10, SyntaxTheme::Light);
    check_runs(*h, text.size(), text.size(), SyntaxTheme::Light);
    // A fresh highlighter over the final text sees the same text.
    auto fresh = SyntaxHighlighter::create(h->grammar());
    FUZZ_CHECK(fresh != nullptr, "a highlighter's grammar makes a highlighter");
    fresh->set_text(text);
    check_runs(*fresh, 0, text.size(), SyntaxTheme::Light);
    return 0;
}
