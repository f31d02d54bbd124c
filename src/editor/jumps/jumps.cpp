// The jumps to a block, a line or a #tag.

#include "editor/jumps/jumps.hpp"

#include "discovery/tags.hpp"
#include "editor/editor.hpp"

namespace dovu::editor {

using Kind = TextStyle::Kind;

void Jumps::unfold_above(std::size_t index) {
    if (index < editor_.blocks_.size()) editor_.expand_ancestors(index);
}

void Jumps::scroll_block_to_top(std::size_t index) {
    if (const auto row = editor_.visible_row_of_block(index)) editor_.host_.scroll_row_to_top(*row);
}

void Jumps::select_block_line(std::size_t index, std::uint64_t line) {
    if (index >= editor_.blocks_.size()) return;
    std::size_t offset = 0;
    const TextBlock* text = editor_.blocks_[index].block.as_text();
    if (text != nullptr && line > 0) {
        std::size_t pos = 0;
        for (std::uint64_t k = 0; k < line; ++k) {
            const std::size_t nl = text->text.find('\n', pos);
            if (nl == std::string::npos) return;
            pos = nl + 1;
        }
        offset = pos;
    }
    editor_.palette_.drop();
    editor_.suggestions_.clear();
    unfold_above(index);
    if (text != nullptr && editor_.blocks_[index].input) {
        editor_.set_input_caret(index, offset);
        editor_.reveal_row(index);
    }
    scroll_block_to_top(index);
    editor_.render();
}

void Jumps::focus_block(BlockId id) {
    const auto index = editor_.index_of(id);
    if (!index) return;
    editor_.palette_.drop();
    jump_target_ = id;
    if (editor_.blocks_[*index].block.is_text() && editor_.blocks_[*index].input) {
        editor_.set_input_caret(*index, 0);
        editor_.reveal_row(*index);
    }
    scroll_block_to_top(*index);
    editor_.render();
}

void Jumps::reveal_tag(std::string_view tag) {
    std::optional<TagPlace> resume;
    if (last_revealed_tag_ && last_revealed_tag_->tag == tag) {
        if (const auto index = editor_.index_of(last_revealed_tag_->block))
            resume = TagPlace{*index, last_revealed_tag_->offset};
    }
    const auto text_of = [&](std::size_t i) -> std::string_view {
        const TextBlock* text = editor_.blocks_[i].block.as_text();
        return text == nullptr || text->style.kind == Kind::Code ? std::string_view() : std::string_view(text->text);
    };
    const auto first_after = [&](std::optional<TagPlace> previous) -> std::optional<TagPlace> {
        for (std::size_t i = previous ? previous->block : 0; i < editor_.blocks_.size(); ++i)
            if (auto place = next_tag_occurrence(i, text_of(i), tag, previous)) return place;
        return std::nullopt;
    };
    std::optional<TagPlace> found = resume ? first_after(resume) : std::nullopt;
    if (!found) found = first_after(std::nullopt);
    if (!found) return;
    editor_.palette_.drop();
    jump_target_.reset();
    last_revealed_tag_ = RevealedTag{std::string(tag), editor_.blocks_[found->block].id, found->offset};
    unfold_above(found->block);
    if (editor_.blocks_[found->block].input) {
        editor_.set_input_caret(found->block, found->offset);
        editor_.reveal_row(found->block);
    }
    editor_.render();
}

}  // namespace dovu::editor
