#pragma once
// The grammars compiled in, each loaded once per process with its compiled
// highlight and injection queries, and what a query's patterns say beyond the
// tree (text predicates, #set! properties).

#ifdef DOVU_HAVE_GRAMMARS
#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "editor/code/grammar_table.hpp"

namespace dovu::code {

enum class PredicateKind { Eq, NotEq, Match, NotMatch, AnyOf, NotAnyOf };

struct Predicate {
    PredicateKind kind = PredicateKind::Eq;
    uint32_t capture = 0;
    std::optional<uint32_t> other_capture;  // #eq? of two captures
    std::vector<std::string> values;
    std::shared_ptr<std::regex> regex;  // null when the pattern did not compile
};

// A compiled query with what its patterns say beyond the tree: the text predicates
// and the #set! properties.
struct Query {
    TSQuery* query = nullptr;
    std::vector<std::vector<Predicate>> predicates;  // per pattern
    std::vector<bool> pattern_disabled;              // a predicate we cannot evaluate
    std::vector<std::vector<std::pair<std::string, std::string>>> properties;  // per pattern

    std::optional<std::string_view> property(uint32_t pattern, std::string_view key) const {
        for (const auto& [k, v] : properties[pattern]) {
            if (k == key) return std::string_view(v);
        }
        return std::nullopt;
    }
};

struct Grammar {
    std::string name;
    const TSLanguage* language = nullptr;
    Query highlights;
    std::vector<int> capture_entry;  // theme entry per capture id, -1 ignored
    // Languages embedded in this one (script in HTML, inline Markdown, fenced code).
    std::optional<Query> injections;
    std::optional<uint32_t> content_capture;   // @injection.content
    std::optional<uint32_t> language_capture;  // @injection.language
    bool combined_injections = false;  // some pattern joins all its matches into one text
    // The scanner's state grows with the text without a bound of its own: texts whose
    // scanner_state_bound passes scanner_state_limit are left plain.
    bool unbounded_scanner_state = false;
    // Edits reparse incrementally, reusing the old tree. Not for markdown_inline: its
    // scanner decides emphasis and strike-through delimiters on text past the reused
    // part, so a reused tree can differ from a fresh parse without any error in it.
    bool incremental = true;

    Grammar() = default;
    Grammar(const Grammar&) = delete;
    Grammar& operator=(const Grammar&) = delete;
    ~Grammar() {
        if (highlights.query) ts_query_delete(highlights.query);
        if (injections && injections->query) ts_query_delete(injections->query);
    }
};

// The grammar of a grammar or language name, loaded on first use; null when absent.
const Grammar* find_grammar(std::string_view language_name);

// The text of a node; empty when the node lies outside the text.
std::string_view node_text(std::string_view text, TSNode node);

// The match passes its pattern's text predicates, and the pattern can be evaluated.
bool match_holds(const Query& query, const TSQueryMatch& match, std::string_view text);

}  // namespace dovu::code
#endif
