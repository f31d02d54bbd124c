/*
 * Checks a keyboard-driven emoji list without opening a window: how keys, clicks and search text
 * move the selection, and what the caller is told to do about it. Two tests parse a seven-entry
 * catalogue into a local that outlives the model and then feed the model keys in a fixed order, so
 * each expectation depends on the steps before it. A key press can hand back a rerender flag, a
 * scroll request and an event, while a click or a search change returns its single outcome
 * directly. Whether a key belongs to the picker at all is decided by a static function that needs
 * no model.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "emoji/picker_model.hpp"

using namespace dovu::emoji;

namespace {
constexpr std::string_view catalogue_text =
    "# Version: 0.0\r\n# Sources: test\r\n"
    "a\tapple\tk\r\nb\tbanana\tk\r\nc\tcherry\tk\r\nd\tdate\tk\r\ne\telderberry\tk\r\nf\tfig\tk\r\ng\tgrape\tk\r\n";
using Align = EmojiScrollRequest::Align;
}  // namespace

TEST(EmojiPickerModel, NewPickerListsEverythingFirstSelected) {
    EmojiPickerModel real;
    EXPECT_EQ(real.result_count(), emoji_catalogue().size());
    EXPECT_EQ(real.selected(), 0u);
    // The row count is capped at six for the full catalogue, but shrinks with a short list: two
    // results give 2 further down.
    EXPECT_EQ(real.visible_rows(), 6u);
}

TEST(EmojiPickerModel, UpAndDownWrapAround) {
    auto catalogue = parse_emoji_catalogue(catalogue_text);
    EmojiPickerModel picker(catalogue);
    auto up = picker.handle_key("up");
    // Seven entries have the indices 0 to 6, so Up from 0 lands on 6 and the next Down returns to
    // 0.
    EXPECT_EQ(picker.selected(), 6u);
    EXPECT_TRUE(up.rerender);
    EXPECT_EQ(up.scroll, (EmojiScrollRequest{6, Align::Top}));
    auto down = picker.handle_key("down");
    EXPECT_EQ(picker.selected(), 0u);
    EXPECT_EQ(down.scroll, (EmojiScrollRequest{0, Align::Bottom}));
    picker.handle_key("down");
    EXPECT_EQ(picker.handle_key("enter").event, (EmojiPickerEvent{EmojiPickerEvent::Kind::Picked, "b"}));
    EXPECT_EQ(picker.click_row(4), (EmojiPickerEvent{EmojiPickerEvent::Kind::Picked, "e"}));
    // Row 7 is one past the last index, 6, and yields no event.
    EXPECT_EQ(picker.click_row(7), std::nullopt);
}

TEST(EmojiPickerModel, SearchResetsSelectionAndEmptyResultsDoNothing) {
    auto catalogue = parse_emoji_catalogue(catalogue_text);
    EmojiPickerModel picker(catalogue);
    picker.handle_key("down");
    picker.handle_key("down");
    // The query is trimmed and matched without regard to case. The selection, at 2 after two
    // Downs, goes back to 0, as two results have no index 2.
    EXPECT_EQ(picker.on_search_changed("  ER "), (EmojiScrollRequest{0, Align::Top}));
    EXPECT_EQ(picker.result_count(), 2u);  // cherry, elderberry
    EXPECT_EQ(picker.selected(), 0u);
    EXPECT_EQ(picker.visible_rows(), 2u);

    picker.on_search_changed("kiwi");
    EXPECT_EQ(picker.result_count(), 0u);
    auto up = picker.handle_key("up");
    EXPECT_FALSE(up.rerender);
    EXPECT_FALSE(up.scroll);
    EXPECT_FALSE(picker.handle_key("down").rerender);
    EXPECT_FALSE(picker.handle_key("enter").event);
    EXPECT_EQ(picker.handle_key("escape").event, (EmojiPickerEvent{EmojiPickerEvent::Kind::Dismissed, {}}));
}

TEST(EmojiPickerModel, InterceptsOnlyPlainKeysWhileSearching) {
    struct Case {
        EmojiPickerKeystroke key;
        bool focus, composing, expected;
    } cases[] = {
        {{"up"}, true, false, true},
        {{"enter"}, true, false, true},
        {{"escape"}, true, false, true},
        {{"down"}, true, false, true},
        {{"left"}, true, false, false},
        {{"up", false, false, true}, true, false, false},   // Shift+Up
        {{"enter", true}, true, false, false},              // Ctrl+Enter
        {{"escape", false, true}, true, false, false},      // Alt+Escape
        {{"enter", false, false, false, true}, true, false, false},
        {{"enter", false, false, false, false, true}, true, false, false},
        {{"enter"}, true, true, false},                     // composition pending
        {{"down"}, false, false, false},                    // focus elsewhere
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EmojiPickerModel::intercepts(c.key, c.focus, c.composing), c.expected) << c.key.key;
    }
}
