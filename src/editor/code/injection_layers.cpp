#include "editor/code/injection_layers.hpp"

#ifdef DOVU_HAVE_GRAMMARS
#include <algorithm>

#include "editor/code/highlighter_shared.hpp"

namespace dovu::code {

namespace {

TSRange node_range(TSNode node) {
    return {ts_node_start_point(node), ts_node_end_point(node), ts_node_start_byte(node), ts_node_end_byte(node)};
}

}  // namespace

// The node's range, without its named children unless they belong to the embedded
// text. Anonymous children are tokens of the embedded text itself (the "*" and "`" of
// inline Markdown) and stay in.
void add_content_ranges(TSNode node, bool include_children, std::vector<TSRange>& out) {
    TSRange whole = node_range(node);
    if (include_children) {
        out.push_back(whole);
        return;
    }
    TSRange piece = whole;
    uint32_t count = ts_node_child_count(node);
    for (uint32_t i = 0; i < count; ++i) {
        TSNode child = ts_node_child(node, i);
        if (!ts_node_is_named(child)) continue;
        TSRange c = node_range(child);
        if (c.start_byte > piece.start_byte) {
            TSRange before = piece;
            before.end_byte = c.start_byte;
            before.end_point = c.start_point;
            out.push_back(before);
        }
        if (c.end_byte > piece.start_byte) {
            piece.start_byte = c.end_byte;
            piece.start_point = c.end_point;
        }
    }
    if (piece.start_byte < whole.end_byte) out.push_back(piece);
}

// Sorted, non-overlapping, non-empty: what the parser accepts as included ranges.
void normalise_ranges(std::vector<TSRange>& ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const TSRange& a, const TSRange& b) { return a.start_byte < b.start_byte; });
    std::vector<TSRange> out;
    for (const TSRange& r : ranges) {
        if (r.end_byte <= r.start_byte) continue;
        if (!out.empty() && r.start_byte < out.back().end_byte) continue;
        out.push_back(r);
    }
    ranges.swap(out);
}

// True when parsing the text (within the ranges, when given) keeps the grammar's
// scanner state within scanner_state_limit.
bool scanner_state_fits(const Grammar& grammar, std::string_view text, const std::vector<TSRange>* ranges) {
    if (!grammar.unbounded_scanner_state) return true;
    StateBoundScan scan;
    if (!ranges) {
        scan.feed(text);
    } else {
        for (const TSRange& r : *ranges) {
            size_t a = std::min<size_t>(r.start_byte, text.size()), b = std::min<size_t>(r.end_byte, text.size());
            if (a < b) scan.feed(text.substr(a, b - a));
        }
    }
    return scan.markdown_bound() <= scanner_state_limit;
}

// The coloured captures of one layer inside [start, end), clipped to the layer's ranges.
void collect_captures(const Grammar& grammar, TSNode root, std::string_view text, size_t start, size_t end,
                      int depth, const std::vector<TSRange>* ranges, Deadline& deadline, std::vector<Capture>& out) {
    TSQueryCursor* cursor = start_query(grammar.highlights.query, root, deadline, std::pair{start, end});
    TSQueryMatch match;
    while (ts_query_cursor_next_match(cursor, &match)) {
        if (!match_holds(grammar.highlights, match, text)) continue;
        for (uint16_t i = 0; i < match.capture_count; ++i) {
            int e = grammar.capture_entry[match.captures[i].index];
            if (e < 0) continue;
            size_t node_start = ts_node_start_byte(match.captures[i].node);
            size_t node_end = ts_node_end_byte(match.captures[i].node);
            size_t s = std::max(node_start, start);
            size_t t = std::min(node_end, end);
            if (s >= t) continue;
            size_t length = node_end - node_start;
            if (!ranges) {
                out.push_back({s, t, length, depth, match.pattern_index, e});
                continue;
            }
            for (const TSRange& r : *ranges) {
                size_t a = std::max<size_t>(s, r.start_byte), b = std::min<size_t>(t, r.end_byte);
                if (a < b) out.push_back({a, b, length, depth, match.pattern_index, e});
            }
        }
    }
    ts_query_cursor_delete(cursor);
}

}  // namespace dovu::code
#endif
