#pragma once
// Theme colours: the built-in light and dark colours, the user's overrides of
// four of them, the roles of the widget kit's theme they fill, and the six
// palette colours for coloured text. Everything here is plain colour
// arithmetic; the UI maps the roles onto its toolkit.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "document/document.hpp"
#include "records/settings_values.hpp"

namespace dovu {

// A colour as hue (degrees, 0 to 360), saturation, lightness and alpha, each
// of the last three from 0 to 1.
struct Hsla {
    float h = 0;
    float s = 0;
    float l = 0;
    float a = 1;

    friend bool operator==(const Hsla&, const Hsla&) = default;
};

// 0xRRGGBB to hue, saturation and lightness with the given alpha.
Hsla rgb_to_hsla(std::uint32_t rgb, float alpha = 1.0f);
// Back to 0xRRGGBB (alpha ignored), rounding each channel.
std::uint32_t hsla_to_rgb(const Hsla& color);

// The ten colours of one theme mode, as 0xRRGGBB.
struct ThemePalette {
    std::uint32_t background;
    std::uint32_t foreground;
    std::uint32_t primary;
    std::uint32_t sidebar;
    std::uint32_t line;
    std::uint32_t soft_accent;
    std::uint32_t surface;
    std::uint32_t muted;
    std::uint32_t on_primary;
    std::uint32_t danger;

    friend bool operator==(const ThemePalette&, const ThemePalette&) = default;
};

// The built-in colours of the mode.
ThemePalette builtin_theme_palette(bool dark);
// The built-in colours with the four overridable ones replaced by each colour
// the mode's overrides set (`white` for light, `black` for dark).
ThemePalette theme_palette(bool dark, const Preferences* preferences);

// One colour role of the widget kit's theme, by the kit's colour key.
struct ThemeRole {
    std::string_view key;   // "background", "primary.hover.background", ...
    std::uint32_t rgb;      // 0xRRGGBB
    float opacity;          // 1 unless the role is a faded form of its colour
    Hsla color() const { return rgb_to_hsla(rgb, opacity); }
};

inline constexpr std::size_t kThemeRoleCount = 31;

// Every role the theme sets, in a fixed order; roles not listed keep the
// toolkit's own default for the mode.
std::array<ThemeRole, kThemeRoleCount> theme_roles(const ThemePalette& palette);

// The contrast of two colours as readable text needs it: from 1 (the same
// luminance) to 21 (black on white).
double contrast_ratio(std::uint32_t a, std::uint32_t b);

// `color` made lighter or darker, keeping its hue, just enough to stand at
// `ratio` against every colour of `backgrounds` (unchanged where it already
// does; as far as black or white go where nothing reaches it).
std::uint32_t readable_on(std::uint32_t color, std::initializer_list<std::uint32_t> backgrounds, double ratio);

// The colours that text and the edges of controls are drawn in: the theme's
// own colours where they read against every fill of the theme (background,
// sidebar, surface and soft accent), otherwise moved just far enough to.
struct ThemeInks {
    std::uint32_t foreground;    // text
    std::uint32_t primary;       // accent text: links, selected tabs and rows
    std::uint32_t muted;         // secondary text, placeholders, disabled text (8:1 on the page)
    std::uint32_t danger;        // errors and destructive actions
    std::uint32_t control_edge;  // the border of an input, a check box, a button (3:1)
    std::uint32_t focus_ring;    // the keyboard focus indicator (3:1)

    friend bool operator==(const ThemeInks&, const ThemeInks&) = default;
};
ThemeInks theme_inks(const ThemePalette& palette);

// The RGB of a palette colour for text or background in light or dark mode.
std::uint32_t text_palette_rgb(PaletteColor color, bool dark, bool background);
// The same as an opaque colour.
Hsla text_palette_color(PaletteColor color, bool dark, bool background);

}  // namespace dovu
