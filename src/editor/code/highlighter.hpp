#pragma once
// Syntax highlighting of code blocks with tree-sitter: one highlighter per language
// parses a text, follows whole-text edits incrementally, and answers ordered,
// non-overlapping runs with colours of a light or a dark syntax theme.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock/clock.hpp"

namespace dovu::code {

enum class SyntaxTheme { Light, Dark };

// A 24-bit colour 0xRRGGBB.
using SyntaxColor = uint32_t;

// A piece of the text: [start, end) in bytes, with the syntax colour it takes, or
// none where the text keeps its default colour.
struct HighlightRun {
    size_t start = 0;
    size_t end = 0;
    std::optional<SyntaxColor> color;
    friend bool operator==(const HighlightRun&, const HighlightRun&) = default;
};

// A row and a byte column in a text.
struct TextPoint {
    uint32_t row = 0;
    uint32_t column = 0;
    friend bool operator==(const TextPoint&, const TextPoint&) = default;
};

// One replacement in the old text: bytes [start, old_end) became [start, new_end)
// of the new text, with the matching rows and columns.
struct TextEdit {
    size_t start_byte = 0;
    size_t old_end_byte = 0;
    size_t new_end_byte = 0;
    TextPoint start_point;
    TextPoint old_end_point;
    TextPoint new_end_point;
};

// The point at a byte offset of a text (offset clamped to the text).
TextPoint text_point_at(std::string_view text, size_t offset);
// The edit that replaces the whole old text by the whole new text.
TextEdit whole_text_edit(std::string_view old_text, std::string_view new_text);

// The colour of a capture name ("keyword", "function.method", "string.escape") in a
// theme, trying ever shorter dot-separated prefixes; none when the theme colours
// nothing for it.
std::optional<SyntaxColor> syntax_theme_color(SyntaxTheme theme, std::string_view capture_name);

// True when the grammar ("json", "c_sharp", "embedded_template") or a language name
// that maps onto it ("csharp", "erb", "py") is compiled in and its query loads, or the
// language is one our own lexers colour.
bool highlighting_available(std::string_view language_name);

// The lines telling of grammars or queries that did not load since the last
// call (a build with a broken grammar), oldest first; taking them empties the
// list. The window prints them on standard error.
std::vector<std::string> take_highlighting_failures();

// The most bytes of serialised state a grammar's external scanner may need for a text
// to be parsed: what the grammars' scanners were written for (the runtime's buffer is
// larger, so scanners that stop a few bytes past their own bound stay inside it).
inline constexpr size_t scanner_state_limit = 1024;

// An upper bound of the bytes the grammar's external scanner serialises while parsing
// `text`, for the grammars whose scanner state grows with the nesting of the text without
// a bound of its own (markdown); none for the others (no scanner, a state of fixed size,
// or one that bounds itself). A text whose bound passes scanner_state_limit is left plain.
std::optional<size_t> scanner_state_bound(std::string_view grammar, std::string_view text);

// The time one request may take: a parse of the text, or one call for runs with the
// embedded languages it parses and the queries it runs. Work still going on then is
// abandoned and the text shown without highlighting.
inline constexpr std::chrono::milliseconds highlight_budget{300};

class SyntaxHighlighter {
public:
    // A highlighter for a grammar or language name (cmake, diff, graphql and proto,
    // which have no grammar package here, are coloured by lexers of our own); none for
    // plain text and unknown names. The clock times each request against highlight_budget.
    static std::unique_ptr<SyntaxHighlighter> create(std::string_view language_name,
                                                     Clock clock = Clock::system());

    ~SyntaxHighlighter();
    SyntaxHighlighter(const SyntaxHighlighter&) = delete;
    SyntaxHighlighter& operator=(const SyntaxHighlighter&) = delete;

    // The grammar's name.
    std::string_view grammar() const;

    // Parses `text` from scratch.
    void set_text(std::string_view text);

    // Follows one edit of the current text to `new_text`. Only the part of the edit
    // that actually changed is given to the parser, so a whole-text edit of a text
    // changed on one line reparses incrementally. An edit that does not fit the
    // texts makes a fresh parse.
    void edit(const TextEdit& edit, std::string_view new_text);

    // Follows an edit the caller knows the bytes of: [start, old_end) of the current
    // text became [start, new_end) of `new_text`, every byte before `start` and after
    // the ends being unchanged. Unlike edit(), nothing outside the range is compared
    // or copied, so a keystroke costs the parser's work, not a pass over the whole
    // text. Ends that do not fit the two texts' lengths make a fresh parse.
    void edit_range(size_t start, size_t old_end, size_t new_end, std::string_view new_text);

    // Same as edit(whole_text_edit(text(), new_text), new_text).
    void update(std::string_view new_text);

    // The text last parsed.
    const std::string& text() const;

    // The runs of [start, end) (clamped to the text), ordered and non-overlapping,
    // covering the range without gaps; where captures nest, the innermost one gives
    // the colour. Empty for an empty range.
    std::vector<HighlightRun> runs(size_t start, size_t end, SyntaxTheme theme) const;

private:
    struct State;
    explicit SyntaxHighlighter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace dovu::code
