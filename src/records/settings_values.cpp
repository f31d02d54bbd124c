/*
 * Reads and writes the stored settings values as JSON, supplies a usable value when the stored one
 * is missing or unreadable, and parses the colour shortcuts. The `read_` functions report their
 * errors; the `_or_default` functions are built on them and swallow those errors, so their callers
 * get a value in every case. `parse_color_shortcut` is separate: it works on plain text and
 * reports failures in translated words.
 */
#include "records/settings_values.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace dovu {

Preferences default_preferences() { return Preferences{}; }

// ---- JSON forms ---------------------------------------------------------------------

std::string write_window_size(const WindowSize& value) { return json::to_json_string(value); }
std::string write_panel_widths(const PanelWidths& value) { return json::to_json_string(value); }
std::string write_host_network(const HostNetwork& value) { return json::to_json_string(value); }
std::string write_preferences(const Preferences& value) { return json::to_json_string(value); }

Result<WindowSize> read_window_size(std::string_view text) { return json::from_json_text<WindowSize>(text); }
Result<PanelWidths> read_panel_widths(std::string_view text) { return json::from_json_text<PanelWidths>(text); }
Result<HostNetwork> read_host_network(std::string_view text) { return json::from_json_text<HostNetwork>(text); }
Result<Preferences> read_preferences(std::string_view text) { return json::from_json_text<Preferences>(text); }

// ---- Fallbacks of the callers ---------------------------------------------------

WindowSize window_size_or_default(const std::optional<std::string>& stored) {
    if (!stored) return kDefaultWindowSize;
    auto size = read_window_size(*stored);
    if (!size) return kDefaultWindowSize;
    // The finite test is needed because a NaN compares false with zero and would pass the other
    // two. One bad side discards both, so -5 by 900 gives the full default size and is not raised
    // to the minimum.
    if (!std::isfinite(size->width) || !std::isfinite(size->height) || size->width <= 0.0f ||
        size->height <= 0.0f) {
        return kDefaultWindowSize;
    }
    // Each side is raised on its own: a stored 500 by 900 becomes 680 by 900.
    return WindowSize{std::max(size->width, kMinimumWindowSize.width),
                      std::max(size->height, kMinimumWindowSize.height)};
}

PanelWidths panel_widths_or_default(const std::optional<std::string>& stored) {
    if (!stored) return PanelWidths{};
    auto widths = read_panel_widths(*stored);
    // A reader failure discards the whole record, so one bad member loses the other widths too.
    return widths ? *widths : PanelWidths{};
}

HostNetwork host_network_or_default(const std::optional<std::string>& stored) {
    if (!stored) return HostNetwork{};
    auto network = read_host_network(*stored);
    return network ? *network : HostNetwork{};
}

// ---- "appearance" -------------------------------------------------------------------

bool appearance_is_dark(const std::optional<std::string>& stored) { return stored && *stored == "black"; }

std::string_view appearance_word(bool dark) { return dark ? "black" : "white"; }

// ---- Colour shortcuts -----------------------------------------------------------------

Result<std::optional<KeyCombination>> parse_color_shortcut(std::string_view text) {
    // Success holding none, which callers can tell apart from a failure.
    if (text.empty()) return std::optional<KeyCombination>{};
    auto format_error = [] { return fail(std::string(translate("theme.enter_a_shortcut_in_a_format_like_secondary"))); };

    std::vector<std::string_view> pieces;
    size_t start = 0;
    // Cuts at each dash and keeps empty pieces, so "ctrl--f" and "ctrl-alt-" still yield three
    // pieces and are refused by the checks on the pieces below.
    while (true) {
        size_t dash = text.find('-', start);
        if (dash == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, dash - start));
        start = dash + 1;
    }
    // Two modifiers and a key are the least that can pass, so "ctrl-f" gets the format message and
    // not the one about distinct modifiers.
    if (pieces.size() < 3) return format_error();

    KeyCombination combination;
    // Takes every piece but the last. Modifiers may come in any order, and a repeated one just
    // sets its flag again.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        std::string_view piece = pieces[i];
        if (piece == "ctrl" || piece == "secondary") {
            combination.control = true;
        } else if (piece == "alt") {
            combination.alt = true;
        } else if (piece == "shift") {
            combination.shift = true;
        } else if (piece == "cmd") {
            combination.platform = true;
        } else {
            return format_error();
        }
    }
    std::string_view last = pieces.back();
    // The size is in bytes, so a non-ASCII letter in UTF-8 is refused here along with an empty or
    // longer piece.
    if (last.size() != 1) return format_error();
    const char key = last[0];
    const bool letter = (key >= 'a' && key <= 'z') || (key >= 'A' && key <= 'Z');
    const bool digit = key >= '0' && key <= '9';
    if (!letter && !digit) return format_error();
    combination.key = key;

    // Counts flags, not pieces: "ctrl-secondary-f" has three pieces but sets only `control`,
    // giving 1 and the failure below, while "secondary-alt-f" gives 2 and passes.
    const int distinct = int(combination.control) + int(combination.alt) + int(combination.shift) +
                         int(combination.platform);
    if (distinct < 2) {
        return fail(std::string(translate("theme.choose_two_distinct_modifier_keys_for_the_shortcut")));
    }
    return std::optional<KeyCombination>(combination);
}

}  // namespace dovu
