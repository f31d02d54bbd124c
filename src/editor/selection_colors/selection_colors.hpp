#pragma once
// The colour toolbar over selected text: its command and the fixed parts of
// its look.

#include <array>
#include <cstdint>
#include <string_view>

#include "document/document.hpp"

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

}  // namespace dovu::editor
