// The image-block commands: captions and sizes, placing a new image and the
// line that reports a failed import.

#include "editor/image_blocks/image_blocks.hpp"

#include "i18n/i18n.hpp"

#include "editor/editor.hpp"

namespace dovu::editor {

Attachment* ImageBlocks::editable_image(BlockId id) {
    if (editor_.read_only_) return nullptr;
    const auto index = editor_.index_of(id);
    return index ? editor_.blocks_[*index].block.as_image() : nullptr;
}

void ImageBlocks::set_caption(BlockId id, std::string_view text) {
    Attachment* image = editable_image(id);
    if (image == nullptr || image->caption == text) return;
    image->caption = text;
    editor_.emit_document_changed();
}

void ImageBlocks::set_display_size(BlockId id, ImageSize size) {
    Attachment* image = editable_image(id);
    if (image == nullptr || image->display_size == size) return;
    image->display_size = size;
    editor_.emit_document_changed();
}

bool ImageBlocks::can_insert(BlockId target) const {
    return !editor_.read_only_ && editor_.index_of(target).has_value();
}

std::optional<BlockId> ImageBlocks::insert(BlockId target, Attachment attachment, Caret caret) {
    if (!can_insert(target)) return std::nullopt;
    auto& blocks = editor_.blocks_;
    std::size_t at = *editor_.index_of(target);
    const TextBlock* text = blocks[at].block.as_text();
    const BlockId id = editor_.take_id();
    EditorBlock view = editor_.new_block_view(id, Block(std::move(attachment)));
    const bool replaced = text != nullptr && text->text.empty();
    if (replaced) {
        editor_.drop_view(std::move(blocks[at]));
        blocks[at] = std::move(view);
    } else {
        ++at;
        blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(at), std::move(view));
    }
    if (at + 1 == blocks.size() || !blocks[at + 1].block.is_text()) {
        blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(at + 1),
                      editor_.new_block_view(editor_.take_id(),
                                             new_text_block(TextStyle(TextStyle::Kind::Paragraph), "", {}, {})));
    }
    error_.reset();
    if (caret == Caret::after_image || replaced) editor_.place_caret(at + 1, 0);
    editor_.emit_document_changed();
    return id;
}

std::optional<std::string> ImageBlocks::error() const {
    if (!error_) return std::nullopt;
    if (error_->key.empty()) return error_->text;
    std::vector<Placeholder> values;
    for (const auto& [name, value] : error_->values) values.emplace_back(name, value);
    return translate_with(error_->key, values);
}

void ImageBlocks::set_error(std::optional<std::string> text) {
    show_error(text ? std::optional(Notice{{}, {}, std::move(*text)}) : std::nullopt);
}

void ImageBlocks::set_error(std::string_view key, std::vector<std::pair<std::string, std::string>> values) {
    show_error(Notice{std::string(key), std::move(values), {}});
}

void ImageBlocks::show_error(std::optional<Notice> notice) {
    if (error_ == notice) return;
    error_ = std::move(notice);
    editor_.render();
}

}  // namespace dovu::editor
