// The editor's operations on image blocks: their captions and sizes, placing a
// new image and the line that reports a failed import.

#include "editor/editor.hpp"

namespace dovu::editor {

// Edits image blocks and reports each real change through the change event. Caption and size edits
// look up their image here, which yields null in a read-only editor or for an unknown id. The
// pointer leads into blocks_, so it must not be kept across an insertion or removal.
Attachment* Editor::editable_image(BlockId id) {
    if (read_only_) return nullptr;
    const auto index = index_of(id);
    return index ? blocks_[*index].block.as_image() : nullptr;
}

void Editor::set_image_caption(BlockId id, std::string_view text) {
    Attachment* image = editable_image(id);
    if (image == nullptr || image->caption == text) return;
    image->caption = text;
    emit_document_changed();
}

void Editor::set_image_display_size(BlockId id, ImageSize size) {
    Attachment* image = editable_image(id);
    if (image == nullptr || image->display_size == size) return;
    image->display_size = size;
    emit_document_changed();
}

bool Editor::can_insert_image(BlockId target) const { return !read_only_ && index_of(target).has_value(); }

void Editor::insert_image_block(BlockId target, Attachment attachment) {
    if (!can_insert_image(target)) return;
    std::size_t at = *index_of(target);
    const TextBlock* text = blocks_[at].block.as_text();
    EditorBlock view = new_block_view(take_id(), Block(std::move(attachment)));
    // An empty text block gives its place to the image; any other target stays and the image goes
    // after it.
    if (text != nullptr && text->text.empty()) {
        drop_view(std::move(blocks_[at]));
        blocks_[at] = std::move(view);
    } else {
        ++at;
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(at), std::move(view));
    }
    // The caret needs a text block below the image. Inserting after the last of three blocks puts
    // the image at 3 and a new Paragraph at 4. The size test must come first, as it guards the
    // index.
    if (at + 1 == blocks_.size() || !blocks_[at + 1].block.is_text()) {
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(at + 1),
                       new_block_view(take_id(), new_text_block(TextStyle(TextStyle::Kind::Paragraph), "", {}, {})));
    }
    image_error_.reset();
    place_caret(at + 1, 0);
    emit_document_changed();
}

// The message is not part of the document, so this only renders.
void Editor::set_image_error(std::optional<std::string> text) {
    if (image_error_ == text) return;
    image_error_ = std::move(text);
    render();
}

}  // namespace dovu::editor
