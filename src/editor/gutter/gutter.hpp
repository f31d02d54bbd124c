#pragma once
// The gutter left of every line: what a line's cell shows, the comment
// markers it is fed, and the request to comment on a line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dovu::editor {

struct CommentMarker {
    std::uint64_t block = 0;  // block index
    std::uint64_t line = 0;   // line in the block, from 0
    bool unread = false;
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

}  // namespace dovu::editor
