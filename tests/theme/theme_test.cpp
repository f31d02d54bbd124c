// Theme colours: built-in modes, the user's overrides, the widget roles they
// fill and the text palette.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "theme/theme.hpp"

namespace dovu {
namespace {

// Indexes the roles by key as pairs of colour and opacity, so that two palettes can be compared
// role by role. A key listed twice fails the calling test, since emplace would keep the first
// entry and drop the second unnoticed.
std::map<std::string, std::pair<std::uint32_t, float>> role_map(const ThemePalette& palette) {
    std::map<std::string, std::pair<std::uint32_t, float>> out;
    for (const ThemeRole& role : theme_roles(palette)) {
        EXPECT_TRUE(out.emplace(std::string(role.key), std::make_pair(role.rgb, role.opacity)).second)
            << "role listed twice: " << role.key;
    }
    return out;
}

TEST(Theme, BuiltInColoursWithoutPreferences) {
    const ThemePalette light = theme_palette(false, nullptr);
    EXPECT_EQ(light.background, 0xf1f3fau);
    EXPECT_EQ(light.primary, 0x3760bfu);
    EXPECT_EQ(light, builtin_theme_palette(false));
    const ThemePalette dark = theme_palette(true, nullptr);
    EXPECT_EQ(dark.background, 0x151e2au);
    EXPECT_EQ(dark.danger, 0xff8da2u);
    // Default preferences override nothing, so they must give the same palettes as a null pointer.
    const Preferences defaults = default_preferences();
    EXPECT_EQ(theme_palette(false, &defaults), light);
    EXPECT_EQ(theme_palette(true, &defaults), dark);
}

TEST(Theme, PrimaryOverrideTurnsOnlyThePrimaryRolesRed) {
    Preferences prefs = default_preferences();
    // The white colours belong to light mode and the black ones to dark mode.
    prefs.white.primary = 0xff0000;
    const auto plain = role_map(theme_palette(false, nullptr));
    const auto red = role_map(theme_palette(false, &prefs));
    // role_map has already reported repeated keys, so an equal count means that every role has an
    // entry of its own.
    ASSERT_EQ(plain.size(), kThemeRoleCount);
    // Roles that take the primary colour, with their opacity. Hover and active have no colour of
    // their own: they are the same red at 0.85 and 0.75. A new role filled from primary has to be
    // added here, or the loop below expects it unchanged.
    const std::map<std::string, float> primary_roles = {
        {"primary.background", 1.0f}, {"ring", 1.0f}, {"link", 1.0f}, {"caret", 1.0f},
        {"accent.foreground", 1.0f}, {"sidebar.accent.foreground", 1.0f},
        {"primary.hover.background", 0.85f}, {"primary.active.background", 0.75f}};
    for (const auto& [key, value] : red) {
        auto it = primary_roles.find(key);
        if (it != primary_roles.end()) {
            EXPECT_EQ(value.first, 0xff0000u) << key;
            EXPECT_FLOAT_EQ(value.second, it->second) << key;
        } else {
            EXPECT_EQ(value, plain.at(key)) << key;
        }
    }
    // The same override in dark mode's slot has no effect in light mode, and
    // the light one none in dark mode.
    Preferences dark_only = default_preferences();
    dark_only.black.primary = 0xff0000;
    EXPECT_EQ(theme_palette(false, &dark_only), builtin_theme_palette(false));
    EXPECT_EQ(theme_palette(true, &prefs), builtin_theme_palette(true));
    EXPECT_EQ(theme_palette(true, &dark_only).primary, 0xff0000u);
}

TEST(Theme, EveryOverridableColour) {
    Preferences prefs = default_preferences();
    // In order: background, foreground, primary, sidebar. All four differ, so two fields mixed up
    // would show.
    prefs.black = ThemeColors{0x010203, 0x040506, 0x070809, 0x0a0b0c};
    const ThemePalette p = theme_palette(true, &prefs);
    EXPECT_EQ(p.background, 0x010203u);
    EXPECT_EQ(p.foreground, 0x040506u);
    EXPECT_EQ(p.primary, 0x070809u);
    EXPECT_EQ(p.sidebar, 0x0a0b0cu);
    // The line colour has no override and stays the built-in one.
    EXPECT_EQ(p.line, builtin_theme_palette(true).line);
    const auto roles = role_map(p);
    // One override reaches several roles: the popover takes the page's background, and the
    // sidebar's text takes the general foreground.
    EXPECT_EQ(roles.at("popover.background").first, 0x010203u);
    EXPECT_EQ(roles.at("sidebar.foreground").first, 0x040506u);
    EXPECT_EQ(roles.at("sidebar.background").first, 0x0a0b0cu);
    EXPECT_EQ(roles.at("primary.foreground").first, 0x10212cu);
    EXPECT_FLOAT_EQ(roles.at("scrollbar.thumb.background").second, 0.55f);
    // Opacity 0 leaves the scrollbar's track invisible; only the thumb is drawn, at 0.55.
    EXPECT_FLOAT_EQ(roles.at("scrollbar.background").second, 0.0f);
}

TEST(Theme, TextPalette) {
    EXPECT_EQ(text_palette_rgb(PaletteColor::Blue, true, false), 0x8ed9ffu);
    EXPECT_EQ(text_palette_rgb(PaletteColor::Blue, false, true), 0xdde9ffu);
    EXPECT_EQ(text_palette_rgb(PaletteColor::Gray, false, false), 0x475569u);
    EXPECT_EQ(text_palette_rgb(PaletteColor::Violet, true, true), 0x382b50u);
    EXPECT_EQ(text_palette_rgb(PaletteColor::Amber, false, true), 0xf8eccbu);
    // Walks all six colours by their enum values 0 to 5; a colour added to the enum needs a higher
    // bound here.
    for (int c = 0; c < 6; ++c) {
        // The two bits of mode give the four flag combinations: 2 sets the first flag and 1 the
        // second, so mode 3 sets both.
        for (int mode = 0; mode < 4; ++mode) {
            const auto color = static_cast<PaletteColor>(c);
            const Hsla hsla = text_palette_color(color, mode & 2, mode & 1);
            EXPECT_FLOAT_EQ(hsla.a, 1.0f);
            // The floating-point colour must convert back to exactly the same 24-bit value, so
            // both functions describe one palette.
            EXPECT_EQ(hsla_to_rgb(hsla), text_palette_rgb(color, mode & 2, mode & 1));
        }
    }
}

// Hue is in degrees, the other parts run from 0 to 1. Greys have no hue of their own and are given
// hue 0 and saturation 0; 0x80 is 128, hence a lightness of 128/255.
TEST(Theme, RgbToHsl) {
    struct Case {
        std::uint32_t rgb;
        Hsla hsla;
    } cases[] = {
        {0xff0000, {0, 1, 0.5f, 1}},   {0x00ff00, {120, 1, 0.5f, 1}}, {0x0000ff, {240, 1, 0.5f, 1}},
        {0xffffff, {0, 0, 1, 1}},      {0x000000, {0, 0, 0, 1}},      {0x808080, {0, 0, 128.0f / 255, 1}},
        {0xff00ff, {300, 1, 0.5f, 1}},
    };
    for (const auto& c : cases) {
        const Hsla got = rgb_to_hsla(c.rgb);
        // The tolerance is wider than for the other two because hue runs up to 360 and a float
        // error grows with it.
        EXPECT_NEAR(got.h, c.hsla.h, 1e-3) << std::hex << c.rgb;
        EXPECT_NEAR(got.s, c.hsla.s, 1e-5) << std::hex << c.rgb;
        EXPECT_NEAR(got.l, c.hsla.l, 1e-5) << std::hex << c.rgb;
        EXPECT_EQ(hsla_to_rgb(got), c.rgb);
    }
    EXPECT_FLOAT_EQ(rgb_to_hsla(0x3760bf, 0.85f).a, 0.85f);
    // Colours with uneven channels, whose hue and lightness a float holds only nearly. Converting
    // back has to round to the nearest channel value; cutting off could come out one too low.
    for (std::uint32_t rgb : {0xf1f3fau, 0x252f51u, 0x7dd3fcu, 0x101924u, 0xa52e4cu, 0x123456u, 0xfedcbau}) {
        EXPECT_EQ(hsla_to_rgb(rgb_to_hsla(rgb)), rgb) << std::hex << rgb;
    }
}

// Text and control edges read against every fill of the theme, built in or
// overridden; a colour that already reads is kept as it is.
TEST(Theme, InksReadOnEveryFill) {
    // One set of preferences serves two cases, since each mode reads only its own colours: the
    // grey page shows in light mode, the lighter sidebar in dark mode.
    Preferences grey_page = default_preferences();
    grey_page.white.background = 0xb0b0b0;
    grey_page.black.sidebar = 0x3a4a5a;
    struct Case {
        const char* name;
        ThemePalette palette;
    } cases[] = {
        {"light", theme_palette(false, nullptr)},
        {"dark", theme_palette(true, nullptr)},
        {"light, grey page", theme_palette(false, &grey_page)},
        {"dark, lighter sidebar", theme_palette(true, &grey_page)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ThemeInks inks = theme_inks(c.palette);
        // An ink has one colour for the whole theme, so it has to read on the least favourable of
        // these four fills, not just on the page.
        for (std::uint32_t fill : {c.palette.background, c.palette.sidebar, c.palette.surface, c.palette.soft_accent}) {
            // 4.5:1 is the WCAG AA minimum for normal text; the edges below need the 3:1 it asks
            // of controls.
            for (std::uint32_t text : {inks.foreground, inks.primary, inks.muted, inks.danger})
                EXPECT_GE(contrast_ratio(text, fill), 4.5) << std::hex << text << " on " << fill;
            for (std::uint32_t edge : {inks.control_edge, inks.focus_ring})
                EXPECT_GE(contrast_ratio(edge, fill), 3.0) << std::hex << edge << " on " << fill;
        }
        // Secondary text has a stricter limit on the page itself, which is why the dark theme's
        // 7.3:1 is not enough although it is above 4.5.
        EXPECT_GE(contrast_ratio(inks.muted, c.palette.background), 8.0) << "secondary text on the page";
    }
    // The built-in pairs that read keep their colours: the light theme's
    // foreground and danger, the dark theme's text colours but the
    // secondary one (7.3:1 on the page), lightened keeping its hue.
    const ThemeInks light = theme_inks(builtin_theme_palette(false));
    EXPECT_EQ(light.foreground, 0x252f51u);
    // The focus ring keeps the built-in primary because 4.0:1 is enough for an edge. The same
    // colour used as text falls short of 4.5, so inks.primary differs from it below.
    EXPECT_EQ(light.focus_ring, 0x3760bfu);
    const ThemeInks dark = theme_inks(builtin_theme_palette(true));
    EXPECT_EQ(dark.primary, 0x7dd3fcu);
    EXPECT_EQ(dark.danger, 0xff8da2u);
    EXPECT_NE(dark.muted, 0x9badc3u);
    // Compared within a few degrees: after a change of lightness the channels are rounded to whole
    // values again, which shifts the hue slightly.
    EXPECT_NEAR(rgb_to_hsla(dark.muted).h, rgb_to_hsla(0x9badc3).h, 3.0f);
    // The light primary (4.0:1 on the soft accent) is darkened, keeping its hue.
    EXPECT_NE(light.primary, 0x3760bfu);
    EXPECT_NEAR(rgb_to_hsla(light.primary).h, rgb_to_hsla(0x3760bf).h, 2.0f);
}

TEST(Theme, ContrastRatio) {
    // The WCAG ratio is (lighter + 0.05) / (darker + 0.05) in relative luminance: white on black
    // gives 1.05 / 0.05 = 21, the largest value there is. The order of the arguments does not
    // matter, and equal colours give 1.
    EXPECT_NEAR(contrast_ratio(0x000000, 0xffffff), 21.0, 1e-9);
    EXPECT_NEAR(contrast_ratio(0xffffff, 0x000000), 21.0, 1e-9);
    EXPECT_NEAR(contrast_ratio(0x777777, 0x777777), 1.0, 1e-9);
    // The comment card of the light theme under the dark theme's text.
    EXPECT_NEAR(contrast_ratio(0xe4eef9, 0xcbd5f4), 1.25, 0.01);
    // A ratio between the two limits: enough for a control's edge, too little for text.
    EXPECT_NEAR(contrast_ratio(0x3760bf, 0xcbd5f4), 4.0, 0.01);
}

}  // namespace
}  // namespace dovu
