#pragma once
// The jumps to a block, a line or a #tag: the editor unfolds what hides the
// target, puts the caret there and scrolls it into view.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "editor/block_input.hpp"

namespace dovu::editor {

class Editor;

// The jump commands of one `Editor` and what they remember: the block the
// outline last jumped to and the tag occurrence last revealed.
class Jumps {
public:
    explicit Jumps(Editor& editor) : editor_(editor) {}
    Jumps(const Jumps&) = delete;
    Jumps& operator=(const Jumps&) = delete;

    void select_block_line(std::size_t index, std::uint64_t line);
    void focus_block(BlockId id);
    // Puts the caret on the next occurrence of a tag (lower case, no "#"),
    // wrapping round the document.
    void reveal_tag(std::string_view tag);
    std::optional<BlockId> jump_target() const { return jump_target_; }
    struct RevealedTag {
        std::string tag;
        BlockId block = 0;
        std::size_t offset = 0;
    };
    const std::optional<RevealedTag>& last_revealed_tag() const { return last_revealed_tag_; }

private:
    void unfold_above(std::size_t index);
    void scroll_block_to_top(std::size_t index);

    Editor& editor_;
    std::optional<RevealedTag> last_revealed_tag_;
    std::optional<BlockId> jump_target_;
};

}  // namespace dovu::editor
