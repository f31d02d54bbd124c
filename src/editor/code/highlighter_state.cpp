#include "editor/code/highlighter_state.hpp"

#ifdef DOVU_HAVE_GRAMMARS
namespace dovu::code {

namespace {

// The first index in [from, limit) where the texts differ (limit when none), compared
// a block at a time.
size_t first_difference(std::string_view a, std::string_view b, size_t from, size_t limit) {
    constexpr size_t block = 64;
    while (from + block <= limit && std::memcmp(a.data() + from, b.data() + from, block) == 0) from += block;
    while (from < limit && a[from] == b[from]) ++from;
    return from;
}

// How many bytes before a_end and b_end are the same in both texts, at most `limit`.
size_t common_suffix(std::string_view a, size_t a_end, std::string_view b, size_t b_end, size_t limit) {
    constexpr size_t block = 64;
    size_t n = 0;
    while (n + block <= limit && std::memcmp(a.data() + a_end - n - block, b.data() + b_end - n - block, block) == 0) {
        n += block;
    }
    while (n < limit && a[a_end - n - 1] == b[b_end - n - 1]) ++n;
    return n;
}

}  // namespace

// Follows [start, old_end) of the current text becoming [start, new_end) of new_text,
// the bytes outside being the same: narrowed to the bytes that really differ, widened
// to whole characters of both texts (the parser reads characters, and an edit inside
// one, or inside a malformed sequence it reads as one, can leave a token before it
// wrongly reused), then given to the parser.
void SyntaxHighlighter::State::follow_edit(size_t start, size_t old_end, size_t new_end, std::string_view new_text) {
    std::string_view old_text = text;
    start = first_difference(old_text, new_text, start, std::min(old_end, new_end));
    size_t same = common_suffix(old_text, old_end, new_text, new_end, std::min(old_end, new_end) - start);
    old_end -= same;
    new_end -= same;
    while (start > 0 && !(utf8::is_char_boundary(old_text, start) && utf8::is_char_boundary(new_text, start))) {
        --start;
    }
    while (old_end < old_text.size() &&
           !(utf8::is_char_boundary(old_text, old_end) && utf8::is_char_boundary(new_text, new_end))) {
        ++old_end;
        ++new_end;
    }
    if (start == old_end && start == new_end) return;  // same bytes: text and tree stay valid
    TextPoint start_point = point_near(old_text, start);
    TextPoint old_end_point = advance_point(start_point, old_text, start, old_end);
    TextPoint new_end_point = advance_point(start_point, new_text, start, new_end);
    TSInputEdit input_edit{};
    input_edit.start_byte = static_cast<uint32_t>(start);
    input_edit.old_end_byte = static_cast<uint32_t>(old_end);
    input_edit.new_end_byte = static_cast<uint32_t>(new_end);
    input_edit.start_point = {start_point.row, start_point.column};
    input_edit.old_end_point = {old_end_point.row, old_end_point.column};
    input_edit.new_end_point = {new_end_point.row, new_end_point.column};
    ts_tree_edit(tree, &input_edit);
    // Only the changed bytes are written; the rest of the text is the caller's
    // promise (when new_text is this text itself, replace copies what it overwrites).
    text.replace(start, old_end - start, new_text.data() + start, new_end - start);
    known_byte = start;  // the bytes before the edit kept their points
    known_point = start_point;
    cache.splice(start, old_end, new_end);
    TSTree* before = cache.empty() ? nullptr : ts_tree_copy(tree);  // a reference, not a copy of the nodes
    reparse(tree);
    if (before) {
        cache.mark_changed_nodes(before, tree, text);
        ts_tree_delete(before);
    }
    cache.mark_stale(text, start, new_end);
}

bool SyntaxHighlighter::State::query_entries(size_t start, size_t end, Deadline& deadline, int16_t* out) {
    std::vector<Capture> captures;
    collect_captures(*grammar, ts_tree_root_node(tree), text, start, end, 0, nullptr, deadline, captures);
    layers.ensure(*grammar, tree, text, start, end, deadline);
    for (const Layer& layer : layers.layers()) {
        if (deadline.passed) break;
        if (layer.ranges.back().end_byte <= start || layer.ranges.front().start_byte >= end) continue;
        collect_captures(*layer.grammar, ts_tree_root_node(layer.tree), text, start, end, layer.depth, &layer.ranges,
                         deadline, captures);
    }
    if (deadline.passed) return false;
    // Embedded languages paint over their host; within a layer outer captures come
    // first so inner ones paint over them, and on the same node the later pattern
    // paints last and wins.
    std::sort(captures.begin(), captures.end(), [](const Capture& a, const Capture& b) {
        if (a.depth != b.depth) return a.depth < b.depth;
        if (a.length != b.length) return a.length > b.length;
        if (a.start != b.start) return a.start < b.start;
        return a.pattern < b.pattern;
    });
    std::fill(out, out + (end - start), int16_t{-1});
    for (const Capture& c : captures) {
        std::fill(out + (c.start - start), out + (c.end - start), static_cast<int16_t>(c.entry));
    }
    return true;
}

const int16_t* SyntaxHighlighter::State::entries(size_t start, size_t end, Deadline& deadline,
                                                 std::vector<int16_t>& scratch) {
    if (!caches_entries()) {
        scratch.resize(end - start);
        return query_entries(start, end, deadline, scratch.data()) ? scratch.data() : nullptr;
    }
    return cache.fill(start, end, [&](size_t from, size_t to, int16_t* out) {
        return query_entries(from, to, deadline, out);
    });
}

}  // namespace dovu::code
#endif
