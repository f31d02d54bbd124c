/*
 * Finds text of one language embedded in the tree of another, parses each such piece as a layer,
 * and reads the coloured captures out of a layer. ensure starts a search, find_injections turns
 * query matches into byte ranges with a target grammar, and add_layer parses these and calls
 * find_injections again on the new tree, one level deeper. They share layers_, which add_layer
 * alone fills, so a layer stands before those nested in it. Trees live until clear and parsers
 * until the destructor, so clear has to run whenever the host text is parsed again.
 */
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
    // piece is what is left of the node after the children seen so far. For a node [10, 30) with
    // named children [12, 15) and [20, 24), the ranges are [10, 12), [15, 20) and [24, 30).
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
        // An overlapping range is dropped whole, not merged or cut: [0, 10), [5, 20), [20, 25)
        // becomes [0, 10), [20, 25). Ranges that only touch are both kept.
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
            // Clamping both ends to the text, together with the a < b test, keeps substr from
            // throwing on a range that reaches past the end.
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
            // The length is taken before clipping, so the pieces of one capture carry the same
            // one. A node [5, 25) asked for within [0, 20) over the ranges [5, 10) and [15, 30)
            // gives [5, 10) and [15, 20), both with length 20.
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

InjectionLayers::~InjectionLayers() {
    clear();
    for (auto& [grammar, p] : parsers_) ts_parser_delete(p);
}

void InjectionLayers::clear() {
    for (Layer& layer : layers_) ts_tree_delete(layer.tree);
    layers_.clear();
    ready_ = false;
    searched_.clear();
}

void InjectionLayers::ensure(const Grammar& grammar, const TSTree* tree, std::string_view text, size_t start,
                             size_t end, Deadline& deadline) {
    if (ready_ || !tree || !grammar.injections) return;
    // A combined injection gathers its pieces from all over the text into one parse, and a search
    // of a window would see just some of them. The limit of 64 also keeps the loop below short.
    if (grammar.combined_injections || searched_.size() >= 64) {
        find_injections(grammar, tree, 1, text, deadline);
        ready_ = true;
        return;
    }
    // One earlier search must cover the request by itself: after [0, 50) and [50, 100), a request
    // for [40, 60) is searched again, and add_layer drops the layers it already has.
    for (const auto& [a, b] : searched_) {
        if (a <= start && end <= b) return;
    }
    find_injections(grammar, tree, 1, text, deadline, std::pair{start, end});
    searched_.emplace_back(start, end);
}

TSParser* InjectionLayers::parser_for(const Grammar* target) {
    auto it = parsers_.find(target);
    if (it != parsers_.end()) return it->second;
    TSParser* p = ts_parser_new();
    if (p && !ts_parser_set_language(p, target->language)) {
        ts_parser_delete(p);
        p = nullptr;
    }
    // A failure is stored as null too, so a grammar whose language the parser refuses is not tried
    // again; callers must check for null.
    parsers_.emplace(target, p);
    return p;
}

void InjectionLayers::add_layer(const Grammar* target, std::vector<TSRange> ranges, int depth, std::string_view text,
                                Deadline& deadline) {
    normalise_ranges(ranges);
    // The test for empty ranges has to come before the loop, which reads front and back; it also
    // means that a stored layer has at least one range.
    if (ranges.empty() || layers_.size() >= max_layers || !scanner_state_fits(*target, text, &ranges)) return;
    for (const Layer& layer : layers_) {
        if (layer.grammar == target && layer.ranges.front().start_byte == ranges.front().start_byte &&
            layer.ranges.back().end_byte == ranges.back().end_byte) {
            return;  // found again by a later search
        }
    }
    TSParser* p = parser_for(target);
    if (!p || !ts_parser_set_included_ranges(p, ranges.data(), static_cast<uint32_t>(ranges.size()))) return;
    TSTree* injected = parse_within_budget(p, nullptr, text, deadline);
    // The parser is kept for later layers, so it is set back to the whole text.
    ts_parser_set_included_ranges(p, nullptr, 0);
    if (!injected) return;
    layers_.push_back({target, injected, ranges, depth});
    find_injections(*target, injected, depth + 1, text, deadline);
}

void InjectionLayers::find_injections(const Grammar& host, const TSTree* host_tree, int depth, std::string_view text,
                                      Deadline& deadline, std::optional<std::pair<size_t, size_t>> within) {
    if (!host.injections || !host.content_capture || depth > max_injection_depth) return;
    const Query& query = *host.injections;
    struct Combined {
        uint32_t pattern;
        const Grammar* target;
        std::vector<TSRange> ranges;
    };
    std::vector<Combined> combined;
    std::vector<std::pair<const Grammar*, std::vector<TSRange>>> single;

    TSQueryCursor* cursor = start_query(query.query, ts_tree_root_node(host_tree), deadline, within);
    TSQueryMatch match;
    while (ts_query_cursor_next_match(cursor, &match)) {
        if (!match_holds(query, match, text)) continue;
        std::optional<std::string_view> language = query.property(match.pattern_index, "injection.language");
        std::vector<TSNode> content;
        for (uint16_t i = 0; i < match.capture_count; ++i) {
            uint32_t id = match.captures[i].index;
            if (id == *host.content_capture) content.push_back(match.captures[i].node);
            // A language set by the pattern wins over a captured one, and of several captures the
            // first counts.
            if (host.language_capture && id == *host.language_capture && !language) {
                language = node_text(text, match.captures[i].node);
            }
        }
        if (!language || content.empty()) continue;
        const Grammar* target = find_grammar(*language);
        if (!target) continue;
        bool include_children = query.property(match.pattern_index, "injection.include-children").has_value();
        std::vector<TSRange> ranges;
        for (TSNode node : content) add_content_ranges(node, include_children, ranges);
        if (query.property(match.pattern_index, "injection.combined")) {
            // Pieces are joined per pattern and target, so three matches of one pattern for the
            // same grammar, with one range each, become one layer parsed over three ranges.
            auto it = std::find_if(combined.begin(), combined.end(), [&](const Combined& c) {
                return c.pattern == match.pattern_index && c.target == target;
            });
            if (it == combined.end()) {
                combined.push_back({match.pattern_index, target, std::move(ranges)});
            } else {
                it->ranges.insert(it->ranges.end(), ranges.begin(), ranges.end());
            }
        } else {
            single.emplace_back(target, std::move(ranges));
        }
    }
    // The matches are read to the end before a layer is parsed, since add_layer comes back into
    // this function with a cursor of its own; the lists hold byte ranges, not nodes.
    ts_query_cursor_delete(cursor);
    for (auto& [target, ranges] : single) add_layer(target, std::move(ranges), depth, text, deadline);
    for (Combined& c : combined) add_layer(c.target, std::move(c.ranges), depth, text, deadline);
}

}  // namespace dovu::code
#endif
