#pragma once
// The outline of the open note: one row per heading that has text, for the
// right panel's Outline tab.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "editor/editor.hpp"

namespace dovu::ui {

// Heading1 is level 0, Heading2 level 1, Heading3 level 2; other styles none.
std::optional<int> heading_level(TextStyle style);

struct OutlineRow {
    editor::BlockId block = 0;  // what a click focuses
    std::string text;           // the heading's text trimmed of white space
    int level = 0;
    float left_padding = 0;     // level × 12 + 8 px
    bool heavy = false;         // Heading1 rows are drawn heavier
    bool highlighted = false;   // the block the editor last jumped to
};

// The rows in block order; blocks folded away are listed like the others.
// An empty result means the note has no headings yet.
std::vector<OutlineRow> outline_rows(const std::vector<editor::EditorBlock>& blocks,
                                     std::optional<editor::BlockId> jump_target);

}  // namespace dovu::ui
