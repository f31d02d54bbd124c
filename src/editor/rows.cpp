/*
 * Walks the block list once, front to back, and carries three things from block to block: the
 * hidden rule's state, the line count and one number counter per level. A hidden block gets no row
 * and does not touch the counters, but its lines still count, so a row's first line is its place
 * in the whole note. The functions after the walk map a style to its typography and list marker.
 */
#include "editor/rows.hpp"

#include <algorithm>
#include <array>

#include "editor/editor.hpp"

namespace dovu::editor {

using Kind = TextStyle::Kind;

bool HiddenRule::hidden(const Block& block, bool collapsed) {
    if (!is_list_like(block)) {
        hiding = false;
        hiding_level = 0;
        return false;
    }
    const std::uint8_t level = level_of(block);
    // Returning here leaves the state alone, so a collapsed item inside a hidden range cannot
    // narrow it: after a collapsed item at level 1, levels 2 and 3 stay hidden until a block at
    // level 1 or less.
    if (hiding && hiding_level < level) return true;
    hiding = collapsed;
    hiding_level = level;
    return false;
}

RowPlan build_rows(const Editor& editor) {
    const auto& blocks = editor.blocks();
    RowPlan plan;
    plan.rows.reserve(blocks.size());
    if (!editor.read_only() && editor.palette() == nullptr && blocks.size() == 1) {
        const TextBlock* only = blocks[0].block.as_text();
        plan.show_empty_hint = only != nullptr && only->style.kind == Kind::Paragraph && only->text.empty();
    }
    std::array<std::uint64_t, 6> counters{};
    HiddenRule rule;
    std::size_t line = 1;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block& block = blocks[i].block;
        const TextBlock* text = block.as_text();
        const std::size_t first_line = line;
        line += text != nullptr ? 1 + static_cast<std::size_t>(std::ranges::count(text->text, '\n')) : 1;
        const bool collapsed = editor.is_collapsed(blocks[i].id);
        if (rule.hidden(block, collapsed)) continue;

        BlockRow row;
        row.index = i;
        row.id = blocks[i].id;
        row.first_line = first_line;
        row.level = level_of(block);
        if (text == nullptr) {
            counters.fill(0);
        } else if (text->style.kind == Kind::Numbered) {
            // Items at levels 0, 0, 1, 1, 0 get 1, 2, 1, 2, 3. The level indexes six counters, so
            // it must not exceed 5.
            row.number = ++counters[row.level];
            std::fill(counters.begin() + row.level + 1, counters.end(), 0);
        } else {
            // A Bullet at level 1 restarts levels 1 and deeper but lets the level 0 numbering
            // continue past it.
            std::fill(counters.begin() + row.level, counters.end(), 0);
        }
        if (text != nullptr && text->is_list_like()) {
            const std::uint8_t own = text->format.indent;
            const std::size_t next = i + 1;
            // Looks at the full block list, not the rows, so a collapsed item still reports the
            // children it hides.
            row.has_children = next < blocks.size() && is_list_like(blocks[next].block) &&
                               level_of(blocks[next].block) > own;
            row.collapsed = collapsed;
        }
        plan.rows.push_back(row);
    }
    return plan;
}

Typography typography(TextStyle style) {
    switch (style.kind) {
        case Kind::Heading1:
            return {32, 42, 700};
        case Kind::Heading2:
            return {25, 34, 600};
        case Kind::Heading3:
            return {20, 28, 600};
        case Kind::Code:
            return {14, 22, 400};
        default:
            return {16, 24, 400};
    }
}

std::string list_prefix(TextStyle style, std::uint64_t number) {
    if (style.kind == Kind::Bullet) return "\u2022";
    if (style.kind == Kind::Numbered) return std::to_string(number) + ".";
    return {};
}

}  // namespace dovu::editor
