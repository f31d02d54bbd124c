// Colours on selected text: when the toolbar opens and hides, its kind
// buttons, and applying a colour across the document selection or within the
// toolbar's target range.

#include "editor/selection_colors/selection_colors.hpp"

#include <algorithm>

#include "editor/editor.hpp"
#include "editor/rows.hpp"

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

// ---- The toolbar model --------------------------------------------------------------------------

bool ColorToolbarModel::hide() {
    // Only the menu changes here; the block and range stay in the target, so the menu value alone
    // says whether the toolbar shows.
    if (target_.menu == ColorMenu::Hidden) return false;
    target_.menu = ColorMenu::Hidden;
    return true;
}

void ColorToolbarModel::dismiss() {
    if (hide()) editor_.render();
}

void ColorToolbarModel::press(BlockId id) {
    if (!editor_.read_only_) pending_click_block_ = id;
}

void ColorToolbarModel::release() {
    if (editor_.read_only_) return;
    const auto pending = pending_click_block_;
    // Cleared before the checks below, so one press can open the toolbar at most once, even when
    // this release is turned down.
    pending_click_block_.reset();
    if (!pending) return;
    const auto index = editor_.index_of(*pending);
    if (!index) return;
    BlockInput* input = editor_.input_at(*index);
    if (input == nullptr || !editor_.blocks_[*index].block.is_text() || !input->has_focus()) return;
    const InputSelection sel = input->selection();
    if (sel.empty()) return;
    // Closed means visible with neither swatch row open; Hidden is the state without a toolbar.
    target_ = ColorTarget{*pending, sel.start(), sel.end(), ColorMenu::Closed};
    editor_.render();
}

bool ColorToolbarModel::open_at_selection(ColorMenu menu, std::size_t focused) {
    const auto& blocks = editor_.blocks_;
    const SelectionModel& selection = editor_.selection_;
    std::optional<ColorTarget> target;
    if (selection.active()) {
        const auto part_of = [&](std::size_t i) -> std::optional<ColorTarget> {
            const auto part = selection.selected_part(i);
            // A block that the selection touches without covering any text is no target, so the
            // search moves on to the next one.
            if (!part || part->first == part->second) return std::nullopt;
            return ColorTarget{blocks[i].id, part->first, part->second, menu};
        };
        target = part_of(focused);
        if (!target) {
            // The rule runs from block 0, including blocks outside the selection, because whether
            // a block is hidden depends on the items before it.
            HiddenRule rule;
            for (std::size_t i = 0; i < blocks.size() && !target; ++i) {
                const bool hidden = rule.hidden(blocks[i].block, editor_.collapsed_.contains(blocks[i].id));
                if (!hidden) target = part_of(i);
            }
        }
    }
    // Also reached when a document selection is active but covers no text in the focused block or
    // in a visible one.
    if (!target) {
        if (const auto ends = editor_.input_selection_ends(focused); ends && !ends->empty())
            target = ColorTarget{blocks[focused].id, ends->start(), ends->end(), menu};
    }
    if (!target) return false;
    // The old target is replaced only once a new one is found, so a false return leaves a showing
    // toolbar as it was.
    target_ = *target;
    editor_.render();
    return true;
}

void ColorToolbarModel::toggle_row(ColorCommand::Kind kind) {
    ColorMenu& menu = target_.menu;
    if (menu == ColorMenu::Hidden || kind == ColorCommand::Kind::Clear) return;
    const ColorMenu row = kind == ColorCommand::Kind::Text ? ColorMenu::TextRow : ColorMenu::BackgroundRow;
    // Pressing the button of the open row closes it; pressing the other button switches rows
    // directly.
    menu = menu == row ? ColorMenu::Closed : row;
    editor_.render();
}

void ColorToolbarModel::apply(const ColorCommand& command) {
    if (editor_.read_only_ || target_.menu == ColorMenu::Hidden) return;
    // The target block must still exist, even when the document selection supplies the ranges
    // below.
    const auto target_index = editor_.index_of(target_.block);
    if (!target_index) return;
    auto& blocks = editor_.blocks_;
    const SelectionModel& selection = editor_.selection_;
    const ColorChange change = to_color_change(command);
    // Offsets count bytes. A range that is empty or would cut through a character changes nothing,
    // which also covers a target range that no longer fits the text.
    const auto colour = [&](TextBlock& text, std::size_t from, std::size_t to) {
        if (from < to && is_char_boundary(text.text, from) && is_char_boundary(text.text, to))
            apply_color_range(text.colors, from, to, change);
    };
    if (selection.active()) {
        const DocumentPosition start = selection.state().start();
        const DocumentPosition end = selection.state().end();
        for (std::size_t i = start.block; i <= end.block && i < blocks.size(); ++i) {
            TextBlock* text = blocks[i].block.as_text();
            if (text == nullptr) continue;
            const std::size_t length = text->text.size();
            // For a selection from block 2, offset 3, to block 4, offset 5, this colours block 2
            // from 3 to its end, all of block 3, and block 4 from 0 to 5. Offsets past the end of
            // a text are cut to its length. Blocks under a collapsed item are coloured too, as
            // hiding plays no part here.
            const std::size_t from = i == start.block ? std::min(start.offset, length) : 0;
            const std::size_t to = i == end.block ? std::min(end.offset, length) : length;
            colour(*text, from, to);
        }
    } else if (TextBlock* text = blocks[*target_index].block.as_text()) {
        colour(*text, target_.start, target_.end);
    }
    // The toolbar stays up with its target unchanged, so a second colour can go on the same range.
    target_.menu = ColorMenu::Closed;
    editor_.emit_document_changed();
}

}  // namespace dovu::editor
