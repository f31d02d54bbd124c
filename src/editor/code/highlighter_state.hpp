#pragma once
// The state of a highlighter with a grammar: its parser and tree, the layers of
// the languages embedded in the text, and the theme entries of the bytes already
// queried.

#ifdef DOVU_HAVE_GRAMMARS
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "editor/code/code_language.hpp"
#include "editor/code/entry_cache.hpp"
#include "editor/code/grammar_table.hpp"
#include "editor/code/own_lexers.hpp"
#include "utf8/utf8.hpp"
#include "editor/code/grammars.hpp"
#include "editor/code/highlight_deadline.hpp"
#include "editor/code/highlighter.hpp"
#include "editor/code/highlighter_shared.hpp"
#include "editor/code/injection_layers.hpp"

namespace dovu::code {

struct SyntaxHighlighter::State {
    const Grammar* grammar = nullptr;
    // Without a grammar: the language of our own lexer ("cmake", "diff", ...) and the
    // tokens of the current text.
    std::string_view own_language;
    std::vector<LexedToken> tokens;
    Clock clock;
    TSParser* parser = nullptr;
    TSTree* tree = nullptr;
    std::string text;
    // Embedded languages of the current text, found on the first request after a parse.
    InjectionLayers layers;
    // After an abandoned parse, texts at least this long are not parsed again.
    size_t abandoned_length = std::numeric_limits<size_t>::max();
    // After an abandoned query, texts at least this long are left plain.
    size_t abandoned_query_length = std::numeric_limits<size_t>::max();

    ~State() {
        if (tree) ts_tree_delete(tree);
        if (parser) ts_parser_delete(parser);
    }

    // A byte of the current text whose point is known (where the last edit started),
    // so that a keystroke near the last one counts rows over a few bytes, not from
    // the text's start.
    size_t known_byte = 0;
    TextPoint known_point;

    // The point at `offset` of `current` (this text, before an edit), counted from
    // the known point forwards or backwards.
    TextPoint point_near(std::string_view current, size_t offset) const {
        if (known_byte > current.size()) return text_point_at(current, offset);
        if (offset >= known_byte) return advance_point(known_point, current, known_byte, offset);
        const char* from = current.data() + offset;
        const char* to = current.data() + known_byte;
        auto rows = static_cast<uint32_t>(std::count(from, to, '\n'));
        if (rows == 0 && known_point.column >= known_byte - offset) {
            return {known_point.row, known_point.column - static_cast<uint32_t>(known_byte - offset)};
        }
        if (rows == 0 || rows > known_point.row) return text_point_at(current, offset);
        size_t line_start = offset == 0 ? std::string_view::npos : current.rfind('\n', offset - 1);
        line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
        return {known_point.row - rows, static_cast<uint32_t>(offset - line_start)};
    }

    void follow_edit(size_t start, size_t old_end, size_t new_end, std::string_view new_text);

    // Kept where colours depend on nearby syntax only: not for grammars with combined
    // injections (one embedded text across the whole host) or parsed afresh on edits.
    EntryCache cache;

    bool caches_entries() const { return grammar->incremental && !grammar->combined_injections; }

    // Queries the theme entries of [start, end) into out[0, end - start); false when
    // the request's deadline passed.
    bool query_entries(size_t start, size_t end, Deadline& deadline, int16_t* out);

    // The theme entries of [start, end) of the text, through the cache where it is
    // kept; null when the deadline passed.
    const int16_t* entries(size_t start, size_t end, Deadline& deadline, std::vector<int16_t>& scratch);

    void reparse(const TSTree* old_tree) {
        layers.clear();
        if (!grammar) {
            tokens = lex_own(own_language, text);
            return;
        }
        Deadline deadline(clock);
        TSTree* next = nullptr;
        // A text nested too deeply for the scanner stays plain, without giving up on
        // texts of its length.
        if (text.size() < abandoned_length && scanner_state_fits(*grammar, text, nullptr)) {
            // Also a text with syntax errors reparses from the edited tree: while code
            // is typed most texts are unfinished, and a fresh parse of each would cost
            // a keystroke the whole file's parse. Error recovery may then mark a few
            // tokens around the error differently than a fresh parse would. The
            // parser never reuses error nodes, so once the text is valid again it
            // colours like a fresh parse.
            next = parse_within_budget(parser, grammar->incremental ? old_tree : nullptr, text, deadline);
            if (!next) abandoned_length = text.size();
        }
        if (tree) ts_tree_delete(tree);
        tree = next;
        if (!tree || !old_tree) cache.clear();
    }
};

}  // namespace dovu::code
#endif
