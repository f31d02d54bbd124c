#pragma once
// The one deadline of a highlighting request, and the parse and the query
// cursors that stop at it.

#ifdef DOVU_HAVE_GRAMMARS
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "clock/clock.hpp"
#include "editor/code/grammar_table.hpp"
#include "editor/code/highlighter.hpp"

namespace dovu::code {

// Error recovery of some grammars grows much faster than the text on hostile input
// (tens of thousands of unmatched brackets take minutes), and so can the queries over
// such a tree. Each request (a parse of the text, or one call for runs with the embedded
// languages it parses and every query it runs) has one deadline, highlight_budget from
// its start; work still going on then is abandoned and the text shown without
// highlighting. Parsers and query cursors keep a pointer to their options while they
// run: the deadline holds them and outlives every parse and cursor of its request.
struct Deadline {
    const Clock& clock;
    Clock::time_point at;
    bool passed = false;
    TSParseOptions parse_options{this, [](TSParseState* state) { return static_cast<Deadline*>(state->payload)->check(); }};
    TSQueryCursorOptions query_options{
        this, [](TSQueryCursorState* state) { return static_cast<Deadline*>(state->payload)->check(); }};

    explicit Deadline(const Clock& c) : clock(c), at(c.now() + highlight_budget) {}
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool check() {
        if (!passed && clock.now() > at) passed = true;
        return passed;
    }
};

// Parses before the deadline; null when the text is too long or the deadline passed.
TSTree* parse_within_budget(TSParser* parser, const TSTree* old_tree, std::string_view text, Deadline& deadline);

// A cursor running the query over the tree below `root` (within the byte range,
// when given), stopping at the deadline; the caller deletes it.
TSQueryCursor* start_query(const TSQuery* query, TSNode root, Deadline& deadline,
                           std::optional<std::pair<size_t, size_t>> within);

}  // namespace dovu::code
#endif
