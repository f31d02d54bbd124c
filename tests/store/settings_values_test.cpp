// Settings values: their stored byte forms, what reading them accepts and
// refuses, the callers' fallbacks, "appearance", and the colour shortcuts.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "i18n/i18n.hpp"
#include "records/settings_values.hpp"

namespace dovu {
namespace {

// Expected text for untouched preferences, used both as output of the writer and as input to the
// reader. An unset language leaves its key out, while unset colours are written as null.
const char* kDefaultPreferencesJson =
    "{\"line_numbers\":true,\"foreground_shortcut\":\"secondary-alt-f\",\"background_shortcut\":\"secondary-alt-b\","
    "\"white\":{\"background\":null,\"foreground\":null,\"primary\":null,\"sidebar\":null},"
    "\"black\":{\"background\":null,\"foreground\":null,\"primary\":null,\"sidebar\":null}}";

// Compares whole strings, so key order, spacing and number format are all part of the stored form.
// Changing any of them changes what is written to existing databases.
TEST(SettingsValues, WrittenForms) {
    EXPECT_EQ(write_window_size({1060.0f, 720.0f}), "{\"width\":1060.0,\"height\":720.0}");
    // JSON has no NaN, so it is written as null; whole floats keep their ".0".
    EXPECT_EQ(write_window_size({800.5f, std::numeric_limits<float>::quiet_NaN()}), "{\"width\":800.5,\"height\":null}");
    EXPECT_EQ(write_panel_widths({260.0f, std::nullopt, PanelSide::Left}),
              "{\"left\":260.0,\"right\":null,\"last_resized\":\"Left\"}");
    EXPECT_EQ(write_panel_widths({std::numeric_limits<float>::quiet_NaN(), 300.25f, PanelSide::Right}),
              "{\"left\":null,\"right\":300.25,\"last_resized\":\"Right\"}");
    EXPECT_EQ(write_panel_widths({}), "{\"left\":null,\"right\":null,\"last_resized\":null}");
    // The default port is written out even though nobody set it, because the reader requires that
    // field.
    EXPECT_EQ(write_host_network({}), "{\"address\":null,\"port\":40751}");
    EXPECT_EQ(write_host_network({std::string("192.168.0.2"), 8080}), "{\"address\":\"192.168.0.2\",\"port\":8080}");
    EXPECT_EQ(write_preferences(default_preferences()), kDefaultPreferencesJson);

    // A chosen language adds its key between line_numbers and foreground_shortcut; the other
    // fields stay as in the default text.
    Preferences english = default_preferences();
    english.language = Language::English;
    EXPECT_EQ(write_preferences(english),
              "{\"line_numbers\":true,\"language\":\"en\",\"foreground_shortcut\":\"secondary-alt-f\","
              "\"background_shortcut\":\"secondary-alt-b\","
              "\"white\":{\"background\":null,\"foreground\":null,\"primary\":null,\"sidebar\":null},"
              "\"black\":{\"background\":null,\"foreground\":null,\"primary\":null,\"sidebar\":null}}");
    // Colours are stored as decimal integers: 0xff0000 becomes 16711680 and 0x101924 becomes
    // 1055012. An empty shortcut is kept as "", so it does not turn back into the default when
    // read.
    Preferences custom = default_preferences();
    custom.line_numbers = false;
    custom.language = Language::Korean;
    custom.foreground_shortcut = "";
    custom.white.primary = 0xff0000;
    custom.black.sidebar = 0x101924;
    EXPECT_EQ(write_preferences(custom),
              "{\"line_numbers\":false,\"language\":\"ko\",\"foreground_shortcut\":\"\","
              "\"background_shortcut\":\"secondary-alt-b\","
              "\"white\":{\"background\":null,\"foreground\":null,\"primary\":16711680,\"sidebar\":null},"
              "\"black\":{\"background\":null,\"foreground\":null,\"primary\":null,\"sidebar\":1055012}}");
    auto back = read_preferences(write_preferences(custom));
    ASSERT_TRUE(back) << back.error().one_line();
    EXPECT_EQ(*back, custom);
}

TEST(SettingsValues, Defaults) {
    const Preferences p = default_preferences();
    EXPECT_TRUE(p.line_numbers);
    EXPECT_EQ(p.language, std::nullopt);
    EXPECT_EQ(p.foreground_shortcut, "secondary-alt-f");
    EXPECT_EQ(p.background_shortcut, "secondary-alt-b");
    EXPECT_EQ(p.white, ThemeColors{});
    EXPECT_EQ(p.black, ThemeColors{});
    EXPECT_EQ(HostNetwork{}.port, 40751);
}

// Fields may come in any order, unknown ones are skipped whatever they contain, and whole numbers
// are accepted as floats. An array is read by position, width first.
TEST(SettingsValues, ReadingWindowSize) {
    auto swapped = read_window_size("{\"height\":720.0,\"width\":1060.0}");
    ASSERT_TRUE(swapped);
    EXPECT_EQ(*swapped, (WindowSize{1060.0f, 720.0f}));
    auto extra = read_window_size("{\"width\":900,\"other\":[1,{\"x\":null}],\"height\":500.5}");
    ASSERT_TRUE(extra) << extra.error().one_line();
    EXPECT_EQ(*extra, (WindowSize{900.0f, 500.5f}));
    auto array = read_window_size("[700, 450]");
    ASSERT_TRUE(array);
    EXPECT_EQ(*array, (WindowSize{700.0f, 450.0f}));

    // The column tells how far the parser had got. A missing field is noticed only at the closing
    // brace, column 16 in the first case, while a wrong type is reported at the end of the value
    // itself, such as column 13 for the null.
    struct Failure {
        const char* text;
        const char* message;
    } failures[] = {
        {"{\"width\":1060.0}", "missing field `height` at line 1 column 16"},
        {"[1060.0]", "invalid length 1, expected struct WindowSize with 2 elements at line 1 column 8"},
        {"{\"width\":null,\"height\":1}", "invalid type: null, expected f32 at line 1 column 13"},
        {"\"big\"", "invalid type: string \"big\", expected struct WindowSize at line 1 column 5"},
    };
    for (const auto& f : failures) {
        auto r = read_window_size(f.text);
        ASSERT_FALSE(r) << f.text;
        EXPECT_EQ(r.error().one_line(), f.message) << f.text;
    }
}

TEST(SettingsValues, WindowSizeFallbacks) {
    // The fallback has two steps. Text that is absent or unreadable, or a side that is zero,
    // negative or too large for a float (1e39), discards the whole size, so the good height of 500
    // is lost too. A usable size is then raised side by side to at least 680 by 440: 1500.5 by 300
    // keeps its width and becomes 1500.5 by 440.
    struct Case {
        std::optional<std::string> stored;
        WindowSize expected;
    } cases[] = {
        {std::nullopt, {1060, 720}},
        {"{\"width\":1060.0}", {1060, 720}},
        {"not json", {1060, 720}},
        {"{\"width\":0,\"height\":500}", {1060, 720}},
        {"{\"width\":-5,\"height\":500}", {1060, 720}},
        {"{\"width\":1e39,\"height\":500}", {1060, 720}},
        {"{\"width\":100,\"height\":100}", {680, 440}},
        {"{\"width\":1500.5,\"height\":300}", {1500.5f, 440}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_size_or_default(c.stored), c.expected) << c.stored.value_or("<none>");
    }
}

TEST(SettingsValues, ReadingPanelWidths) {
    // Every field is optional here, so an empty object and a short array both succeed, unlike the
    // window size, where one element is too few. The side may also be written as an object with
    // the variant as key and null as value.
    struct Case {
        const char* text;
        PanelWidths expected;
    } cases[] = {
        {"{}", {}},
        {"[120]", {120.0f, std::nullopt, std::nullopt}},
        {"{\"last_resized\":{\"Right\":null}}", {std::nullopt, std::nullopt, PanelSide::Right}},
        {"{\"left\":null,\"right\":310.5,\"last_resized\":\"Left\"}", {std::nullopt, 310.5f, PanelSide::Left}},
    };
    for (const auto& c : cases) {
        auto r = read_panel_widths(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().one_line();
        EXPECT_EQ(*r, c.expected) << c.text;
    }
    // A NaN width is stored as null and reads back as none.
    auto nan = read_panel_widths(write_panel_widths({std::numeric_limits<float>::quiet_NaN(), 5.0f, std::nullopt}));
    ASSERT_TRUE(nan);
    EXPECT_EQ(nan->left, std::nullopt);
    // Variant names are case-sensitive, so "left" is refused where "Left" is accepted.
    EXPECT_FALSE(read_panel_widths("{\"last_resized\":\"left\"}"));
    EXPECT_EQ(panel_widths_or_default(std::string("{\"left\":\"wide\"}")), PanelWidths{});
}

TEST(SettingsValues, ReadingHostNetwork) {
    // The address may be left out and reads as none, but a missing port is an error.
    auto only_port = read_host_network("{\"port\":5000}");
    ASSERT_TRUE(only_port);
    EXPECT_EQ(*only_port, (HostNetwork{std::nullopt, 5000}));
    // 70000 does not fit in 16 bits, whose largest value is 65535, so it is refused instead of
    // being wrapped round.
    struct Failure {
        const char* text;
        const char* message;
    } failures[] = {
        {"{\"address\":\"10.0.0.1\"}", "missing field `port` at line 1 column 22"},
        {"{\"address\":null,\"port\":70000}", "invalid value: integer `70000`, expected u16 at line 1 column 28"},
        {"[null]", "invalid length 1, expected struct HostNetwork with 2 elements at line 1 column 6"},
    };
    for (const auto& f : failures) {
        auto r = read_host_network(f.text);
        ASSERT_FALSE(r) << f.text;
        EXPECT_EQ(r.error().one_line(), f.message) << f.text;
    }
    EXPECT_EQ(host_network_or_default(std::nullopt), (HostNetwork{std::nullopt, 40751}));
    // One bad field gives up the whole value, and the caller gets no address and the default port.
    EXPECT_EQ(host_network_or_default(std::string("{\"port\":70000}")), (HostNetwork{std::nullopt, 40751}));
}

TEST(SettingsValues, ReadingPreferences) {
    // Missing fields take their default values, so all four texts give equal preferences. A null
    // language means the same as an absent one.
    for (const char* text : {"{}", "{\"language\":null}", "[]", kDefaultPreferencesJson}) {
        auto r = read_preferences(text);
        ASSERT_TRUE(r) << text << ": " << r.error().one_line();
        EXPECT_EQ(*r, default_preferences()) << text;
    }
    // Defaults also apply inside a nested theme: naming only primary leaves its three sibling
    // colours unset.
    auto white_primary = read_preferences("{\"white\":{\"primary\":255}}");
    ASSERT_TRUE(white_primary);
    Preferences expected = default_preferences();
    expected.white.primary = 255;
    EXPECT_EQ(*white_primary, expected);

    // An unknown field is ignored, so text with extra keys still loads.
    auto korean = read_preferences("{\"language\":\"ko\",\"line_numbers\":false,\"future\":1}");
    ASSERT_TRUE(korean);
    EXPECT_EQ(korean->language, Language::Korean);
    EXPECT_FALSE(korean->line_numbers);

    // An unknown language fails the whole read instead of falling back to no language. Codes are
    // matched exactly, so "Ko" fails as well.
    auto unknown = read_preferences("{\"language\":\"fr\"}");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().one_line(), "unknown variant `fr`, expected `ko` or `en` at line 1 column 16");
    EXPECT_FALSE(read_preferences("{\"language\":\"Ko\"}"));
    EXPECT_FALSE(read_preferences("{\"white\":{\"primary\":-1}}"));
}

TEST(SettingsValues, Appearance) {
    EXPECT_TRUE(appearance_is_dark(std::string("black")));
    // Only the exact word "black" means dark. Case, surrounding spaces, other words and an absent
    // value all give light, with no error.
    for (const char* other : {"Black", "black ", " black", "white", "dark", ""}) {
        EXPECT_FALSE(appearance_is_dark(std::string(other))) << other;
    }
    EXPECT_FALSE(appearance_is_dark(std::nullopt));
    EXPECT_EQ(appearance_word(true), "black");
    EXPECT_EQ(appearance_word(false), "white");
}

TEST(ColorShortcut, Grammar) {
    // Expected errors come from the translation table, so the cases below follow its wording. The
    // check on format also requires English to be the language in use here.
    const std::string format = std::string(translate("theme.enter_a_shortcut_in_a_format_like_secondary"));
    const std::string distinct = std::string(translate("theme.choose_two_distinct_modifier_keys_for_the_shortcut"));
    EXPECT_EQ(format, "Enter a shortcut in a format like secondary-alt-f.");
    // A valid text is at least two different lowercase modifiers and then one key, joined by
    // hyphens; three modifiers also pass. Secondary and ctrl count as the same modifier, so naming
    // both gets the distinct-keys message, as a plain repeat does. Too few modifiers, an empty
    // part, an unknown modifier or a key that is not a single ASCII letter or digit gets the
    // format message. The accented letter fails because it takes two bytes in UTF-8.
    struct Case {
        const char* text;
        std::string error;  // empty: valid
    } cases[] = {
        {"secondary-alt-f", ""},
        {"ctrl-alt-f", ""},
        {"ctrl-alt-F", ""},
        {"cmd-shift-7", ""},
        {"ctrl-alt-shift-z", ""},
        {"secondary-ctrl-f", distinct},
        {"ctrl-ctrl-f", distinct},
        {"alt-alt-1", distinct},
        {"alt-f", format},
        {"ctrl-alt-", format},
        {"ctrl--f", format},
        {"-ctrl-alt-f", format},
        {"Ctrl-alt-f", format},
        {"ctrl-alt-ff", format},
        {"ctrl-alt-\xc3\xa9", format},
        {"ctrl-alt-F1", format},
        {"ctrl-meta-f", format},
        {"ctrl-alt--", format},
    };
    for (const auto& c : cases) {
        auto r = parse_color_shortcut(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.text << ": " << r.error().one_line();
            EXPECT_TRUE(r->has_value()) << c.text;
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().one_line(), c.error) << c.text;
        }
    }
    // Empty text is a success without a combination, meaning no shortcut is set, so callers must
    // check the inner optional before using it.
    auto none = parse_color_shortcut("");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    auto combo = parse_color_shortcut("secondary-alt-f");
    ASSERT_TRUE(combo && *combo);
    // Secondary and alt fill the first two flags; the cmd and shift case below fills the other
    // two. The key keeps its case, so 'K' is not folded to 'k'.
    EXPECT_EQ(**combo, (KeyCombination{true, true, false, false, 'f'}));
    auto platform = parse_color_shortcut("cmd-shift-K");
    ASSERT_TRUE(platform && *platform);
    EXPECT_EQ(**platform, (KeyCombination{false, false, true, true, 'K'}));
}

}  // namespace
}  // namespace dovu
