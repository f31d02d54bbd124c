// Colours on selected text: the toolbar's kind buttons and applying a colour
// across the document selection or within the toolbar's target range.

#include "editor/selection_colors/selection_colors.hpp"

#include <algorithm>

#include "editor/editor.hpp"

namespace dovu::editor {

ColorChange to_color_change(const ColorCommand& command) {
    switch (command.kind) {
        case ColorCommand::Kind::Text:
            return ColorChange::foreground(command.color);
        case ColorCommand::Kind::Background:
            return ColorChange::background(command.color);
        case ColorCommand::Kind::Clear:
            break;
    }
    return ColorChange::clear();
}

void Editor::toggle_color_row(ColorCommand::Kind kind) {
    ColorMenu& menu = color_target_.menu;
    if (menu == ColorMenu::Hidden || kind == ColorCommand::Kind::Clear) return;
    const ColorMenu row = kind == ColorCommand::Kind::Text ? ColorMenu::TextRow : ColorMenu::BackgroundRow;
    menu = menu == row ? ColorMenu::Closed : row;
    render();
}

void Editor::apply_selection_color(const ColorCommand& command) {
    if (read_only_ || color_target_.menu == ColorMenu::Hidden) return;
    if (!index_of(color_target_.block)) return;
    const ColorChange change = to_color_change(command);
    const auto colour = [&](TextBlock& text, std::size_t from, std::size_t to) {
        if (from < to && is_char_boundary(text.text, from) && is_char_boundary(text.text, to))
            apply_color_range(text.colors, from, to, change);
    };
    if (selection_.active()) {
        const DocumentPosition start = selection_.state().start();
        const DocumentPosition end = selection_.state().end();
        for (std::size_t i = start.block; i <= end.block && i < blocks_.size(); ++i) {
            TextBlock* text = blocks_[i].block.as_text();
            if (text == nullptr) continue;
            const std::size_t length = text->text.size();
            const std::size_t from = i == start.block ? std::min(start.offset, length) : 0;
            const std::size_t to = i == end.block ? std::min(end.offset, length) : length;
            colour(*text, from, to);
        }
    } else if (TextBlock* text = blocks_[*index_of(color_target_.block)].block.as_text()) {
        colour(*text, color_target_.start, color_target_.end);
    }
    color_target_.menu = ColorMenu::Closed;
    emit_document_changed();
}

}  // namespace dovu::editor
