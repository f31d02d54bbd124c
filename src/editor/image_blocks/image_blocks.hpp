#pragma once
// The editor's commands on image blocks: their captions and sizes, placing a
// new image and the line that reports a failed import or opening.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/document.hpp"
#include "editor/block_input.hpp"

namespace dovu::editor {

class Editor;

// The image-block commands of one `Editor`: they work on the editor's blocks,
// do nothing while it is read-only, and end with its change event.
class ImageBlocks {
public:
    explicit ImageBlocks(Editor& editor) : editor_(editor) {}
    ImageBlocks(const ImageBlocks&) = delete;
    ImageBlocks& operator=(const ImageBlocks&) = delete;

    // The caption typed into an image block's caption input.
    void set_caption(BlockId id, std::string_view text);
    // The size an image block shows at, after a resize.
    void set_display_size(BlockId id, ImageSize size);
    // Whether an image imported for block `target` can still be placed: the
    // editor is editable and the block is still there.
    bool can_insert(BlockId target) const;
    // What happens to the caret when an image is placed.
    enum class Caret {
        after_image,  // it goes to the block after the new image
        stays,        // it stays where it is, unless its block was replaced
    };
    // Places a new image block for `target`: after an image or a text block
    // with text, in place of an empty text block; an empty Paragraph follows
    // it unless a text block does, and the caret goes to the block after it
    // (or stays, with Caret::stays, where the target is still there). The
    // id of the new block; none when nothing was placed.
    std::optional<BlockId> insert(BlockId target, Attachment attachment, Caret caret = Caret::after_image);

    // The line of text that reports a failed image import or opening, in
    // the language of the moment.
    std::optional<std::string> error() const;
    // The line as a text already made (none: no line).
    void set_error(std::optional<std::string> text);
    // The line as the catalog text of `key` with its placeholders filled by
    // `values`: translated again whenever it is read.
    void set_error(std::string_view key, std::vector<std::pair<std::string, std::string>> values);
    // Drops the line without a render: for a command that renders anyway.
    void forget_error() { error_.reset(); }

private:
    // The image of block `id` while the editor is editable; null for a text
    // block or an id not there.
    Attachment* editable_image(BlockId id);

    struct Notice {
        std::string key;  // empty for a text already made
        std::vector<std::pair<std::string, std::string>> values;
        std::string text;
        friend bool operator==(const Notice&, const Notice&) = default;
    };
    void show_error(std::optional<Notice> notice);

    Editor& editor_;
    std::optional<Notice> error_;
};

}  // namespace dovu::editor
