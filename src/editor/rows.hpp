#pragma once
// Which blocks get a row and what each row shows beyond its text: the hidden
// rule of collapsed list items, the numbering of Numbered items, whether an
// item has children, the first line number, and the typography per style.
// One linear pass per render.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "document/document.hpp"
#include "editor/block_input.hpp"

namespace dovu::editor {

class Editor;

// The hidden rule, applied to the blocks in order: a list-like block deeper
// than a collapsed item before it is hidden; a collapsed item itself is not.
struct HiddenRule {
    bool hiding = false;
    std::uint8_t hiding_level = 0;
    // Whether this block (the next one in order) is hidden.
    bool hidden(const Block& block, bool collapsed);
};

struct BlockRow {
    std::size_t index = 0;     // in the editor's block list
    BlockId id = 0;
    std::uint64_t number = 0;  // of a Numbered item; 0 otherwise
    std::size_t first_line = 1;
    bool has_children = false;
    bool collapsed = false;
    std::uint8_t level = 0;
};

struct RowPlan {
    std::vector<BlockRow> rows;  // the visible blocks in order
    // One empty Paragraph in an editable editor with no palette open: the
    // hint shows in it.
    bool show_empty_hint = false;
};

// The rows of one render.
RowPlan build_rows(const Editor& editor);

// Text size and line height in pixels and the font weight of a style.
struct Typography {
    int size = 16;
    int line_height = 24;
    int weight = 400;
};
Typography typography(TextStyle style);

// "•" for a Bullet, "n." for a Numbered item, "" otherwise.
std::string list_prefix(TextStyle style, std::uint64_t number);

// The left padding of a row: 18 px per level.
inline int row_indent_px(std::uint8_t indent) { return 18 * (indent < 5 ? indent : 5); }

}  // namespace dovu::editor
