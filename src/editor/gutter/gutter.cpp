// The gutter's cells and the comment markers and requests of its lines.

#include "editor/gutter/gutter.hpp"

#include <algorithm>

namespace dovu::editor {

// Decides what a line's gutter cell shows from its arguments alone, while CommentGutter holds the
// markers that feed it. The set method keeps those markers sorted and unique by (block, line), and
// both lookups depend on that order for their binary search. A cell that is neither clickable nor
// numbered returns early as a placeholder, with its other fields at their defaults.
GutterCell gutter_cell(bool comment_gutter, bool adding_allowed, std::optional<bool> marker, bool line_numbers) {
    GutterCell cell;
    cell.clickable = comment_gutter && (adding_allowed || marker.has_value());
    if (!cell.clickable && !line_numbers) {
        cell.placeholder = true;
        return cell;
    }
    cell.width = line_numbers ? 48 : 20;
    cell.marker = marker;
    cell.show_number = line_numbers;
    cell.number_hides_on_hover = line_numbers && cell.clickable;
    // With numbers shown, a line without a marker gets Plus and one with a marker gets Search.
    // Without numbers, a marked cell keeps None, since its icon is already visible.
    if (cell.clickable && (line_numbers || !marker)) {
        cell.overlay = !marker || !line_numbers ? GutterCell::Overlay::Plus : GutterCell::Overlay::Search;
    }
    cell.unread_dot = marker.value_or(false);
    return cell;
}

std::string gutter_cell_id(std::uint64_t line_number) { return "line-number-" + std::to_string(line_number); }

// Each width is 4 px more than the matching cell width, 48 or 20.
int gutter_width(bool line_numbers, bool comment_gutter) {
    if (line_numbers) return 52;
    return comment_gutter ? 24 : 0;
}

// ---- The comment gutter ------------------------------------------------------------------------

bool CommentGutter::set(bool enabled, bool adding_allowed, std::vector<CommentMarker> markers) {
    const auto key = [](const CommentMarker& m) { return std::pair(m.block, m.line); };
    const auto by_place = [&](const CommentMarker& a, const CommentMarker& b) { return key(a) < key(b); };
    // A later entry for the same line replaces an earlier one: the sort
    // keeps the given order of the entries for one line.
    std::ranges::stable_sort(markers, by_place);
    std::vector<CommentMarker> unique;
    unique.reserve(markers.size());
    for (const CommentMarker& m : markers) {
        // Entries (2,0) unread, (1,3), (2,0) read sort to (1,3), (2,0) unread, (2,0) read; the
        // last overwrites the one before it, leaving two markers.
        if (!unique.empty() && key(unique.back()) == key(m)) unique.back() = m;
        else unique.push_back(m);
    }
    // Compared after sorting and merging, so the same markers in another order count as no change.
    if (enabled == enabled_ && adding_allowed == adding_allowed_ && unique == markers_) return false;
    enabled_ = enabled;
    adding_allowed_ = adding_allowed;
    markers_ = std::move(unique);
    return true;
}

std::optional<bool> CommentGutter::marker(std::uint64_t block, std::uint64_t line) const {
    const auto it = std::ranges::lower_bound(markers_, std::pair(block, line), {},
                                             [](const CommentMarker& m) { return std::pair(m.block, m.line); });
    // The search yields the first marker not before the place, which may belong to a later line:
    // asking for (1,2) can land on (1,3).
    if (it == markers_.end() || it->block != block || it->line != line) return std::nullopt;
    return it->unread;
}

std::uint32_t CommentGutter::comments(std::uint64_t block, std::uint64_t line) const {
    const auto it = std::ranges::lower_bound(markers_, std::pair(block, line), {},
                                             [](const CommentMarker& m) { return std::pair(m.block, m.line); });
    if (it == markers_.end() || it->block != block || it->line != line) return 0;
    return it->comments;
}

void CommentGutter::remove_listener(std::uint64_t id) {
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void CommentGutter::request_comment(std::uint64_t block, std::uint64_t line) const {
    const LineCommentRequested request{block, line};
    // A copy: a listener may drop its own subscription while it runs.
    const auto listeners = listeners_;
    // Because of the copy, a listener added during the loop misses this request, and one removed
    // meanwhile is still called.
    for (const auto& [id, listener] : listeners)
        if (listener) listener(request);
}

}  // namespace dovu::editor
