#pragma once
// The gutter left of every line: what a line's cell shows, the comment
// markers it is fed, and the request to comment on a line.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dovu::editor {

struct CommentMarker {
    std::uint64_t block = 0;  // block index
    std::uint64_t line = 0;   // line in the block, from 0
    bool unread = false;
    std::uint32_t comments = 1;  // how many comments the line has
    friend bool operator==(const CommentMarker&, const CommentMarker&) = default;
};

// The event of a clicked gutter cell.
struct LineCommentRequested {
    std::uint64_t block = 0;
    std::uint64_t line = 0;
    friend bool operator==(const LineCommentRequested&, const LineCommentRequested&) = default;
};

// What one line's gutter cell shows.
struct GutterCell {
    bool placeholder = false;  // no cell: an empty element of the same place
    bool clickable = false;
    int width = 48;            // 48 px with line numbers, else 20
    bool show_number = false;
    bool number_hides_on_hover = false;
    std::optional<bool> marker;  // the comment icon; true when unread
    bool unread_dot = false;
    // The overlay shown while hovered: none, "+" or the search icon.
    enum class Overlay : std::uint8_t { None, Plus, Search };
    Overlay overlay = Overlay::None;
    friend bool operator==(const GutterCell&, const GutterCell&) = default;
};

// The cell of a line from the gutter flags, the line's marker (true when
// unread) and whether line numbers are shown.
GutterCell gutter_cell(bool comment_gutter, bool adding_allowed, std::optional<bool> marker, bool line_numbers);

// The element id of a line's cell: "line-number" with the line number.
std::string gutter_cell_id(std::uint64_t line_number);

// The left padding of the block list: 52 px with line numbers, 24 px with
// only the comment gutter, else 0.
int gutter_width(bool line_numbers, bool comment_gutter);

// The editor's comment gutter: whether it shows, whether a line may get a
// new comment, the markers of the lines that have comments, and who hears of
// a click on a line's cell. Lines are kept as (block index, line in block).
class CommentGutter {
public:
    using Listener = std::function<void(const LineCommentRequested&)>;

    bool enabled() const { return enabled_; }
    bool adding_allowed() const { return adding_allowed_; }
    // Takes the flags and markers (in any order; a later marker for the same
    // line replaces an earlier one). False when nothing changed, so that the
    // editor renders only for a change.
    bool set(bool enabled, bool adding_allowed, std::vector<CommentMarker> markers);
    // The marker of a line: none, or whether it is unread.
    std::optional<bool> marker(std::uint64_t block, std::uint64_t line) const;
    // How many comments a line has (0 without a marker).
    std::uint32_t comments(std::uint64_t block, std::uint64_t line) const;

    // Listeners are kept under ids the editor hands out (its subscriptions
    // share one id space).
    void add_listener(std::uint64_t id, Listener listener) { listeners_.emplace_back(id, std::move(listener)); }
    void remove_listener(std::uint64_t id);
    void clear_listeners() { listeners_.clear(); }
    // Tells every listener; a listener may subscribe or unsubscribe meanwhile.
    void request_comment(std::uint64_t block, std::uint64_t line) const;

private:
    bool enabled_ = false;
    bool adding_allowed_ = false;
    // Sorted by (block, line), one per line.
    std::vector<CommentMarker> markers_;
    std::vector<std::pair<std::uint64_t, Listener>> listeners_;
};

}  // namespace dovu::editor
