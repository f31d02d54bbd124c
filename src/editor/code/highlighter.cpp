/*
 * Turns a text into coloured runs by giving each byte an index into a table of theme entries and
 * joining neighbours of equal colour. The indices come from a tree-sitter tree where a grammar
 * exists, otherwise from the tokens of a built-in lexer; a highlighter has one source or the other
 * for its whole life. Text changes arrive first and leave the text with its tree or tokens in one
 * shared state, which later requests for runs read. An edit goes to the incremental path only when
 * a tree exists and its ends fit both texts; otherwise the text is parsed afresh. Without
 * compiled-in grammars no highlighter can be created.
 */
#include "editor/code/highlighter.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <regex>
#include <string>
#include <unordered_map>
#include <utility>

#include "editor/code/code_language.hpp"
#include "editor/code/grammar_table.hpp"
#include "editor/code/own_lexers.hpp"
#include "utf8/utf8.hpp"
#include "editor/code/highlighter_shared.hpp"

#ifdef DOVU_HAVE_GRAMMARS
#include "editor/code/grammars.hpp"
#include "editor/code/highlight_deadline.hpp"
#include "editor/code/highlighter_state.hpp"
#endif

namespace dovu::code {

// ---------------------------------------------------------------------------
// Points and edits

// The point at `to` of a text, counted on from the point at `from` (from <= to).
TextPoint advance_point(TextPoint point, std::string_view text, size_t from, size_t to) {
    const char* p = text.data() + from;
    const char* end = text.data() + to;
    // Stays null until a newline is passed, which decides how the column is counted. From {2,5}
    // over "ab\ncd" the result is {3,2}, counted from the new line's start; over "abc" it is
    // {2,8}, added to the old column.
    const char* line_start = nullptr;
    while (const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
        ++point.row;
        p = static_cast<const char*>(nl) + 1;
        line_start = p;
    }
    if (line_start) {
        point.column = static_cast<uint32_t>(end - line_start);
    } else {
        point.column += static_cast<uint32_t>(to - from);
    }
    return point;
}

TextPoint text_point_at(std::string_view text, size_t offset) {
    return advance_point({}, text, 0, std::min(offset, text.size()));
}

TextEdit whole_text_edit(std::string_view old_text, std::string_view new_text) {
    // start_point keeps its zero default, which matches start byte 0.
    TextEdit edit;
    edit.start_byte = 0;
    edit.old_end_byte = old_text.size();
    edit.new_end_byte = new_text.size();
    edit.old_end_point = text_point_at(old_text, old_text.size());
    edit.new_end_point = text_point_at(new_text, new_text.size());
    return edit;
}

// ---------------------------------------------------------------------------
// Syntax themes


namespace {

// Lies outside the 24-bit colours, so it cannot be mistaken for one of them.
constexpr uint32_t plain = 0xFFFFFFFFu;  // the capture is known and keeps the default colour

struct ThemeEntry {
    std::string_view name;
    uint32_t light;
    uint32_t dark;
};

// Light colours after a GitHub-like palette, dark ones after a One Dark-like one.
constexpr ThemeEntry theme_entries[] = {
    {"attribute", 0x0550AE, 0xD19A66},
    {"boolean", 0x0550AE, 0xD19A66},
    {"character", 0x0A3069, 0x98C379},
    {"comment", 0x6E7781, 0x7F848E},
    {"conditional", 0xCF222E, 0xC678DD},
    {"constant", 0x0550AE, 0xD19A66},
    {"constant.builtin", 0x0550AE, 0xD19A66},
    {"constructor", 0x8250DF, 0xE5C07B},
    {"delimiter", 0x57606A, 0xABB2BF},
    {"diff.delta", 0x8250DF, 0x61AFEF},
    {"diff.minus", 0xCF222E, 0xE06C75},
    {"diff.plus", 0x116329, 0x98C379},
    {"embedded", plain, plain},
    {"error", 0xCF222E, 0xE06C75},
    {"escape", 0x116329, 0x56B6C2},
    {"exception", 0xCF222E, 0xC678DD},
    {"field", 0x0550AE, 0xE06C75},
    {"float", 0x0550AE, 0xD19A66},
    {"function", 0x8250DF, 0x61AFEF},
    {"function.builtin", 0x8250DF, 0x56B6C2},
    {"function.macro", 0x8250DF, 0x56B6C2},
    {"import", 0xCF222E, 0xC678DD},
    {"include", 0xCF222E, 0xC678DD},
    {"keyword", 0xCF222E, 0xC678DD},
    {"label", 0x953800, 0xE06C75},
    {"markup.bold", 0x953800, 0xD19A66},
    {"markup.heading", 0x0550AE, 0xE06C75},
    {"markup.italic", 0x6639BA, 0xC678DD},
    {"markup.link", 0x0A3069, 0x61AFEF},
    {"markup.raw", 0x0A3069, 0x98C379},
    {"method", 0x8250DF, 0x61AFEF},
    {"module", 0x953800, 0xE5C07B},
    {"namespace", 0x953800, 0xE5C07B},
    {"none", plain, plain},
    {"number", 0x0550AE, 0xD19A66},
    {"operator", 0xCF222E, 0x56B6C2},
    {"parameter", 0x953800, 0xE06C75},
    {"property", 0x0550AE, 0xE06C75},
    {"punctuation", 0x57606A, 0xABB2BF},
    {"punctuation.special", 0xCF222E, 0x56B6C2},
    {"repeat", 0xCF222E, 0xC678DD},
    {"storageclass", 0xCF222E, 0xC678DD},
    {"string", 0x0A3069, 0x98C379},
    {"string.escape", 0x116329, 0x56B6C2},
    {"string.regex", 0x116329, 0x56B6C2},
    {"string.regexp", 0x116329, 0x56B6C2},
    {"string.special", 0x0550AE, 0x56B6C2},
    {"tag", 0x116329, 0xE06C75},
    {"text.emphasis", 0x6639BA, 0xC678DD},
    {"text.literal", 0x0A3069, 0x98C379},
    {"text.reference", 0x8250DF, 0x61AFEF},
    {"text.strong", 0x953800, 0xD19A66},
    {"text.title", 0x0550AE, 0xE06C75},
    {"text.uri", 0x0A3069, 0x61AFEF},
    {"type", 0x953800, 0xE5C07B},
    {"type.builtin", 0xCF222E, 0xE5C07B},
    {"variable", plain, plain},
    {"variable.builtin", 0x0550AE, 0xE5C07B},
    {"variable.member", 0x0550AE, 0xE06C75},
    {"variable.parameter", 0x953800, 0xE06C75},
};

}  // namespace

// The theme entry of a capture name: the longest dot-separated prefix in the table.
int theme_entry_index(std::string_view name) {
    // "function.method.call" is tried whole, then as "function.method", then as "function", which
    // is found. A name whose prefixes all miss ends at the break, and one that starts with a dot
    // shrinks to empty and ends the loop; both give -1.
    while (!name.empty()) {
        for (size_t i = 0; i < std::size(theme_entries); ++i) {
            if (theme_entries[i].name == name) return static_cast<int>(i);
        }
        size_t dot = name.rfind('.');
        if (dot == std::string_view::npos) break;
        name = name.substr(0, dot);
    }
    return -1;
}

std::optional<SyntaxColor> entry_color(int index, SyntaxTheme theme) {
    // Must come before the table access, since -1 stands for bytes without an entry.
    if (index < 0) return std::nullopt;
    const ThemeEntry& entry = theme_entries[index];
    uint32_t value = theme == SyntaxTheme::Dark ? entry.dark : entry.light;
    // An entry that keeps the default colour and a missing entry look the same from here on, so
    // such bytes can share a run.
    if (value == plain) return std::nullopt;
    return value;
}

std::optional<SyntaxColor> syntax_theme_color(SyntaxTheme theme, std::string_view capture_name) {
    return entry_color(theme_entry_index(capture_name), theme);
}

// ---------------------------------------------------------------------------
// Scanner states (see highlighter_shared.hpp)

std::optional<size_t> scanner_state_bound(std::string_view grammar, std::string_view text) {
    // For markdown text "> - x" the prefix is 4 columns wide, so the bound is 5 + 4 * (4 + 1) = 25
    // bytes.
    if (grammar != "markdown") return std::nullopt;
    StateBoundScan scan;
    scan.feed(text);
    return scan.markdown_bound();
}

#ifdef DOVU_HAVE_GRAMMARS

// The table name of a language coloured by our own lexer; empty for the others.
std::string_view own_lexer_language(std::string_view language_name) {
    std::string_view name = code_language_name(code_language_from_name(language_name));
    return has_own_lexer(name) ? name : std::string_view{};
}

bool highlighting_available(std::string_view language_name) {
    return find_grammar(language_name) != nullptr || !own_lexer_language(language_name).empty();
}

std::unique_ptr<SyntaxHighlighter> SyntaxHighlighter::create(std::string_view language_name, Clock clock) {
    // A grammar takes precedence; the built-in lexers are asked only when none is found.
    const Grammar* grammar = find_grammar(language_name);
    if (!grammar) {
        std::string_view own = own_lexer_language(language_name);
        if (own.empty()) return nullptr;
        auto state = std::make_unique<State>();
        // No parser or tree is made on this path, and the null grammar is what later sends reparse
        // and runs to the lexer's tokens.
        state->own_language = own;
        state->clock = std::move(clock);
        return std::unique_ptr<SyntaxHighlighter>(new SyntaxHighlighter(std::move(state)));
    }
    auto state = std::make_unique<State>();
    state->grammar = grammar;
    state->clock = std::move(clock);
    state->parser = ts_parser_new();
    // Setting the language fails when the grammar's ABI version does not suit the runtime. The
    // state's destructor then frees the parser.
    if (!state->parser || !ts_parser_set_language(state->parser, grammar->language)) return nullptr;
    // Parses the empty text, so that a tree can already be there for the first edit to build on.
    state->reparse(nullptr);
    return std::unique_ptr<SyntaxHighlighter>(new SyntaxHighlighter(std::move(state)));
}

std::string_view SyntaxHighlighter::grammar() const {
    return state_->grammar ? std::string_view(state_->grammar->name) : state_->own_language;
}

void SyntaxHighlighter::set_text(std::string_view text) {
    state_->text.assign(text);
    // The known point belonged to the replaced text. Byte 0 at row 0, column 0 holds for every
    // text.
    state_->known_byte = 0;
    state_->known_point = {};
    state_->reparse(nullptr);
}

void SyntaxHighlighter::edit(const TextEdit& edit, std::string_view new_text) {
    // A view into the state's own string, valid only until set_text or follow_edit changes it.
    std::string_view old_text = state_->text;
    // Only the byte offsets of the edit are used; follow_edit works out the rows and columns
    // itself after narrowing the range. The length checks must stay ahead of the substr
    // comparisons, which throw on a start past the end. The size limit is there because the parser
    // takes 32-bit offsets.
    size_t start = edit.start_byte;
    size_t old_end = edit.old_end_byte;
    size_t new_end = edit.new_end_byte;
    // The edit must describe these two texts: the same bytes before its start and
    // after its ends. Anything else is parsed afresh.
    bool fits = state_->tree && start <= old_end && old_end <= old_text.size() && start <= new_end &&
                new_end <= new_text.size() && old_text.size() - old_end == new_text.size() - new_end &&
                new_text.size() <= std::numeric_limits<uint32_t>::max() &&
                old_text.substr(0, start) == new_text.substr(0, start) &&
                old_text.substr(old_end) == new_text.substr(new_end);
    // Also taken whenever there is no tree: always for built-in lexers, which lex the whole text
    // again, and after an abandoned parse.
    if (!fits) {
        set_text(new_text);
        return;
    }
    state_->follow_edit(start, old_end, new_end, new_text);
}

void SyntaxHighlighter::edit_range(size_t start, size_t old_end, size_t new_end, std::string_view new_text) {
    std::string_view old_text = state_->text;
    // Only the lengths are checked: the bytes outside the range are taken as the caller
    // says (a caller that is wrong gets wrong colours, never a fault).
    bool fits = state_->tree && start <= old_end && old_end <= old_text.size() && start <= new_end &&
                new_end <= new_text.size() && old_text.size() - old_end == new_text.size() - new_end &&
                new_text.size() <= std::numeric_limits<uint32_t>::max();
    if (!fits) {
        set_text(new_text);
        return;
    }
    state_->follow_edit(start, old_end, new_end, new_text);
}

void SyntaxHighlighter::update(std::string_view new_text) {
    // The edit spans both texts entirely, so it passes the outside-bytes check trivially and
    // follow_edit finds the real change: "a=1;" to "a=2;" shrinks to byte 2 to 3.
    edit(whole_text_edit(state_->text, new_text), new_text);
}

const std::string& SyntaxHighlighter::text() const { return state_->text; }

// Although const, a call may fill the cache and layers or record an abandoned query, because the
// state is reached through a pointer.
std::vector<HighlightRun> SyntaxHighlighter::runs(size_t start, size_t end, SyntaxTheme theme) const {
    std::vector<HighlightRun> out;
    const std::string& text = state_->text;
    end = std::min(end, text.size());
    // Keeps end - start from wrapping around and guarantees that entry[0] exists below.
    if (start >= end) return out;

    // The theme entry of every byte of the range; -1 for bytes no capture colours.
    std::vector<int16_t> entry(end - start, -1);
    if (!state_->grammar) {
        const auto& tokens = state_->tokens;
        // Finds the first token ending after start, which needs the tokens ordered by their ends.
        // With tokens [0,4) and [6,9) and start 4, the first is skipped because its end is
        // exclusive.
        auto it = std::upper_bound(tokens.begin(), tokens.end(), start,
                                   [](size_t at, const LexedToken& t) { return at < t.end; });
        for (; it != tokens.end() && it->start < end; ++it) {
            // Clips a token to the range: [6,9) in a request for [7,20) paints entries 0 and 1.
            size_t a = std::max(it->start, start), b = std::min(it->end, end);
            std::fill(entry.begin() + static_cast<ptrdiff_t>(a - start), entry.begin() + static_cast<ptrdiff_t>(b - start),
                      static_cast<int16_t>(theme_entry_index(it->capture)));
        }
    } else if (state_->tree && text.size() < state_->abandoned_query_length) {
        Deadline deadline(state_->clock);
        // Must outlive the copy below, since the returned pointer may point into this buffer
        // instead of the cache.
        std::vector<int16_t> queried;
        if (const int16_t* found = state_->entries(start, end, deadline, queried)) {
            std::copy(found, found + (end - start), entry.begin());
        } else {
            // The current text now fails the length test above, so further calls return it plain
            // at once instead of spending the budget again. Shorter texts are still queried.
            state_->abandoned_query_length = text.size();
            state_->cache.clear();
        }
    }

    size_t run_start = start;
    std::optional<SyntaxColor> color = entry_color(entry[0], theme);
    // Runs one step past the last entry so that the final run is pushed too. Colours are compared,
    // not entries, so neighbouring "keyword" and "repeat" bytes form one run. With start 10 and
    // colours A, A, B the runs are [10,12) and [12,13).
    for (size_t i = 1; i <= entry.size(); ++i) {
        std::optional<SyntaxColor> next;
        if (i < entry.size()) {
            next = entry_color(entry[i], theme);
            if (next == color) continue;
        }
        out.push_back({run_start, start + i, color});
        run_start = start + i;
        color = next;
    }
    return out;
}

#else  // no grammars compiled in: nothing is highlighted

struct SyntaxHighlighter::State {
    std::string text;
};

bool highlighting_available(std::string_view) { return false; }

// As the constructor is private, returning null here means no object ever reaches the member
// functions below; they satisfy the class declaration.
std::unique_ptr<SyntaxHighlighter> SyntaxHighlighter::create(std::string_view, Clock) { return nullptr; }

std::string_view SyntaxHighlighter::grammar() const { return {}; }
void SyntaxHighlighter::set_text(std::string_view text) { state_->text.assign(text); }
void SyntaxHighlighter::edit(const TextEdit&, std::string_view new_text) { state_->text.assign(new_text); }
void SyntaxHighlighter::edit_range(size_t, size_t, size_t, std::string_view new_text) { state_->text.assign(new_text); }
void SyntaxHighlighter::update(std::string_view new_text) { state_->text.assign(new_text); }
const std::string& SyntaxHighlighter::text() const { return state_->text; }
std::vector<HighlightRun> SyntaxHighlighter::runs(size_t, size_t, SyntaxTheme) const { return {}; }

#endif

SyntaxHighlighter::SyntaxHighlighter(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because the header only declares State, and unique_ptr needs the complete type to
// delete it.
SyntaxHighlighter::~SyntaxHighlighter() = default;

}  // namespace dovu::code
