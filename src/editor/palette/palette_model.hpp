#pragma once
// The slash-command palette of one editor: opening it for a block (a "/"
// typed at a block's start or after white space, or Ctrl+"/"), its search
// and selected row, its keys, applying the chosen command, and the emoji
// picker it switches to. The command table and its filter are in
// block_commands.hpp.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "editor/block_input.hpp"
#include "editor/keys.hpp"
#include "editor/palette/block_commands.hpp"

namespace dovu::editor {

class Editor;

class PaletteModel {
public:
    explicit PaletteModel(Editor& editor) : editor_(editor) {}
    PaletteModel(const PaletteModel&) = delete;
    PaletteModel& operator=(const PaletteModel&) = delete;
    ~PaletteModel();

    // The open palette, or null.
    const BlockPalette* open_palette() const { return open_.get(); }
    BlockPalette* open_palette() { return open_.get(); }

    // Lets "/" and Ctrl+"/" open this palette (a host that can show it
    // enables it); `set_opener` puts another opener in its place.
    void enable();
    void set_opener(std::function<void(BlockId, std::size_t)> opener) { opener_ = std::move(opener); }
    // Asks the opener to open the palette for block `id` with the caret to
    // go back to `caret`; false when there is no opener ("/" is then text).
    bool request(BlockId id, std::size_t caret);
    bool can_open() const { return static_cast<bool>(opener_); }
    // What the Image command runs with the block's id (the file prompt and
    // the import); without one the command only closes the palette.
    void set_image_command(std::function<void(BlockId)> command) { image_command_ = std::move(command); }

    void open(std::size_t index, std::size_t caret);
    // Closes the palette where it stands, without putting the caret back.
    void drop();
    // Lets the palette and its inputs go at once, without a render (the
    // editor is going away).
    void discard() { open_.reset(); }
    // Closes the palette and puts the caret back: the block's index and the
    // offset, or none when no palette was open or its block is gone.
    std::optional<std::pair<std::size_t, std::size_t>> close();
    // The commands the search text keeps.
    std::vector<const BlockCommand*> commands() const;
    void apply(BlockCommandKind kind);
    void on_emoji_picker_event(const emoji::EmojiPickerEvent& event);
    // The picker's keystroke interception: Up, Down, Enter and Escape without
    // modifiers while its search input has the focus and is not composing.
    bool handle_picker_key(const KeyPress& press);
    // The palette step of the key hook, while its search input has the
    // focus: whether the step decided, and `handled` what it decided (a key
    // other than Up, Down, Enter and Escape is left to the search input).
    bool handle_key(Key key, bool& handled);
    // The placeholders again, in the current language.
    void refresh_placeholders();

private:
    void on_search_event(InputEvent event);
    void on_picker_search_event(InputEvent event);
    void drop_input(std::unique_ptr<BlockInput> input);

    Editor& editor_;
    std::unique_ptr<BlockPalette> open_;
    std::function<void(BlockId, std::size_t)> opener_;
    std::function<void(BlockId)> image_command_;
};

}  // namespace dovu::editor
