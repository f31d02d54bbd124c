// Colours on selected text, the gutter's cells and line numbers, comment
// markers and requests, and the jumps to lines, blocks and tags.

#include "editor/rows.hpp"
#include "editor_fixture.hpp"
#include "records/settings_values.hpp"

using namespace dovu;
using namespace dovu::editor;
using namespace dovu::editor::testing;

namespace {

// The block maker, not the highlighter's namespace of the same name.
using dovu::editor::testing::code;

// ---- Colours on selected text ---------------------------------------------------------------------

struct Colours : EditorFixture {
    // A pointer selection of [from, to) in block i: the toolbar shows, rows closed.
    void select_in(std::size_t i, std::size_t from, std::size_t to) {
        focus(i, from);
        editor->on_block_mouse_down(editor->blocks()[i].id, {static_cast<double>(from), 0}, true, false);
        input(i).select(from, to);
        editor->on_editor_mouse_up(true);
        ASSERT_EQ(editor->color_target().menu, ColorMenu::Closed);
    }
    static ColorCommand text(PaletteColor c) { return {ColorCommand::Kind::Text, c}; }
    static ColorCommand back(PaletteColor c) { return {ColorCommand::Kind::Background, c}; }
};

TEST_F(Colours, ARangeGetsTheColourAndTheToolbarStaysClosed) {
    make({para("hello world")});
    select_in(0, 3, 8);
    editor->color_toolbar().toggle_row(ColorCommand::Kind::Text);
    EXPECT_EQ(editor->color_target().menu, ColorMenu::TextRow);
    editor->color_toolbar().apply(text(PaletteColor::Red));
    EXPECT_EQ(text_of(0).colors, (ColorSpans{{{3, 8}, {PaletteColor::Red, std::nullopt}}}));
    EXPECT_EQ(editor->color_target().menu, ColorMenu::Closed);
    EXPECT_EQ(changes, 1);
    // A background keeps the text colour; a second text colour replaces the first.
    editor->color_toolbar().apply(back(PaletteColor::Blue));
    editor->color_toolbar().apply(text(PaletteColor::Green));
    EXPECT_EQ(text_of(0).colors, (ColorSpans{{{3, 8}, {PaletteColor::Green, PaletteColor::Blue}}}));
    // Default clears both.
    editor->color_toolbar().apply({ColorCommand::Kind::Clear, PaletteColor::Gray});
    EXPECT_TRUE(text_of(0).colors.empty());
}

TEST_F(Colours, TheShortcutOpensARowAndASecondShortcutReplacesTheColour) {
    make({para("hello world")});
    Preferences prefs;
    focus(0, 0);
    input(0).select(0, 5);
    ASSERT_TRUE(editor->handle_key_down(key("ctrl+alt+f"), &prefs));
    EXPECT_EQ(editor->color_target().menu, ColorMenu::TextRow);
    editor->color_toolbar().apply(text(PaletteColor::Red));
    ASSERT_TRUE(editor->handle_key_down(key("ctrl+alt+f"), &prefs));
    editor->color_toolbar().apply(text(PaletteColor::Violet));
    EXPECT_EQ(text_of(0).colors, (ColorSpans{{{0, 5}, {PaletteColor::Violet, std::nullopt}}}));
    ASSERT_TRUE(editor->handle_key_down(key("ctrl+alt+b"), &prefs));
    EXPECT_EQ(editor->color_target().menu, ColorMenu::BackgroundRow);
}

TEST_F(Colours, KindButtonsToggleAndSwitchRows) {
    make({para("hello")});
    editor->color_toolbar().toggle_row(ColorCommand::Kind::Text);  // hidden: nothing
    EXPECT_EQ(editor->color_target().menu, ColorMenu::Hidden);
    select_in(0, 1, 3);
    struct Step {
        ColorCommand::Kind click;
        ColorMenu after;
    };
    const std::vector<Step> steps = {{ColorCommand::Kind::Text, ColorMenu::TextRow},
                                     {ColorCommand::Kind::Background, ColorMenu::BackgroundRow},
                                     {ColorCommand::Kind::Background, ColorMenu::Closed},
                                     {ColorCommand::Kind::Background, ColorMenu::BackgroundRow},
                                     {ColorCommand::Kind::Text, ColorMenu::TextRow},
                                     {ColorCommand::Kind::Text, ColorMenu::Closed}};
    for (const Step& s : steps) {
        editor->color_toolbar().toggle_row(s.click);
        EXPECT_EQ(editor->color_target().menu, s.after);
    }
    EXPECT_EQ(color_toolbar_height(false), 38);
    EXPECT_EQ(color_toolbar_height(true), 69);
}

TEST_F(Colours, TheDocumentSelectionColoursEveryTextBlockInIt) {
    make({para("zero"), para("one one"), image("pic"), bullet("parent"), bullet("child", 1), para("four four")});
    editor->toggle_fold(editor->blocks()[3].id);  // the child is hidden
    // A drag from the middle of block 1 to the middle of block 5 (rows are
    // 10 units high, a byte is 1 unit wide), then the background shortcut.
    focus(1, 4);
    editor->on_block_mouse_down(editor->blocks()[1].id, {4, 10}, true, false);
    editor->document_selection().drag({4, 45}, true);
    editor->on_editor_mouse_up(true);
    ASSERT_TRUE(editor->selection().active);
    Preferences prefs;
    ASSERT_TRUE(editor->handle_key_down(key("ctrl+alt+b"), &prefs));
    editor->color_toolbar().apply(back(PaletteColor::Amber));
    const TextColors amber{std::nullopt, PaletteColor::Amber};
    EXPECT_TRUE(text_of(0).colors.empty());
    EXPECT_EQ(text_of(1).colors, (ColorSpans{{{4, 7}, amber}}));
    EXPECT_EQ(text_of(3).colors, (ColorSpans{{{0, 6}, amber}}));
    EXPECT_EQ(text_of(4).colors, (ColorSpans{{{0, 5}, amber}}));  // hidden, coloured too
    EXPECT_EQ(text_of(5).colors, (ColorSpans{{{0, 4}, amber}}));
}

TEST_F(Colours, AGoneTargetAndReadOnlyChangeNothing) {
    make({para("a"), para("hello")});
    select_in(1, 0, 5);
    editor->remove_block(editor->blocks()[1].id);
    changes = 0;
    editor->color_toolbar().apply(text(PaletteColor::Red));
    EXPECT_EQ(changes, 0);
    make({para("hello")});
    select_in(0, 0, 5);
    editor->set_read_only(true);
    EXPECT_EQ(editor->color_target().menu, ColorMenu::Hidden);
    editor->color_toolbar().apply(text(PaletteColor::Red));
    EXPECT_TRUE(text_of(0).colors.empty());
    EXPECT_EQ(changes, 0);
}

// ---- The gutter ----------------------------------------------------------------------------------

TEST(GutterCells, WhatEachLineShows) {
    using O = GutterCell::Overlay;
    struct Case {
        bool gutter, adding;
        std::optional<bool> marker;
        bool numbers;
        bool placeholder, clickable, number_hides;
        O overlay;
        bool dot;
    };
    const std::vector<Case> cases = {
        {false, false, std::nullopt, true, false, false, false, O::None, false},
        {false, false, std::nullopt, false, true, false, false, O::None, false},
        {true, false, std::nullopt, false, true, false, false, O::None, false},  // only marked lines get a cell
        {true, false, false, false, false, true, false, O::None, false},
        {true, true, std::nullopt, true, false, true, true, O::Plus, false},
        {true, true, true, true, false, true, true, O::Search, true},
        {true, true, false, false, false, true, false, O::None, false},
        {true, true, std::nullopt, false, false, true, false, O::Plus, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const GutterCell cell = gutter_cell(c.gutter, c.adding, c.marker, c.numbers);
        EXPECT_EQ(cell.placeholder, c.placeholder) << i;
        if (c.placeholder) continue;
        EXPECT_EQ(cell.clickable, c.clickable) << i;
        EXPECT_EQ(cell.number_hides_on_hover, c.number_hides) << i;
        EXPECT_EQ(cell.overlay, c.overlay) << i;
        EXPECT_EQ(cell.unread_dot, c.dot) << i;
        EXPECT_EQ(cell.marker, c.marker) << i;
        EXPECT_EQ(cell.width, c.numbers ? 48 : 20) << i;
    }
    EXPECT_EQ(gutter_cell_id(12), "line-number-12");
    EXPECT_EQ(gutter_width(true, false), 52);
    EXPECT_EQ(gutter_width(false, true), 24);
    EXPECT_EQ(gutter_width(false, false), 0);
}

using Gutter = EditorFixture;

TEST_F(Gutter, LineNumbersCountDocumentLines) {
    make({para("a\nb"), image("x"), para("c")});
    EXPECT_EQ(editor->absolute_line_number(0, 0), 1u);
    EXPECT_EQ(editor->absolute_line_number(0, 1), 2u);
    EXPECT_EQ(editor->absolute_line_number(1, 0), 3u);
    EXPECT_EQ(editor->absolute_line_number(2, 0), 4u);
    EXPECT_EQ(editor->absolute_line_number(9, 0), 5u);  // clamped to the block count
    const RowPlan plan = build_rows(*editor);
    ASSERT_EQ(plan.rows.size(), 3u);
    EXPECT_EQ(plan.rows[1].first_line, 3u);
    EXPECT_EQ(plan.rows[2].first_line, 4u);
}

TEST_F(Gutter, TheSameMarkersTwiceRenderOnceAndClicksAreRequests) {
    make({para("a\nb")});
    std::vector<LineCommentRequested> requests;
    Subscription sub = editor->subscribe_line_comments([&](const LineCommentRequested& r) { requests.push_back(r); });
    const int before = host.renders;
    editor->set_comment_markers(true, true, {{0, 1, true}, {0, 0, false}});
    editor->set_comment_markers(true, true, {{0, 0, false}, {0, 1, true}});
    EXPECT_EQ(host.renders, before + 1);
    EXPECT_EQ(editor->comment_gutter().marker(0, 1), std::optional<bool>(true));
    EXPECT_EQ(editor->comment_gutter().marker(0, 0), std::optional<bool>(false));
    EXPECT_EQ(editor->comment_gutter().marker(1, 0), std::nullopt);
    editor->set_comment_markers(true, true, {{0, 0, true}, {0, 1, true}});  // read flag changed
    EXPECT_EQ(host.renders, before + 2);
    editor->comment_gutter().request_comment(0, 1);
    EXPECT_EQ(requests, (std::vector<LineCommentRequested>{{0, 1}}));
    sub.reset();
    editor->comment_gutter().request_comment(0, 0);
    EXPECT_EQ(requests.size(), 1u);
}

// Where markers repeat a line, the one given last counts, however many
// lines there are (a sort that does not keep the given order of equal lines
// lets an earlier one win once the list is long).
TEST(CommentGutterMarkers, TheLastMarkerGivenForALineCounts) {
    for (const std::size_t lines : {std::size_t{3}, std::size_t{40}, std::size_t{300}}) {
        SCOPED_TRACE(lines);
        std::vector<CommentMarker> markers;
        // Every line three times, the lines in a scattered order: read,
        // unread, and last read again for the even lines, unread for the odd.
        for (int round = 0; round < 3; ++round) {
            for (std::size_t k = 0; k < lines; ++k) {
                const std::uint64_t line = (k * 7) % lines;
                const bool unread = round == 1 || (round == 2 && line % 2 == 1);
                markers.push_back({line / 4, line % 4, unread});
            }
        }
        CommentGutter gutter;
        ASSERT_TRUE(gutter.set(true, true, markers));
        for (std::uint64_t line = 0; line < lines; ++line)
            ASSERT_EQ(gutter.marker(line / 4, line % 4), std::optional<bool>(line % 2 == 1)) << "line " << line;
        EXPECT_FALSE(gutter.set(true, true, markers)) << "the same markers again are no change";
    }
}

TEST_F(Gutter, SelectBlockLine) {
    make({para("zero"), para("a\nbb\nccc"), image("x")});
    host.height = 5;
    editor->jumps().select_block_line(1, 3);  // two newlines only: nothing
    EXPECT_EQ(editor->focused_block_index(), std::nullopt);
    editor->jumps().select_block_line(1, 2);
    EXPECT_EQ(caret_block(), 1u);
    EXPECT_EQ(caret_offset(), 5u);
    EXPECT_DOUBLE_EQ(host.scroll, 10);  // the block's row at the top
    editor->jumps().select_block_line(7, 0);  // no such block
    EXPECT_EQ(caret_block(), 1u);
}

TEST_F(Gutter, JumpsUnfoldCollapsedItemsAndDropThePalette) {
    make({toggle("t"), bullet("hidden #x", 1), para("p")});
    editor->slash_palette().enable();
    editor->toggle_fold(editor->blocks()[0].id);
    ASSERT_EQ(editor->visible_row_of_block(1), std::nullopt);
    focus(2, 0);
    editor->slash_palette().open(2, 0);
    editor->jumps().select_block_line(1, 0);
    EXPECT_EQ(editor->palette(), nullptr);
    EXPECT_FALSE(editor->is_collapsed(editor->blocks()[0].id));
    EXPECT_EQ(caret_block(), 1u);

    editor->toggle_fold(editor->blocks()[0].id);
    editor->jumps().reveal_tag("x");
    EXPECT_FALSE(editor->is_collapsed(editor->blocks()[0].id));
    EXPECT_EQ(caret_offset(), 7u);

    editor->jumps().focus_block(editor->blocks()[2].id);
    EXPECT_EQ(editor->jumps().jump_target(), editor->blocks()[2].id);
    EXPECT_EQ(caret_block(), 2u);
    editor->jumps().focus_block(99);  // no such block
    EXPECT_EQ(editor->jumps().jump_target(), editor->blocks()[2].id);
}

TEST_F(Gutter, RevealTagCyclesAndWraps) {
    make({para("#Plan and #other"), code("#plan in code"), para("x #plan"), para("(#plan)")});
    struct Stop {
        std::size_t block, offset;
    };
    const std::vector<Stop> stops = {{0, 0}, {2, 2}, {3, 1}, {0, 0}};
    for (const Stop& s : stops) {
        editor->jumps().reveal_tag("plan");
        EXPECT_EQ(caret_block(), s.block);
        EXPECT_EQ(caret_offset(), s.offset);
    }
    EXPECT_FALSE(editor->jumps().jump_target());
    // Another tag starts from the top; a tag that does not occur does nothing.
    editor->jumps().reveal_tag("other");
    EXPECT_EQ(caret_offset(), 10u);
    editor->jumps().reveal_tag("missing");
    EXPECT_EQ(caret_offset(), 10u);
    EXPECT_EQ(editor->jumps().last_revealed_tag()->tag, "other");
}

}  // namespace
