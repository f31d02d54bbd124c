#include "ui/panels/outline.hpp"

#include "records/connection.hpp"

namespace dovu::ui {

std::optional<int> heading_level(TextStyle style) {
    switch (style.kind) {
        case TextStyle::Kind::Heading1: return 0;
        case TextStyle::Kind::Heading2: return 1;
        case TextStyle::Kind::Heading3: return 2;
        default: return std::nullopt;
    }
}

std::vector<OutlineRow> outline_rows(const std::vector<editor::EditorBlock>& blocks,
                                     std::optional<editor::BlockId> jump_target) {
    std::vector<OutlineRow> rows;
    for (const editor::EditorBlock& view : blocks) {
        const TextBlock* text = view.block.as_text();
        if (!text) continue;
        const std::optional<int> level = heading_level(text->style);
        if (!level) continue;
        const std::string_view trimmed = trim_unicode_white_space(text->text);
        if (trimmed.empty()) continue;
        OutlineRow row;
        row.block = view.id;
        row.text = std::string(trimmed);
        row.level = *level;
        row.left_padding = static_cast<float>(*level * 12 + 8);
        row.heavy = *level == 0;
        row.highlighted = jump_target == view.id;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace dovu::ui
