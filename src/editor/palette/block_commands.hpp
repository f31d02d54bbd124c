#pragma once
// The slash-command palette's fixed command table and its filter, and the
// palette's state while it is open.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.hpp"
#include "editor/block_input.hpp"
#include "emoji/picker_model.hpp"

namespace dovu::editor {

// What a command does: give the block a text style, or one of the others.
struct BlockCommandKind {
    enum class Action : std::uint8_t { Style, Image, Indent, Outdent, Emoji };
    Action action = Action::Style;
    TextStyle style;  // for Style

    static constexpr BlockCommandKind text_style(TextStyle s) { return {Action::Style, s}; }
    static constexpr BlockCommandKind of(Action a) { return {a, TextStyle()}; }
    friend bool operator==(const BlockCommandKind&, const BlockCommandKind&) = default;
};

struct BlockCommand {
    std::string_view title_key;     // catalog key of the title
    std::string_view icon;          // shown as it is
    std::string_view keywords_key;  // catalog key of the keyword text
    BlockCommandKind kind;
};

inline constexpr std::size_t kBlockCommandCount = 14;

// The commands in display order.
const std::array<BlockCommand, kBlockCommandCount>& block_commands();

// Every word of the query (split at white space) occurs in the translated
// title lower-cased, in the translated keywords as the catalog has them, or in
// the icon. A query without words matches every command.
bool block_command_matches(const BlockCommand& command, std::string_view lowered_query);

// The commands the search text keeps (trimmed and lower-cased), in table order.
std::vector<const BlockCommand*> filter_block_commands(std::string_view search_text);

// The emoji picker shown inside the palette, with its own search input.
struct PalettePicker {
    emoji::EmojiPickerModel model;
    std::unique_ptr<BlockInput> search;
    // A scroll of the result list the view still has to do.
    std::optional<emoji::EmojiScrollRequest> scroll;
};

// The open palette (at most one per editor).
struct BlockPalette {
    BlockId block = 0;       // the block it was opened for
    std::size_t caret = 0;   // where the caret goes back on closing
    std::size_t selected = 0;  // into the filtered commands
    std::unique_ptr<BlockInput> search;
    std::unique_ptr<PalettePicker> picker;
    // A row of the command list the view still has to scroll to.
    std::optional<std::size_t> scroll_to;
};

}  // namespace dovu::editor
