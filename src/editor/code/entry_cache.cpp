#include "editor/code/entry_cache.hpp"

#ifdef DOVU_HAVE_GRAMMARS
#include <algorithm>

namespace dovu::code {

void EntryCache::splice(size_t start, size_t old_end, size_t new_end) {
    if (entries_.empty()) return;
    const size_t cache_end = start_ + entries_.size();
    if (start >= start_ && old_end <= cache_end) {
        auto at = entries_.begin() + static_cast<ptrdiff_t>(start - start_);
        at = entries_.erase(at, at + static_cast<ptrdiff_t>(old_end - start));
        entries_.insert(at, new_end - start, stale);
    } else if (old_end <= start_) {
        start_ = start_ - old_end + new_end;
    } else if (start < cache_end) {
        entries_.clear();
    }
}

void EntryCache::mark_stale(std::string_view text, size_t a, size_t b) {
    if (entries_.empty()) return;
    b = std::min(b, text.size());
    a = std::min(a, b);
    size_t line_start = a == 0 ? std::string_view::npos : text.rfind('\n', a - 1);
    a = line_start == std::string_view::npos ? 0 : line_start + 1;
    size_t line_end = text.find('\n', b);
    b = line_end == std::string_view::npos ? text.size() : line_end + 1;
    const size_t cache_end = start_ + entries_.size();
    a = std::max(a, start_);
    b = std::min(b, cache_end);
    if (a < b) {
        std::fill(entries_.begin() + static_cast<ptrdiff_t>(a - start_),
                  entries_.begin() + static_cast<ptrdiff_t>(b - start_), stale);
    }
}

// The edit marks every node whose text or lookahead it touched, and the parser
// reads an untouched text from the same state the same way, so such a node has
// the syntax, and the colours, it had. (The runtime's changed ranges say the same
// in more detail, but cost a keystroke more than the reparse itself.)
void EntryCache::mark_changed_nodes(const TSTree* before, const TSTree* after, std::string_view text) {
    if (entries_.empty() || !after) return;
    // Both walks start at the first node reaching into the cache: the cursor skips
    // whole runs of nodes before it by their length. A node of either tree without
    // its match is stale, and so is the text between a stale new node and the node
    // before it (what the old tree coloured there).
    TSTreeCursor old_cursor = ts_tree_cursor_new(ts_tree_root_node(before));
    TSTreeCursor new_cursor = ts_tree_cursor_new(ts_tree_root_node(after));
    const auto first_byte = static_cast<uint32_t>(start_);
    bool old_more = ts_tree_cursor_goto_first_child_for_byte(&old_cursor, first_byte) >= 0;
    bool new_more = ts_tree_cursor_goto_first_child_for_byte(&new_cursor, first_byte) >= 0;
    const size_t cache_end = start_ + entries_.size();
    auto skip_old_before = [&](size_t at) {
        while (old_more) {
            TSNode old = ts_tree_cursor_current_node(&old_cursor);
            if (ts_node_start_byte(old) >= at) break;
            mark_stale(text, ts_node_start_byte(old), ts_node_end_byte(old));
            old_more = ts_tree_cursor_goto_next_sibling(&old_cursor);
        }
    };
    size_t previous_end = start_;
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
        if (!same) mark_stale(text, std::min(previous_end, node_start), node_end);
        previous_end = node_end;
    }
    skip_old_before(cache_end);
    ts_tree_cursor_delete(&old_cursor);
    ts_tree_cursor_delete(&new_cursor);
}

int16_t* EntryCache::cover(size_t start, size_t end) {
    const size_t cache_end = start_ + entries_.size();
    if (entries_.empty() || end < start_ || start > cache_end ||
        std::max(end, cache_end) - std::min(start, start_) > limit) {
        start_ = start;
        entries_.assign(end - start, stale);
    } else if (start < start_ || end > cache_end) {
        const size_t from = std::min(start, start_), to = std::max(end, cache_end);
        std::vector<int16_t> grown(to - from, stale);
        std::copy(entries_.begin(), entries_.end(), grown.begin() + static_cast<ptrdiff_t>(start_ - from));
        entries_.swap(grown);
        start_ = from;
    }
    return entries_.data() + (start - start_);
}

}  // namespace dovu::code
#endif
