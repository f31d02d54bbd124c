// The jumps to a block, a line or a #tag, and the absolute line numbers the
// gutter shows: the editor unfolds what hides the target, puts the caret
// there and scrolls it into view.

#include <algorithm>

#include "discovery/tags.hpp"
#include "editor/editor.hpp"

namespace dovu::editor {

using Kind = TextStyle::Kind;

std::uint64_t Editor::absolute_line_number(std::size_t block, std::uint64_t line) const {
    std::uint64_t n = 1 + line;
    const std::size_t until = std::min(block, blocks_.size());
    for (std::size_t i = 0; i < until; ++i) {
        const TextBlock* text = blocks_[i].block.as_text();
        n += text == nullptr ? 1 : 1 + static_cast<std::uint64_t>(std::ranges::count(text->text, '\n'));
    }
    return n;
}

void Editor::unfold_above(std::size_t index) {
    if (index < blocks_.size()) expand_ancestors(index);
}

void Editor::scroll_block_to_top(std::size_t index) {
    if (const auto row = visible_row_of_block(index)) host_.scroll_row_to_top(*row);
}

void Editor::select_block_line(std::size_t index, std::uint64_t line) {
    if (index >= blocks_.size()) return;
    std::size_t offset = 0;
    const TextBlock* text = blocks_[index].block.as_text();
    if (text != nullptr && line > 0) {
        std::size_t pos = 0;
        for (std::uint64_t k = 0; k < line; ++k) {
            const std::size_t nl = text->text.find('\n', pos);
            if (nl == std::string::npos) return;
            pos = nl + 1;
        }
        offset = pos;
    }
    palette_.drop();
    suggestions_.clear();
    unfold_above(index);
    if (text != nullptr && blocks_[index].input) {
        set_input_caret(index, offset);
        reveal_row(index);
    }
    scroll_block_to_top(index);
    render();
}

void Editor::focus_block(BlockId id) {
    const auto index = index_of(id);
    if (!index) return;
    palette_.drop();
    jump_target_ = id;
    if (blocks_[*index].block.is_text() && blocks_[*index].input) {
        set_input_caret(*index, 0);
        reveal_row(*index);
    }
    scroll_block_to_top(*index);
    render();
}

void Editor::reveal_tag(std::string_view tag) {
    std::optional<TagPlace> resume;
    if (last_revealed_tag_ && last_revealed_tag_->tag == tag) {
        if (const auto index = index_of(last_revealed_tag_->block)) resume = TagPlace{*index, last_revealed_tag_->offset};
    }
    const auto text_of = [&](std::size_t i) -> std::string_view {
        const TextBlock* text = blocks_[i].block.as_text();
        return text == nullptr || text->style.kind == Kind::Code ? std::string_view() : std::string_view(text->text);
    };
    const auto first_after = [&](std::optional<TagPlace> previous) -> std::optional<TagPlace> {
        for (std::size_t i = previous ? previous->block : 0; i < blocks_.size(); ++i)
            if (auto place = next_tag_occurrence(i, text_of(i), tag, previous)) return place;
        return std::nullopt;
    };
    std::optional<TagPlace> found = resume ? first_after(resume) : std::nullopt;
    if (!found) found = first_after(std::nullopt);
    if (!found) return;
    palette_.drop();
    jump_target_.reset();
    last_revealed_tag_ = RevealedTag{std::string(tag), blocks_[found->block].id, found->offset};
    unfold_above(found->block);
    if (blocks_[found->block].input) {
        set_input_caret(found->block, found->offset);
        reveal_row(found->block);
    }
    render();
}

}  // namespace dovu::editor
