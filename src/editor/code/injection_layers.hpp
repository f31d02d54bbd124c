#pragma once
// The languages embedded in a text (script in HTML, inline Markdown, fenced
// code): each a layer parsed over its own ranges of the text, and the coloured
// captures of a layer.

#ifdef DOVU_HAVE_GRAMMARS
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "editor/code/grammars.hpp"
#include "editor/code/highlight_deadline.hpp"

namespace dovu::code {

// A language embedded in the text, parsed over its own ranges of it.
struct Layer {
    const Grammar* grammar = nullptr;
    TSTree* tree = nullptr;
    std::vector<TSRange> ranges;
    int depth = 1;
};

inline constexpr int max_injection_depth = 3;
inline constexpr size_t max_layers = 4096;

// The node's range, without its named children unless they belong to the embedded
// text. Anonymous children are tokens of the embedded text itself (the "*" and "`" of
// inline Markdown) and stay in.
void add_content_ranges(TSNode node, bool include_children, std::vector<TSRange>& out);

// Sorted, non-overlapping, non-empty: what the parser accepts as included ranges.
void normalise_ranges(std::vector<TSRange>& ranges);

// True when parsing the text (within the ranges, when given) keeps the grammar's
// scanner state within scanner_state_limit.
bool scanner_state_fits(const Grammar& grammar, std::string_view text, const std::vector<TSRange>* ranges);

struct Capture {
    size_t start, end;
    size_t length;  // of the whole node, before clipping
    int depth;
    uint32_t pattern;
    int entry;
};

// The coloured captures of one layer inside [start, end), clipped to the layer's ranges.
void collect_captures(const Grammar& grammar, TSNode root, std::string_view text, size_t start, size_t end,
                      int depth, const std::vector<TSRange>* ranges, Deadline& deadline, std::vector<Capture>& out);

}  // namespace dovu::code
#endif
