#pragma once
// The state of a highlighter with a grammar: its parser and tree, the layers of
// the languages embedded in the text, and the theme entries of the bytes already
// queried.

#ifdef DOVU_HAVE_GRAMMARS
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
    std::vector<Layer> layers;
    bool layers_ready = false;                           // the whole text was searched
    std::vector<std::pair<size_t, size_t>> searched;     // byte ranges searched so far
    std::unordered_map<const Grammar*, TSParser*> layer_parsers;
    // After an abandoned parse, texts at least this long are not parsed again.
    size_t abandoned_length = std::numeric_limits<size_t>::max();
    // After an abandoned query, texts at least this long are left plain.
    size_t abandoned_query_length = std::numeric_limits<size_t>::max();

    ~State() {
        clear_layers();
        for (auto& [grammar, p] : layer_parsers) ts_parser_delete(p);
        if (tree) ts_tree_delete(tree);
        if (parser) ts_parser_delete(parser);
    }

    void clear_layers() {
        for (Layer& layer : layers) ts_tree_delete(layer.tree);
        layers.clear();
        layers_ready = false;
        searched.clear();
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

    // The theme entry of each byte of [cache_start, cache_start + cache.size()) as
    // requests for runs found it (-1 where no capture colours), so that after an edit
    // only the bytes whose syntax changed are queried again: those are marked stale.
    // Kept where colours depend on nearby syntax only: not for grammars with combined
    // injections (one embedded text across the whole host) or parsed afresh on edits.
    static constexpr int16_t stale = -2;
    static constexpr size_t cache_limit = size_t{4} << 20;  // bytes of text
    size_t cache_start = 0;
    std::vector<int16_t> cache;

    bool caches_entries() const { return grammar->incremental && !grammar->combined_injections; }

    // Moves the cache over an edit of [start, old_end) into [start, new_end): the new
    // bytes are stale, the bytes after the edit move with it. An edit across the
    // cache's ends drops it.
    void splice_cache(size_t start, size_t old_end, size_t new_end) {
        if (cache.empty()) return;
        const size_t cache_end = cache_start + cache.size();
        if (start >= cache_start && old_end <= cache_end) {
            auto at = cache.begin() + static_cast<ptrdiff_t>(start - cache_start);
            at = cache.erase(at, at + static_cast<ptrdiff_t>(old_end - start));
            cache.insert(at, new_end - start, stale);
        } else if (old_end <= cache_start) {
            cache_start = cache_start - old_end + new_end;
        } else if (start < cache_end) {
            cache.clear();
        }
    }

    // Marks [a, b) of the current text stale, widened to whole lines.
    void mark_stale(size_t a, size_t b) {
        if (cache.empty()) return;
        b = std::min(b, text.size());
        a = std::min(a, b);
        size_t line_start = a == 0 ? std::string::npos : text.rfind('\n', a - 1);
        a = line_start == std::string::npos ? 0 : line_start + 1;
        size_t line_end = text.find('\n', b);
        b = line_end == std::string::npos ? text.size() : line_end + 1;
        const size_t cache_end = cache_start + cache.size();
        a = std::max(a, cache_start);
        b = std::min(b, cache_end);
        if (a < b) {
            std::fill(cache.begin() + static_cast<ptrdiff_t>(a - cache_start),
                      cache.begin() + static_cast<ptrdiff_t>(b - cache_start), stale);
        }
    }

    // Queries the theme entries of [start, end) into out[0, end - start); false when
    // the request's deadline passed.
    bool query_entries(size_t start, size_t end, Deadline& deadline, int16_t* out);

    // The theme entries of [start, end) of the text, through the cache where it is
    // kept; null when the deadline passed.
    const int16_t* entries(size_t start, size_t end, Deadline& deadline, std::vector<int16_t>& scratch);

    void reparse(const TSTree* old_tree) {
        clear_layers();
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

    // Marks stale every top-level node of the tree that the edited tree before the
    // reparse does not hold, unedited, at the same place with the same kind and
    // extent. The edit marks every node whose text or lookahead it touched, and the
    // parser reads an untouched text from the same state the same way, so such a node
    // has the syntax, and the colours, it had. (The runtime's changed ranges say the
    // same in more detail, but cost a keystroke more than the reparse itself.)
    void mark_changed_nodes(const TSTree* before) {
        if (cache.empty() || !tree) return;
        // Both walks start at the first node reaching into the cache: the cursor skips
        // whole runs of nodes before it by their length. A node of either tree without
        // its match is stale, and so is the text between a stale new node and the node
        // before it (what the old tree coloured there).
        TSTreeCursor old_cursor = ts_tree_cursor_new(ts_tree_root_node(before));
        TSTreeCursor new_cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
        const auto first_byte = static_cast<uint32_t>(cache_start);
        bool old_more = ts_tree_cursor_goto_first_child_for_byte(&old_cursor, first_byte) >= 0;
        bool new_more = ts_tree_cursor_goto_first_child_for_byte(&new_cursor, first_byte) >= 0;
        const size_t cache_end = cache_start + cache.size();
        auto skip_old_before = [&](size_t at) {
            while (old_more) {
                TSNode old = ts_tree_cursor_current_node(&old_cursor);
                if (ts_node_start_byte(old) >= at) break;
                mark_stale(ts_node_start_byte(old), ts_node_end_byte(old));
                old_more = ts_tree_cursor_goto_next_sibling(&old_cursor);
            }
        };
        size_t previous_end = cache_start;
        for (; new_more; new_more = ts_tree_cursor_goto_next_sibling(&new_cursor)) {
            TSNode node = ts_tree_cursor_current_node(&new_cursor);
            const size_t node_start = ts_node_start_byte(node), node_end = ts_node_end_byte(node);
            if (node_start >= cache_end) break;
            skip_old_before(node_start);
            bool same = false;
            if (old_more) {
                TSNode old = ts_tree_cursor_current_node(&old_cursor);
                same = !ts_node_has_changes(old) && ts_node_start_byte(old) == node_start &&
                       ts_node_end_byte(old) == node_end && ts_node_symbol(old) == ts_node_symbol(node) &&
                       ts_node_child_count(old) == ts_node_child_count(node);
                if (same) old_more = ts_tree_cursor_goto_next_sibling(&old_cursor);
            }
            if (!same) mark_stale(std::min(previous_end, node_start), node_end);
            previous_end = node_end;
        }
        skip_old_before(cache_end);
        ts_tree_cursor_delete(&old_cursor);
        ts_tree_cursor_delete(&new_cursor);
    }

    TSParser* parser_for(const Grammar* target) {
        auto it = layer_parsers.find(target);
        if (it != layer_parsers.end()) return it->second;
        TSParser* p = ts_parser_new();
        if (p && !ts_parser_set_language(p, target->language)) {
            ts_parser_delete(p);
            p = nullptr;
        }
        layer_parsers.emplace(target, p);
        return p;
    }

    void add_layer(const Grammar* target, std::vector<TSRange> ranges, int depth, Deadline& deadline) {
        normalise_ranges(ranges);
        if (ranges.empty() || layers.size() >= max_layers || !scanner_state_fits(*target, text, &ranges)) return;
        for (const Layer& layer : layers) {
            if (layer.grammar == target && layer.ranges.front().start_byte == ranges.front().start_byte &&
                layer.ranges.back().end_byte == ranges.back().end_byte) {
                return;  // found again by a later search
            }
        }
        TSParser* p = parser_for(target);
        if (!p || !ts_parser_set_included_ranges(p, ranges.data(), static_cast<uint32_t>(ranges.size()))) return;
        TSTree* injected = parse_within_budget(p, nullptr, text, deadline);
        ts_parser_set_included_ranges(p, nullptr, 0);
        if (!injected) return;
        layers.push_back({target, injected, ranges, depth});
        find_injections(*target, injected, depth + 1, deadline);
    }

    // Runs the grammar's injection query over a tree (within [start, end) when given)
    // and parses every embedded text it finds.
    void find_injections(const Grammar& host, const TSTree* host_tree, int depth, Deadline& deadline,
                         std::optional<std::pair<size_t, size_t>> within = std::nullopt) {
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
        ts_query_cursor_delete(cursor);
        for (auto& [target, ranges] : single) add_layer(target, std::move(ranges), depth, deadline);
        for (Combined& c : combined) add_layer(c.target, std::move(c.ranges), depth, deadline);
    }

    // Finds the embedded texts that reach into [start, end). Without combined
    // injections only the asked range is searched, so a one-line edit costs a search
    // of the rows on screen, not of the whole text.
    void ensure_layers(size_t start, size_t end, Deadline& deadline) {
        if (layers_ready || !tree || !grammar->injections) return;
        if (grammar->combined_injections || searched.size() >= 64) {
            find_injections(*grammar, tree, 1, deadline);
            layers_ready = true;
            return;
        }
        for (const auto& [a, b] : searched) {
            if (a <= start && end <= b) return;
        }
        find_injections(*grammar, tree, 1, deadline, std::pair{start, end});
        searched.emplace_back(start, end);
    }
};

}  // namespace dovu::code
#endif
