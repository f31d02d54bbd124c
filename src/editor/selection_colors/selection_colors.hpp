#pragma once
// The colour toolbar over selected text: its command, the fixed parts of its
// look, and the editor's toolbar model (its target and which row it shows).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "document/document.hpp"
#include "editor/block_input.hpp"

namespace dovu::editor {

// What a swatch or the "Default" button asks for.
struct ColorCommand {
    enum class Kind : std::uint8_t { Text, Background, Clear };
    Kind kind = Kind::Clear;
    PaletteColor color = PaletteColor::Gray;  // ignored for Clear
    friend bool operator==(const ColorCommand&, const ColorCommand&) = default;
};

ColorChange to_color_change(const ColorCommand& command);

struct PaletteSwatch {
    PaletteColor color;
    std::string_view name_key;
};

// The six swatches in toolbar order.
inline constexpr std::array<PaletteSwatch, 6> kPaletteSwatches{{
    {PaletteColor::Gray, "editor.color_gray"},
    {PaletteColor::Red, "editor.color_red"},
    {PaletteColor::Amber, "editor.color_yellow"},
    {PaletteColor::Green, "editor.color_green"},
    {PaletteColor::Blue, "editor.color_blue"},
    {PaletteColor::Violet, "editor.color_purple"},
}};

// The toolbar's height: 38 px with only its kind buttons, 69 px with a row.
inline constexpr int kColorToolbarWidth = 260;
inline constexpr int color_toolbar_height(bool row_open) { return row_open ? 69 : 38; }

class Editor;

// The target of the selection colour toolbar and which swatch row it shows.
enum class ColorMenu : std::uint8_t { Hidden, Closed, TextRow, BackgroundRow };
struct ColorTarget {
    BlockId block = 0;
    std::size_t start = 0;
    std::size_t end = 0;
    ColorMenu menu = ColorMenu::Hidden;
};

// The toolbar of one `Editor`: it opens over the text a click selected in
// one block, or over the selection when a colour shortcut is pressed; it
// applies a colour and closes its rows; anything else the user does hides
// it. It works on the editor's blocks and selection and asks the editor to
// render.
class ColorToolbarModel {
public:
    explicit ColorToolbarModel(Editor& editor) : editor_(editor) {}
    ColorToolbarModel(const ColorToolbarModel&) = delete;
    ColorToolbarModel& operator=(const ColorToolbarModel&) = delete;

    const ColorTarget& target() const { return target_; }
    // Hides the toolbar without a render; true when it was showing.
    bool hide();
    // Hides the toolbar, rendering when it was showing.
    void dismiss();

    // ---- Pointer --------------------------------------------------------------------------
    // A left-button press in block `id`.
    void press(BlockId id);
    // The press no longer counts (a drag selected across blocks, the note
    // became read-only or was replaced).
    void forget_press() { pending_click_block_.reset(); }
    // The left button's release, when it ended no selection across blocks:
    // a release in the block last pressed that leaves a selection in its
    // input opens the toolbar.
    void release();

    // ---- Commands ----------------------------------------------------------------------------
    // A colour shortcut with block `focused` holding the focus: opens row
    // `menu` over the selected part of the focused block, else the first
    // visible block the document selection covers, else the selection in
    // the focused input. False when there is no selected text.
    bool open_at_selection(ColorMenu menu, std::size_t focused);
    // A click on a kind button (text or background).
    void toggle_row(ColorCommand::Kind kind);
    // Colours the document selection when it is active, else the target
    // range; the rows close. Nothing while read-only or hidden.
    void apply(const ColorCommand& command);

private:
    Editor& editor_;
    ColorTarget target_;
    // The block last pressed with the left button while editable: its
    // release decides whether the toolbar opens.
    std::optional<BlockId> pending_click_block_;
};

}  // namespace dovu::editor
