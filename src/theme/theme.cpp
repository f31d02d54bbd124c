/*
 * Computes the theme's colours, from palette to widget roles and readable inks. theme_palette lays
 * the user's overrides over the built-in colours; theme_roles and theme_inks each take the
 * resulting palette, the first spreading it over widget keys, the second passing colours through
 * readable_on. That function steps a colour's lightness through the HSL conversions and measures
 * every step with contrast_ratio. The coloured-text table at the end is separate and ignores the
 * user's overrides. Nothing here keeps state between calls.
 */
#include "theme/theme.hpp"

#include <algorithm>
#include <cmath>

namespace dovu {

Hsla rgb_to_hsla(std::uint32_t rgb, float alpha) {
    const float r = static_cast<float>((rgb >> 16) & 0xFF) / 255.0f;
    const float g = static_cast<float>((rgb >> 8) & 0xFF) / 255.0f;
    const float b = static_cast<float>(rgb & 0xFF) / 255.0f;
    const float max = std::max({r, g, b});
    const float min = std::min({r, g, b});
    const float l = (max + min) / 2.0f;
    Hsla out{0.0f, 0.0f, l, alpha};
    const float d = max - min;
    // Greys have no hue. Returning here also keeps the divisions below from dividing by zero.
    if (d <= 0.0f) return out;
    out.s = l > 0.5f ? d / (2.0f - max - min) : d / (max + min);
    float h;
    if (max == r) {
        // Between red and magenta the quotient is negative; adding 6 keeps the hue within one
        // turn. 0xFF0080 gives about -0.5 + 6 = 5.5, a hue near 330 degrees.
        h = (g - b) / d + (g < b ? 6.0f : 0.0f);
    } else if (max == g) {
        h = (b - r) / d + 2.0f;
    } else {
        h = (r - g) / d + 4.0f;
    }
    out.h = h * 60.0f;
    return out;
}

namespace {
float hue_channel(float p, float q, float t) {
    // The caller shifts the hue by a third of a turn at most, so one correction brings it back
    // into 0 to 1.
    if (t < 0.0f) t += 1.0f;
    if (t > 1.0f) t -= 1.0f;
    if (t < 1.0f / 6.0f) return p + (q - p) * 6.0f * t;
    if (t < 0.5f) return q;
    if (t < 2.0f / 3.0f) return p + (q - p) * (2.0f / 3.0f - t) * 6.0f;
    return p;
}
std::uint32_t to_byte(float v) {
    // Clamping first keeps a small floating-point overshoot from exceeding 255 and spilling into
    // the neighbouring channel when the bytes are joined.
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}
}  // namespace

std::uint32_t hsla_to_rgb(const Hsla& c) {
    float r, g, b;
    if (c.s <= 0.0f) {
        r = g = b = c.l;
    } else {
        // `q` is the highest channel value and `p` the lowest, and their mean is the lightness.
        // Red, green and blue read the same hue curve a third of a turn apart.
        const float q = c.l < 0.5f ? c.l * (1.0f + c.s) : c.l + c.s - c.l * c.s;
        const float p = 2.0f * c.l - q;
        const float h = c.h / 360.0f;
        r = hue_channel(p, q, h + 1.0f / 3.0f);
        g = hue_channel(p, q, h);
        b = hue_channel(p, q, h - 1.0f / 3.0f);
    }
    return (to_byte(r) << 16) | (to_byte(g) << 8) | to_byte(b);
}

ThemePalette builtin_theme_palette(bool dark) {
    if (dark) {
        return {0x151e2a, 0xe4eef9, 0x7dd3fc, 0x101924, 0x2a3d51,
                0x203b50, 0x0e151e, 0x9badc3, 0x10212c, 0xff8da2};
    }
    return {0xf1f3fa, 0x252f51, 0x3760bf, 0xd0d5e3, 0xbac4dd,
            0xcbd5f4, 0xe1e2e7, 0x54638b, 0xffffff, 0xa52e4c};
}

ThemePalette theme_palette(bool dark, const Preferences* preferences) {
    ThemePalette palette = builtin_theme_palette(dark);
    if (preferences == nullptr) return palette;
    const ThemeColors& overrides = dark ? preferences->black : preferences->white;
    // Only the colour bits count: a stored value above 0xFFFFFF keeps its
    // low 24 bits rather than spilling into an alpha channel.
    if (overrides.background) palette.background = *overrides.background & 0xFFFFFF;
    if (overrides.foreground) palette.foreground = *overrides.foreground & 0xFFFFFF;
    if (overrides.primary) palette.primary = *overrides.primary & 0xFFFFFF;
    if (overrides.sidebar) palette.sidebar = *overrides.sidebar & 0xFFFFFF;
    return palette;
}

std::array<ThemeRole, kThemeRoleCount> theme_roles(const ThemePalette& p) {
    // The entries must match kThemeRoleCount: one too many does not compile, while one too few
    // leaves a trailing role with an empty key.
    return {{
        {"background", p.background, 1.0f},
        {"popover.background", p.background, 1.0f},
        {"foreground", p.foreground, 1.0f},
        {"popover.foreground", p.foreground, 1.0f},
        {"secondary.foreground", p.foreground, 1.0f},
        {"sidebar.foreground", p.foreground, 1.0f},
        {"primary.background", p.primary, 1.0f},
        {"ring", p.primary, 1.0f},
        {"link", p.primary, 1.0f},
        {"caret", p.primary, 1.0f},
        {"accent.foreground", p.primary, 1.0f},
        {"sidebar.accent.foreground", p.primary, 1.0f},
        {"primary.hover.background", p.primary, 0.85f},
        {"primary.active.background", p.primary, 0.75f},
        {"primary.foreground", p.on_primary, 1.0f},
        {"sidebar.background", p.sidebar, 1.0f},
        {"border", p.line, 1.0f},
        {"input.border", p.line, 1.0f},
        {"sidebar.border", p.line, 1.0f},
        {"accent.background", p.soft_accent, 1.0f},
        {"selection.background", p.soft_accent, 1.0f},
        {"secondary.hover.background", p.soft_accent, 1.0f},
        {"secondary.active.background", p.soft_accent, 1.0f},
        {"sidebar.accent.background", p.soft_accent, 1.0f},
        {"muted.background", p.surface, 1.0f},
        {"secondary.background", p.surface, 1.0f},
        {"muted.foreground", p.muted, 1.0f},
        {"scrollbar.thumb.hover.background", p.muted, 1.0f},
        {"scrollbar.thumb.background", p.muted, 0.55f},
        {"scrollbar.background", 0x000000, 0.0f},
        {"danger.background", p.danger, 1.0f},
    }};
}

namespace {
double relative_luminance(std::uint32_t rgb) {
    auto channel = [](std::uint32_t v) {
        const double s = static_cast<double>(v & 0xFF) / 255.0;
        // Undoes the sRGB transfer curve, since the weights below apply to linear light. The mask
        // lets callers pass a shifted colour without clearing its higher bits.
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(rgb >> 16) + 0.7152 * channel(rgb >> 8) + 0.0722 * channel(rgb);
}

double least_contrast(std::uint32_t color, std::initializer_list<std::uint32_t> backgrounds) {
    // 21 is the largest contrast there is, so it is a neutral start for the minimum.
    double least = 21.0;
    for (std::uint32_t back : backgrounds) least = std::min(least, contrast_ratio(color, back));
    return least;
}
}  // namespace

double contrast_ratio(std::uint32_t a, std::uint32_t b) {
    double la = relative_luminance(a);
    double lb = relative_luminance(b);
    // The lighter colour goes on top, so argument order does not matter and the result is at least
    // 1. White and black give 1.05 / 0.05 = 21.
    if (la < lb) std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

std::uint32_t readable_on(std::uint32_t color, std::initializer_list<std::uint32_t> backgrounds, double ratio) {
    color &= 0xFFFFFF;
    // The empty case must leave here, as the mean below divides by the number of backgrounds.
    if (backgrounds.size() == 0 || least_contrast(color, backgrounds) >= ratio) return color;
    // Away from the fills: darker on light ones, lighter on dark ones.
    double mean = 0;
    for (std::uint32_t back : backgrounds) mean += relative_luminance(back);
    mean /= static_cast<double>(backgrounds.size());
    // Around a luminance of 0.18 black and white contrast almost equally, about 4.6 to 1 each;
    // above it black has more room, below it white.
    const bool darker = mean > 0.18;
    Hsla hsla = rgb_to_hsla(color);
    std::uint32_t best = color;
    // A hundred steps of 0.01 span the whole lightness range. The contrast is measured on the
    // rounded bytes, so the returned colour is the one that was tested.
    for (int step = 0; step < 100; ++step) {
        hsla.l = std::clamp(hsla.l + (darker ? -0.01f : 0.01f), 0.0f, 1.0f);
        best = hsla_to_rgb(hsla);
        if (least_contrast(best, backgrounds) >= ratio || hsla.l <= 0.0f || hsla.l >= 1.0f) break;
    }
    return best;
}

ThemeInks theme_inks(const ThemePalette& p) {
    // The backing array of this initializer list lives as long as `fills` does, so it must not
    // outlive this function.
    const auto fills = {p.background, p.sidebar, p.surface, p.soft_accent};
    // Secondary text is the smallest and thinnest (the path line, line
    // numbers, placeholders): its antialiased glyphs draw well under the
    // colour's own contrast, so on the page it stands at 8:1.
    const std::uint32_t muted = readable_on(readable_on(p.muted, {p.background}, 8.0), fills, 4.5);
    // The order follows the fields of ThemeInks. `primary` is adjusted twice from the same colour,
    // since text needs 4.5:1 but the focus ring only 3:1.
    return {
        readable_on(p.foreground, fills, 4.5), readable_on(p.primary, fills, 4.5), muted,
        readable_on(p.danger, fills, 4.5),     readable_on(p.line, fills, 3.0),    readable_on(p.primary, fills, 3.0),
    };
}

namespace {
// Per colour: light text, light background, dark text, dark background.
constexpr std::uint32_t kTextPalette[6][4] = {
    {0x475569, 0xe1e7f0, 0xcbd5e1, 0x253243},  // Gray
    {0x9f263d, 0xf8dce4, 0xff9bae, 0x4b2634},  // Red
    {0x815115, 0xf8eccb, 0xffd889, 0x493a22},  // Amber
    {0x286447, 0xdbeee4, 0x8be6ac, 0x243e35},  // Green
    {0x2156a4, 0xdde9ff, 0x8ed9ff, 0x233d55},  // Blue
    {0x6a3bab, 0xece0fa, 0xd5b3ff, 0x382b50},  // Violet
};
}  // namespace

std::uint32_t text_palette_rgb(PaletteColor color, bool dark, bool background) {
    const auto index = static_cast<std::size_t>(color);
    // An out-of-range value yields the light-mode Gray text colour, whatever `dark` and
    // `background` say.
    if (index >= 6) return kTextPalette[0][0];
    // The mode picks a pair of columns and `background` the second of the pair: Blue, dark,
    // background reads column 3, 0x233d55.
    return kTextPalette[index][(dark ? 2 : 0) + (background ? 1 : 0)];
}

Hsla text_palette_color(PaletteColor color, bool dark, bool background) {
    return rgb_to_hsla(text_palette_rgb(color, dark, background), 1.0f);
}

}  // namespace dovu
