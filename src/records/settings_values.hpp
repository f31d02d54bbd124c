#pragma once
// The values kept in the settings table: the window size, the side panel
// widths, the hosting address and port, the editor preferences (with their
// colour overrides) and the "appearance" word, with their defaults and their
// JSON forms. Also the grammar of the two colour shortcuts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "i18n/i18n.hpp"
#include "json/json.hpp"

namespace dovu {

// Settings keys.
inline constexpr std::string_view kAppearanceKey = "appearance";
inline constexpr std::string_view kEditorPreferencesKey = "editor-preferences";
inline constexpr std::string_view kWindowSizeKey = "window-size";
inline constexpr std::string_view kPanelWidthsKey = "panel-widths";
inline constexpr std::string_view kHostNetworkKey = "host-network";
inline constexpr std::string_view kInstalledPluginsKey = "installed-plugins";

// ---- "window-size" -----------------------------------------------------------

struct WindowSize {
    float width = 1060.0f;
    float height = 720.0f;

    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

inline constexpr WindowSize kDefaultWindowSize{1060.0f, 720.0f};
inline constexpr WindowSize kMinimumWindowSize{680.0f, 440.0f};

// ---- "panel-widths" --------------------------------------------------------------

enum class PanelSide : std::uint8_t { Left, Right };

struct PanelWidths {
    std::optional<float> left;
    std::optional<float> right;
    std::optional<PanelSide> last_resized;

    friend bool operator==(const PanelWidths&, const PanelWidths&) = default;
};

// ---- "host-network" ----------------------------------------------------------------

inline constexpr std::uint16_t kDefaultHostPort = 40751;

struct HostNetwork {
    std::optional<std::string> address;
    std::uint16_t port = kDefaultHostPort;

    friend bool operator==(const HostNetwork&, const HostNetwork&) = default;
};

// ---- "editor-preferences" --------------------------------------------------------

// Colour overrides of one theme mode, each 0xRRGGBB; none keeps the built-in
// colour.
struct ThemeColors {
    std::optional<std::uint32_t> background;
    std::optional<std::uint32_t> foreground;
    std::optional<std::uint32_t> primary;
    std::optional<std::uint32_t> sidebar;

    friend bool operator==(const ThemeColors&, const ThemeColors&) = default;
};

inline constexpr std::string_view kDefaultForegroundShortcut = "secondary-alt-f";
inline constexpr std::string_view kDefaultBackgroundShortcut = "secondary-alt-b";

struct Preferences {
    bool line_numbers = true;
    std::optional<Language> language;  // none: follow the system language
    std::string foreground_shortcut{kDefaultForegroundShortcut};
    std::string background_shortcut{kDefaultBackgroundShortcut};
    ThemeColors white;  // light mode overrides
    ThemeColors black;  // dark mode overrides

    friend bool operator==(const Preferences&, const Preferences&) = default;
};

Preferences default_preferences();

// ---- JSON forms (compact, fields in declaration order) ------------------------

// The language as stored: "ko" or "en".
inline auto describe_json(json::Tag<Language>) {
    return json::unit_enum<Language>("Language", {"ko", "en"});
}

inline auto describe_json(json::Tag<PanelSide>) {
    return json::unit_enum<PanelSide>("PanelSide", {"Left", "Right"});
}

inline auto describe_json(json::Tag<WindowSize>) {
    using namespace json;
    return record<WindowSize>("WindowSize", field("width", &WindowSize::width), field("height", &WindowSize::height));
}

// Every field has a default: a missing member, or a missing trailing element
// of the array form, reads as none.
inline auto describe_json(json::Tag<PanelWidths>) {
    using namespace json;
    return record<PanelWidths>("PanelWidths", field("left", &PanelWidths::left).or_default(),
                               field("right", &PanelWidths::right).or_default(),
                               field("last_resized", &PanelWidths::last_resized).or_default());
}

// `address` reads as none when its member is missing, but the array form must
// give it.
inline auto describe_json(json::Tag<HostNetwork>) {
    using namespace json;
    return record<HostNetwork>("HostNetwork", field("address", &HostNetwork::address),
                               field("port", &HostNetwork::port));
}

inline auto describe_json(json::Tag<ThemeColors>) {
    using namespace json;
    return record<ThemeColors>("ThemeColors", field("background", &ThemeColors::background).or_default(),
                               field("foreground", &ThemeColors::foreground).or_default(),
                               field("primary", &ThemeColors::primary).or_default(),
                               field("sidebar", &ThemeColors::sidebar).or_default());
}

// Every field defaults to the default preferences; `language` is left out
// when none.
inline auto describe_json(json::Tag<Preferences>) {
    using namespace json;
    return record<Preferences>(
        "Preferences", field("line_numbers", &Preferences::line_numbers).default_value(true),
        field("language", &Preferences::language).or_default().omit_when_none(),
        field("foreground_shortcut", &Preferences::foreground_shortcut).default_value(kDefaultForegroundShortcut),
        field("background_shortcut", &Preferences::background_shortcut).default_value(kDefaultBackgroundShortcut),
        field("white", &Preferences::white).or_default(), field("black", &Preferences::black).or_default());
}

std::string write_window_size(const WindowSize& value);
std::string write_panel_widths(const PanelWidths& value);
std::string write_host_network(const HostNetwork& value);
std::string write_preferences(const Preferences& value);

// Readers over stored text; the error text is the JSON reader's message with
// its position.
Result<WindowSize> read_window_size(std::string_view text);
Result<PanelWidths> read_panel_widths(std::string_view text);
Result<HostNetwork> read_host_network(std::string_view text);
Result<Preferences> read_preferences(std::string_view text);

// What the callers make of a stored value (missing or unreadable included):
// the window size, defaulted when not finite or not above zero and raised to
// the minimum; the panel widths, all none; the hosting address and port,
// address none and port 40751.
WindowSize window_size_or_default(const std::optional<std::string>& stored);
PanelWidths panel_widths_or_default(const std::optional<std::string>& stored);
HostNetwork host_network_or_default(const std::optional<std::string>& stored);

// ---- "appearance" --------------------------------------------------------------

// Exactly "black" is the dark mode; any other text, and none, the light mode.
bool appearance_is_dark(const std::optional<std::string>& stored);
// "black" or "white".
std::string_view appearance_word(bool dark);

// ---- Colour shortcuts ------------------------------------------------------------

// A key combination: distinct modifiers and one ASCII letter or digit.
// "secondary" is the platform's main command modifier (Ctrl here), so it is
// the same modifier as "ctrl"; "cmd" is the platform (Super/Meta) key.
struct KeyCombination {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool platform = false;
    char key = 0;  // as written: an ASCII letter (either case) or digit

    friend bool operator==(const KeyCombination&, const KeyCombination&) = default;
};

// An empty text is no shortcut; otherwise modifier pieces from "cmd", "alt",
// "ctrl", "shift", "secondary" joined by "-" and ending in one letter or digit,
// with at least two distinct modifiers. Fails with the translated
// "theme.enter_a_shortcut_in_a_format_like_secondary" or
// "theme.choose_two_distinct_modifier_keys_for_the_shortcut".
Result<std::optional<KeyCombination>> parse_color_shortcut(std::string_view text);

}  // namespace dovu
