// The editor model without a window: state and views, rows, typing,
// structure edits, keys, the document selection and synced documents.

#include "editor/rows.hpp"
#include "records/settings_values.hpp"
#include "editor_fixture.hpp"

using namespace dovu;
using namespace dovu::editor;
using namespace dovu::editor::testing;

namespace {

// The block maker, not the highlighter's namespace of the same name.
using dovu::editor::testing::code;

using Editing = EditorFixture;

// ---- State and block views -------------------------------------------------------------

TEST_F(Editing, ANoteWithoutBlocksOpensAsOneEmptyParagraph) {
    // The editor itself supplies the paragraph for an empty list, and it takes the first id, 0.
    // The empty hint depends on the mode as well as on the content: read-only turns it off for the
    // same blocks.
    make({});
    ASSERT_EQ(editor->blocks().size(), 1u);
    EXPECT_EQ(kinds(), std::vector<Kind>{Kind::Paragraph});
    EXPECT_EQ(texts(), std::vector<std::string>{""});
    EXPECT_EQ(editor->blocks()[0].id, 0u);
    EXPECT_TRUE(build_rows(*editor).show_empty_hint);
    editor->set_read_only(true);
    EXPECT_FALSE(build_rows(*editor).show_empty_hint);
}

// The three blocks take ids 0, 1 and 2. After the image goes, the next new block gets 3 and not
// the freed 1. Fold state is looked up by id, so a reused id could hand one block's state to
// another.
TEST_F(Editing, IdsCountUpAndAreNeverReused) {
    make({para("a"), image("x"), para("b")});
    EXPECT_EQ(editor->blocks()[0].id, 0u);
    EXPECT_EQ(editor->blocks()[1].id, 1u);
    EXPECT_EQ(editor->blocks()[2].id, 2u);
    editor->remove_block(1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(editor->blocks().size(), 2u);  // a text block remains: nothing added
    editor->insert_paragraph_after(1);
    EXPECT_EQ(editor->blocks().back().id, 3u);
}

// The image held id 0, so the paragraph that replaces it counts on to 1.
TEST_F(Editing, RemovingTheOnlyImageLeavesOneEmptyParagraph) {
    make({image("x")});
    editor->remove_block(0);
    EXPECT_EQ(texts(), std::vector<std::string>{""});
    EXPECT_EQ(editor->blocks()[0].id, 1u);
}

TEST_F(Editing, ReadOnlyTwiceRendersOnce) {
    make({para("a")});
    // Read after make, so renders caused by building the editor don't count; only the first of the
    // two calls may add one.
    const int before = host.renders;
    editor->set_read_only(true);
    editor->set_read_only(true);
    EXPECT_EQ(host.renders, before + 1);
    EXPECT_TRUE(input(0).read_only());
}

// With indents 0, 1, 2, 0 the fold on "a" hides "b" and "c" and stops at "d", which is back at
// level 0. "d" then moves up to row 1, while its block index stays 3.
TEST_F(Editing, CollapsingHidesDeeperItemsOnly) {
    make({bullet("a"), bullet("b", 1), bullet("c", 2), para("d")});
    editor->toggle_fold(0);
    EXPECT_TRUE(editor->is_collapsed(0));
    EXPECT_EQ(editor->visible_row_of_block(0), 0u);
    EXPECT_EQ(editor->visible_row_of_block(1), std::nullopt);
    EXPECT_EQ(editor->visible_row_of_block(2), std::nullopt);
    EXPECT_EQ(editor->visible_row_of_block(3), 1u);
    EXPECT_EQ(changes, 0);  // folding is no edit
    // Inner collapsed item: expanding the outer one keeps the inner's children hidden.
    editor->toggle_fold(0);
    editor->toggle_fold(1);
    editor->toggle_fold(0);
    editor->toggle_fold(0);
    EXPECT_EQ(editor->visible_row_of_block(1), 1u);
    EXPECT_EQ(editor->visible_row_of_block(2), std::nullopt);
}

// A hidden block can't show the caret, so it moves to the collapsed item. It lands at offset 0 and
// does not keep the old offset 1.
TEST_F(Editing, CollapsingMovesTheCaretOutOfAHiddenChild) {
    make({bullet("a"), bullet("b", 1)});
    focus(1, 1);
    editor->toggle_fold(0);
    EXPECT_EQ(caret_block(), 0u);
    EXPECT_EQ(caret_offset(), 0u);
}

// A toggle with nothing to fold gets an empty paragraph one level deeper, here 4 + 1 = 5, placed
// before "p" and given the caret. Unlike folding, this counts as a change.
TEST_F(Editing, TheFoldButtonOfAChildlessToggleAddsAChild) {
    make({toggle("t", 4), para("p")});
    editor->toggle_fold(0);
    ASSERT_EQ(editor->blocks().size(), 3u);
    EXPECT_EQ(indents(), (std::vector<int>{4, 5, 0}));
    EXPECT_EQ(kinds()[1], Kind::Paragraph);
    EXPECT_EQ(caret_block(), 1u);
    EXPECT_EQ(changes, 1);

    // A child of this toggle would need indent 6, so the button adds nothing.
    make({toggle("u", 5)});
    editor->toggle_fold(0);  // indent 5: nothing
    EXPECT_EQ(editor->blocks().size(), 1u);

    // In read-only mode the same button must not add a block.
    make({toggle("t")});
    editor->set_read_only(true);
    editor->toggle_fold(0);
    EXPECT_EQ(editor->blocks().size(), 1u);
}

TEST_F(Editing, AChildAddedToAToggleWhoseChildrenWereRemovedIsVisible) {
    make({toggle("t"), para("c", 1)});
    editor->toggle_fold(0);
    ASSERT_TRUE(editor->is_collapsed(0));
    editor->apply_synced_document({toggle("t")});  // the child goes, the id stays collapsed
    ASSERT_EQ(editor->blocks().size(), 1u);
    ASSERT_TRUE(editor->is_collapsed(0));
    // The toggle is childless and still marked as collapsed. The call adds a child and has to
    // clear the mark as well, or the new paragraph and its caret would be hidden at once.
    editor->toggle_fold(0);
    EXPECT_FALSE(editor->is_collapsed(0));
    EXPECT_EQ(editor->visible_row_of_block(1), 1u);
}

// Calling it on a block that is no task is harmless and reports no change. On the checked task it
// flips the mark to unchecked.
TEST_F(Editing, ToggleTask) {
    make({para("a"), task("t", true)});
    editor->toggle_task(0);
    EXPECT_EQ(changes, 0);
    editor->toggle_task(1);
    EXPECT_EQ(text_of(1).style, TextStyle::task(false));
    EXPECT_EQ(changes, 1);
}

// ---- Rows ------------------------------------------------------------------------------------

TEST_F(Editing, NumberingFollowsLevelsAndRestarts) {
    struct Case {
        const char* name;
        std::vector<Block> blocks;
        // One entry for each visible row. 0 marks a row without a number, such as a bullet, a
        // paragraph or an image.
        std::vector<std::uint64_t> numbers;
    };
    // Each level has its own counter. In the fourth case "b" and "c" count 1, 2 below "a"; "d"
    // then continues level 0 with 2 and ends the deeper run, so "e" starts again at 1. A deeper
    // bullet leaves the level 0 count alone, but a paragraph at level 0 resets it.
    const std::vector<Case> cases = {
        {"three at level 0", {numbered("a"), numbered("b"), numbered("c")}, {1, 2, 3}},
        {"a deeper bullet between", {numbered("a"), numbered("b"), bullet("x", 1), numbered("c")}, {1, 2, 0, 3}},
        {"a paragraph between", {numbered("a"), numbered("b"), para("x"), numbered("c")}, {1, 2, 0, 1}},
        {"deeper counters restart",
         {numbered("a"), numbered("b", 1), numbered("c", 1), numbered("d"), numbered("e", 1)},
         {1, 1, 2, 2, 1}},
        {"an image restarts", {numbered("a"), image(""), numbered("b")}, {1, 0, 1}},
    };
    for (const Case& c : cases) {
        make(c.blocks);
        std::vector<std::uint64_t> got;
        for (const BlockRow& row : build_rows(*editor).rows) got.push_back(row.number);
        EXPECT_EQ(got, c.numbers) << c.name;
    }
    // Hidden children take no part; the next visible item continues the count.
    make({numbered("a"), numbered("b"), numbered("x", 1), numbered("y", 1), numbered("c")});
    // Collapsing "b" hides "x" and "y", which leaves the rows "a", "b" and "c". Block 4 is
    // therefore row 2 and carries number 3.
    editor->toggle_fold(1);
    std::vector<std::uint64_t> got;
    for (const BlockRow& row : build_rows(*editor).rows) got.push_back(row.number);
    EXPECT_EQ(got, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(editor->visible_row_of_block(4), 2u);
}

TEST_F(Editing, RowsKnowChildrenAndFirstLines) {
    make({bullet("a\nb"), bullet("c", 1), bullet("d"), image(""), para("e")});
    const RowPlan plan = build_rows(*editor);
    ASSERT_EQ(plan.rows.size(), 5u);
    EXPECT_TRUE(plan.rows[0].has_children);
    EXPECT_FALSE(plan.rows[1].has_children);
    EXPECT_FALSE(plan.rows[2].has_children);
    std::vector<std::size_t> lines;
    for (const auto& r : plan.rows) lines.push_back(r.first_line);
    EXPECT_EQ(lines, (std::vector<std::size_t>{1, 3, 4, 5, 6}));
    EXPECT_EQ(row_indent_px(7), 90);
    EXPECT_EQ(list_prefix(Kind::Numbered, 12), "12.");
    EXPECT_EQ(typography(Kind::Heading1).size, 32);
}

// ---- Typing ------------------------------------------------------------------------------------

TEST_F(Editing, MarkdownPrefixesTurnParagraphsIntoStyles) {
    struct Case {
        const char* typed;
        TextStyle style;
    };
    const std::vector<Case> cases = {
        {"- ", Kind::Bullet},       {"* ", Kind::Bullet},       {"1. ", Kind::Numbered},
        {"- [ ] ", TextStyle::task(false)}, {"- [x] ", TextStyle::task(true)}, {"> ", Kind::Quote},
        {"# ", Kind::Heading1},    {"## ", Kind::Heading2},   {"### ", Kind::Heading3},
    };
    // Each prefix arrives in a single type call, so "- [ ] " must be recognised whole as a task
    // and not stop at its leading "- ". The marks leave the text, and the removal and the new
    // style together are one change.
    for (const Case& c : cases) {
        make({para("")});
        focus(0, 0);
        input(0).type(c.typed);
        EXPECT_EQ(text_of(0).style, c.style) << c.typed;
        EXPECT_EQ(text_of(0).text, "") << c.typed;
        EXPECT_EQ(changes, 1) << c.typed;
        // The same typed into a Bullet stays text.
        make({bullet("")});
        focus(0, 0);
        input(0).type(c.typed);
        EXPECT_EQ(text_of(0).style, TextStyle(Kind::Bullet)) << c.typed;
        EXPECT_EQ(text_of(0).text, c.typed);
    }
}

// After "#" the text is "#Title" and still a paragraph. The space completes "# ", the two
// characters are taken out, and the caret goes from 2 back to 0, in front of the kept text.
TEST_F(Editing, APrefixTypedBeforeTextKeepsTheTextAndMovesTheCaretBack) {
    make({para("Title")});
    focus(0, 0);
    input(0).type("#");
    EXPECT_EQ(text_of(0).style, TextStyle(Kind::Paragraph));
    input(0).type(" ");
    EXPECT_EQ(text_of(0).style, TextStyle(Kind::Heading1));
    EXPECT_EQ(text_of(0).text, "Title");
    EXPECT_EQ(caret_block(), 0u);
    EXPECT_EQ(caret_offset(), 0u);
    EXPECT_EQ(input(0).placeholder(), "Title");
}

TEST_F(Editing, PastedLinesBecomeBlocksWithoutCarriageReturns) {
    make({para("")});
    focus(0, 0);
    // The text is cut at each line feed and the carriage returns are dropped. Every piece gets its
    // own prefix check, so "# b" becomes a heading with the text "b". The caret ends behind the
    // last piece, in block 2 at offset 1.
    input(0).type("a\r\n# b\r\nc");
    EXPECT_EQ(texts(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Paragraph, Kind::Heading1, Kind::Paragraph}));
    EXPECT_EQ(caret_block(), 2u);
    EXPECT_EQ(caret_offset(), 1u);
    // Every line is a new view.
    EXPECT_EQ(editor->blocks()[0].id, 1u);
}

TEST_F(Editing, ANewlineReachingTheInputSplitsTheBlock) {
    struct Case {
        Block block;
        std::size_t at;
        std::vector<std::string> texts;
        std::vector<TextStyle> styles;
        std::size_t caret_block;
    };
    // What follows the caret keeps the style of a list item, but the rest of a heading becomes a
    // paragraph and the rest of a checked task starts unchecked.
    const std::vector<Case> cases = {
        {bullet("abcd"), 2, {"ab", "cd"}, {Kind::Bullet, Kind::Bullet}, 1},
        {text_block(Kind::Heading1, "T"), 1, {"T", ""}, {Kind::Heading1, Kind::Paragraph}, 1},
        {task("ab", true), 2, {"ab", ""}, {TextStyle::task(true), TextStyle::task(false)}, 1},
    };
    for (const Case& c : cases) {
        make({c.block});
        focus(0, c.at);
        // type goes straight to the input and skips the key hook, so this covers a line break that
        // comes in as text and not as an Enter key.
        input(0).type("\n");
        EXPECT_EQ(texts(), c.texts);
        std::vector<TextStyle> styles;
        for (const auto& b : editor->blocks()) styles.push_back(b.block.as_text()->style);
        EXPECT_EQ(styles, c.styles);
        EXPECT_EQ(caret_block(), c.caret_block);
        EXPECT_EQ(caret_offset(), 0u);
    }
    // A block that already held a line break is not split again.
    make({para("a\nb")});
    focus(0, 3);
    // Otherwise a break made on purpose with Shift+Enter would tear the block apart at a later
    // edit.
    input(0).type("\nc");
    EXPECT_EQ(texts(), std::vector<std::string>{"a\nb\nc"});
}

TEST_F(Editing, PastedColoursStayWithTheirLines) {
    TextBlock b;
    b.text = "";
    make({Block(b)});
    focus(0, 0);
    input(0).type("ab\ncd");
    ASSERT_EQ(editor->blocks().size(), 2u);
    EXPECT_TRUE(text_of(0).colors.empty());

    TextBlock colored;
    colored.style = Kind::Bullet;
    colored.text = "abcd";
    // The span covers offsets 1 to 3, the letters "bc", and the split at 2 cuts through it. "ab"
    // keeps 1 to 2; the rest is moved back by 2 and becomes 0 to 1 in "cd".
    colored.colors = {{{1, 3}, {PaletteColor::Red, std::nullopt}}};
    make({Block(colored)});
    focus(0, 2);
    input(0).type("\n");
    ASSERT_EQ(editor->blocks().size(), 2u);
    EXPECT_EQ(text_of(0).colors, (ColorSpans{{{1, 2}, {PaletteColor::Red, std::nullopt}}}));
    EXPECT_EQ(text_of(1).colors, (ColorSpans{{{0, 1}, {PaletteColor::Red, std::nullopt}}}));
}

TEST_F(Editing, SlashOpensThePaletteOnlyAsASingleTypedSlash) {
    std::vector<std::pair<BlockId, std::size_t>> opened;
    make({para(""), para("ab"), code("")});
    // Records each call, so the test can count how often the palette opened. An opened palette
    // takes the slash away: it is neither stored nor reported as a change.
    editor->slash_palette().set_opener([&](BlockId id, std::size_t at) { opened.emplace_back(id, at); });
    focus(0, 0);
    input(0).type("/");
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(text_of(0).text, "");
    EXPECT_EQ(input(0).text(), "");  // the view was rebuilt from the stored block
    EXPECT_EQ(changes, 0);
    focus(1, 2);
    input(1).type("/");  // after a letter: text
    EXPECT_EQ(text_of(1).text, "ab/");
    focus(2, 0);
    input(2).type("/");  // code: text
    EXPECT_EQ(text_of(2).text, "/");
    focus(0, 0);
    input(0).type("/x");  // more than one slash: text
    EXPECT_EQ(text_of(0).text, "/x");
    EXPECT_EQ(opened.size(), 1u);
    // Without a palette "/" is ordinary text.
    make({para("")});
    focus(0, 0);
    // make built a new editor, so the opener set above no longer applies.
    input(0).type("/");
    EXPECT_EQ(text_of(0).text, "/");
}

TEST_F(Editing, ACompositionArrivesAsTextAndNeverRestructures) {
    make({bullet("ab")});
    focus(0, 2);
    // Each compose call replaces the unfinished text of the one before. The stored block stays
    // "ab" and no change is reported until commit, and busy tells others that input is still open.
    input(0).compose("\u3131");  // ㄱ
    input(0).compose("\uAC00");  // 가
    EXPECT_TRUE(editor->busy());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(text_of(0).text, "ab");
    // Keys that would restructure are left to the input while composing.
    EXPECT_FALSE(press(key("enter")));
    EXPECT_FALSE(press(key("tab")));
    EXPECT_EQ(editor->blocks().size(), 1u);
    EXPECT_EQ(indents(), std::vector<int>{0});
    input(0).commit("\uAC00");
    EXPECT_FALSE(editor->busy());
    EXPECT_EQ(text_of(0).text, "ab\uAC00");
    EXPECT_EQ(changes, 1);
    // Offsets count UTF-8 bytes: 2 for "ab" plus 3 for the one Korean syllable.
    EXPECT_EQ(caret_offset(), 5u);
}

TEST_F(Editing, SuggestionsAreOfferedAndAccepted) {
    make({para("")});
    editor->suggestions().set_vocabulary({"project", "plan"}, {});
    focus(0, 0);
    // "#pr" fits "project" but not "plan". While a suggestion is open, Tab accepts it and does not
    // indent.
    input(0).type("#pr");
    ASSERT_TRUE(editor->suggestion());
    EXPECT_EQ(editor->suggestion()->list.items.front(), "project");
    EXPECT_TRUE(press(key("tab")));
    EXPECT_FALSE(editor->suggestion());
    // rfind with position 0 is a test for how the text starts, so whatever follows the completed
    // tag is left open.
    EXPECT_EQ(text_of(0).text.rfind("#project", 0), 0u);

    make({para("")});
    editor->suggestions().set_vocabulary({"project"}, {});
    editor->set_read_only(true);
    focus(0, 0);
    // Puts text in although the editor is read-only, to show that a matching "#p" offers nothing
    // in that mode.
    input(0).replace_selection("#p");
    EXPECT_FALSE(editor->suggestion());
}

// ---- Structure edits -------------------------------------------------------------------------

TEST_F(Editing, EnterInListItems) {
    struct Case {
        const char* name;
        std::vector<Block> blocks;
        std::size_t block;
        // Anchor and head are equal for a plain caret; the last case sets them apart to select
        // text.
        std::size_t anchor;
        std::size_t head;
        std::vector<std::string> texts;
        std::vector<int> indents;
        std::vector<Kind> kinds;
        std::size_t caret_block;
    };
    // The new item must not take over children. After the toggle it therefore goes behind "c1" and
    // "c2", and at the start of "a" the empty item goes above, so "b" stays under "a". The empty
    // item at indent 2 moves out to 1 and behind "x" and "y", which would otherwise become its
    // children.
    const std::vector<Case> cases = {
        {"split a bullet", {bullet("abcd")}, 0, 2, 2, {"ab", "cd"}, {0, 0}, {Kind::Bullet, Kind::Bullet}, 1},
        {"after the toggle's children",
         {toggle("t"), para("c1", 1), para("c2", 1)}, 0, 1, 1, {"t", "c1", "c2", ""}, {0, 1, 1, 0},
         {Kind::Toggle, Kind::Paragraph, Kind::Paragraph, Kind::Toggle}, 3},
        {"at the start of an item with children",
         {bullet("a"), bullet("b", 1)}, 0, 0, 0, {"", "a", "b"}, {0, 0, 1},
         {Kind::Bullet, Kind::Bullet, Kind::Bullet}, 1},
        {"an empty item ends the list", {bullet("a"), bullet("")}, 1, 0, 0, {"a", ""}, {0, 0},
         {Kind::Bullet, Kind::Paragraph}, 1},
        {"an empty indented item moves out after the deeper items",
         {bullet("a", 1), bullet("", 2), bullet("x", 2), bullet("y", 2), bullet("z", 1)}, 1, 0, 0,
         {"a", "x", "y", "", "z"}, {1, 2, 2, 1, 1},
         {Kind::Bullet, Kind::Bullet, Kind::Bullet, Kind::Bullet, Kind::Bullet}, 3},
        {"the selected text disappears", {numbered("abcde")}, 0, 2, 4, {"ab", "e"}, {0, 0},
         {Kind::Numbered, Kind::Numbered}, 1},
    };
    for (const Case& c : cases) {
        make(c.blocks);
        focus(c.block, c.head);
        // select comes after focus, because set_caret would drop a selection made earlier.
        input(c.block).select(c.anchor, c.head);
        EXPECT_TRUE(press(key("enter"))) << c.name;
        EXPECT_EQ(texts(), c.texts) << c.name;
        EXPECT_EQ(indents(), c.indents) << c.name;
        EXPECT_EQ(kinds(), c.kinds) << c.name;
        EXPECT_EQ(caret_block(), c.caret_block) << c.name;
        EXPECT_EQ(caret_offset(), 0u) << c.name;
        // Deleting the selected "cd" and splitting the item count as one change, not two.
        EXPECT_EQ(changes, 1) << c.name;
    }
}

// Only the half before the caret keeps the tick. The new item "cd" starts unchecked.
TEST_F(Editing, EnterSplitsACheckedTaskIntoAnUncheckedOne) {
    make({task("abcd", true)});
    focus(0, 2);
    EXPECT_TRUE(press(key("enter")));
    EXPECT_EQ(text_of(0).style, TextStyle::task(true));
    EXPECT_EQ(text_of(1).style, TextStyle::task(false));
    EXPECT_EQ(text_of(1).text, "cd");
}

// The cut is exactly at offset 5, so the space stays with the second half. That half becomes a
// paragraph, while "Hello" keeps its heading style.
TEST_F(Editing, EnterInParagraphsAndHeadingsSplitsAtTheCaret) {
    make({text_block(Kind::Heading2, "Hello world")});
    focus(0, 5);
    EXPECT_TRUE(press(key("enter")));
    EXPECT_EQ(texts(), (std::vector<std::string>{"Hello", " world"}));
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Heading2, Kind::Paragraph}));
    EXPECT_EQ(caret_block(), 1u);
    EXPECT_EQ(caret_offset(), 0u);
    EXPECT_EQ(changes, 1);
}

// The hook handles this key itself, so it has to update the stored block and the view alike; both
// are compared.
TEST_F(Editing, ShiftEnterKeepsTheBreakInTheBlock) {
    make({text_block(Kind::Quote, "ab")});
    focus(0, 1);
    EXPECT_TRUE(press(key("shift+enter")));
    EXPECT_EQ(texts(), std::vector<std::string>{"a\nb"});
    EXPECT_EQ(input(0).text(), "a\nb");
    EXPECT_EQ(changes, 1);
}

TEST_F(Editing, EnterThreeTimesAtTheEndOfACodeBlockLeavesIt) {
    make({code("abc")});
    focus(0, 3);
    deliver(key("enter"));
    deliver(key("enter"));
    EXPECT_EQ(texts(), std::vector<std::string>{"abc\n\n"});
    // The caret now stands at the end behind two empty line breaks. The third Enter takes both out
    // again and opens a paragraph below, so the code is back to "abc".
    deliver(key("enter"));
    EXPECT_EQ(texts(), (std::vector<std::string>{"abc", ""}));
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Code, Kind::Paragraph}));
    EXPECT_EQ(caret_block(), 1u);
    // Text after the caret: a line break in the block.
    make({code("a\n\nb")});
    focus(0, 2);
    // The key is left to the input, which adds the line break itself.
    EXPECT_FALSE(press(key("enter")));
}

TEST_F(Editing, CtrlEnterLeavesOnlyCodeBlocks) {
    make({para("p"), code("x")});
    focus(0, 1);
    EXPECT_FALSE(press(key("ctrl+enter")));
    // The caret is in front of "x", yet the code is not split: the new paragraph goes below the
    // whole block.
    focus(1, 0);
    EXPECT_TRUE(press(key("ctrl+enter")));
    EXPECT_EQ(texts(), (std::vector<std::string>{"p", "x", ""}));
    EXPECT_EQ(caret_block(), 2u);
}

// Backspace works in two steps. The first press only turns the bullet into a paragraph, and the
// second joins it to the block above. The caret then marks the seam at offset 3, the length of
// "top".
TEST_F(Editing, BackspaceAtTheStart) {
    make({para("top"), bullet("item")});
    focus(1, 0);
    EXPECT_TRUE(press(key("backspace")));
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Paragraph, Kind::Paragraph}));
    EXPECT_EQ(texts(), (std::vector<std::string>{"top", "item"}));
    EXPECT_TRUE(press(key("backspace")));
    EXPECT_EQ(texts(), std::vector<std::string>{"topitem"});
    EXPECT_EQ(caret_block(), 0u);
    EXPECT_EQ(caret_offset(), 3u);
    EXPECT_EQ(changes, 2);

    // With no block above there is nothing to join, so a plain paragraph leaves the key to the
    // input. A heading in the same place still loses its style.
    make({para("first")});
    focus(0, 0);
    EXPECT_FALSE(press(key("backspace")));
    make({text_block(Kind::Heading1, "first")});
    focus(0, 0);
    EXPECT_TRUE(press(key("backspace")));
    EXPECT_EQ(kinds(), std::vector<Kind>{Kind::Paragraph});
}

// Only a code block with a single line may be joined, and its text takes the style of the block in
// front. In the refused cases, two code lines or no next block, the key is left to the input.
TEST_F(Editing, DeleteAtTheEndJoinsButNotAMultiLineCodeBlock) {
    make({para("a"), code("x\ny")});
    focus(0, 1);
    EXPECT_FALSE(press(key("delete")));
    EXPECT_EQ(editor->blocks().size(), 2u);
    make({para("a"), code("x")});
    focus(0, 1);
    EXPECT_TRUE(press(key("delete")));
    EXPECT_EQ(texts(), std::vector<std::string>{"ax"});
    EXPECT_EQ(kinds(), std::vector<Kind>{Kind::Paragraph});
    make({para("last")});
    focus(0, 4);
    EXPECT_FALSE(press(key("delete")));
}

TEST_F(Editing, JoinsCarryColoursAndSkipHiddenBlocks) {
    TextBlock a;
    a.text = "ab";
    a.colors = {{{0, 2}, {PaletteColor::Blue, std::nullopt}}};
    TextBlock b;
    b.text = "cd";
    b.colors = {{{0, 1}, {PaletteColor::Blue, std::nullopt}}};
    make({Block(a), Block(b)});
    focus(1, 0);
    EXPECT_TRUE(press(key("backspace")));
    // The second span moves by 2, the length of "ab", and becomes 2 to 3. It touches 0 to 2 in the
    // same colour, so the two merge into 0 to 3.
    EXPECT_EQ(text_of(0).colors, (ColorSpans{{{0, 3}, {PaletteColor::Blue, std::nullopt}}}));

    make({bullet("a"), bullet("b", 1), para("c")});
    editor->toggle_fold(0);
    // "b" is hidden under the collapsed "a". Joining it with "c" would move visible text into a
    // hidden block, so the call is refused.
    EXPECT_FALSE(editor->join_with_next(1));
    EXPECT_EQ(editor->blocks().size(), 3u);
}

// "b" goes from 0 to 1 and takes its child "c" from 1 to 2, so the distance between them stays the
// same. Shift+Tab moves both back.
TEST_F(Editing, TabIndentsItemsWithTheirChildren) {
    make({bullet("a"), bullet("b"), bullet("c", 1), para("p")});
    focus(1, 0);
    EXPECT_TRUE(press(key("tab")));
    EXPECT_EQ(indents(), (std::vector<int>{0, 1, 2, 0}));
    EXPECT_TRUE(press(key("shift+tab")));
    EXPECT_EQ(indents(), (std::vector<int>{0, 0, 1, 0}));
    EXPECT_EQ(caret_block(), 1u);  // the caret stays

    // "b" is already at indent 5, and neither item moves. The key still counts as handled, so no
    // tab reaches the text.
    make({bullet("a"), bullet("b", 5)});
    focus(0, 0);
    EXPECT_TRUE(press(key("tab")));
    EXPECT_EQ(indents(), (std::vector<int>{0, 5}));
    EXPECT_EQ(changes, 0);

    // At indent 0 there is nowhere further out. A list item swallows the key, while the paragraph
    // below passes it on.
    make({bullet("a")});
    focus(0, 0);
    EXPECT_TRUE(press(key("shift+tab")));
    EXPECT_EQ(changes, 0);

    make({para("a")});
    focus(0, 0);
    EXPECT_FALSE(press(key("shift+tab")));  // left to the input
}

// "x" becomes a child of the collapsed toggle. If the toggle stayed closed, the item being edited
// would vanish together with its caret, so it is opened and "x" shows in row 2.
TEST_F(Editing, TabUnderACollapsedToggleExpandsIt) {
    make({toggle("t"), para("c", 1), bullet("x")});
    editor->toggle_fold(0);
    focus(2, 0);
    EXPECT_TRUE(press(key("tab")));
    EXPECT_FALSE(editor->is_collapsed(0));
    EXPECT_EQ(editor->visible_row_of_block(2), 2u);
}

// ---- Arrows ----------------------------------------------------------------------------------

TEST_F(Editing, ArrowsCrossBlockEdges) {
    make({para("ab"), image("i"), para("cd\nef")});
    // An image can't hold the caret, so both directions jump over it: right goes to the start of
    // block 2, left to the end of block 0.
    focus(0, 2);
    EXPECT_TRUE(press(key("right")));
    EXPECT_EQ(caret_block(), 2u);
    EXPECT_EQ(caret_offset(), 0u);
    EXPECT_TRUE(press(key("left")));
    EXPECT_EQ(caret_block(), 0u);
    EXPECT_EQ(caret_offset(), 2u);
    focus(2, 4);  // second line: up stays inside
    EXPECT_FALSE(press(key("up")));
    // Offset 1 is on the first line of "cd\nef", so Up leaves the block and again passes over the
    // image.
    focus(2, 1);
    EXPECT_TRUE(press(key("up")));
    EXPECT_EQ(caret_block(), 0u);
    focus(2, 5);
    EXPECT_FALSE(press(key("down")));  // the last block
    EXPECT_TRUE(editor->caret_reveal_requested());
}

// ---- Document selection ----------------------------------------------------------------------

TEST_F(Editing, BackspaceOverASelectionAcrossBlocksJoinsThem) {
    make({text_block(Kind::Heading2, "hello"), bullet("world")});
    focus(0, 5);
    EXPECT_TRUE(press(key("shift+right")));  // crosses into the next block
    ASSERT_TRUE(editor->selection().active);
    // From offset 2 of "hello" to offset 3 of "world".
    editor->on_block_mouse_down(0, {2, 5}, true, false);
    // One x unit is one character here; y 5 falls on the first row and 15 on the second. So {2, 5}
    // is offset 2 in block 0 and {3, 15} is offset 3 in block 1.
    editor->document_selection().drag({3, 15}, true);
    ASSERT_TRUE(editor->selection().active);
    EXPECT_EQ(editor->selection().start(), (DocumentPosition{0, 2}));
    EXPECT_EQ(editor->selection().end(), (DocumentPosition{1, 3}));
    editor->on_editor_mouse_up(true);
    EXPECT_EQ(caret_block(), 1u);
    // The joined block takes the style of the first one, and the caret goes to the seam at offset
    // 2.
    EXPECT_TRUE(press(key("backspace")));
    // "he" + "ld": the text before the start and after the end.
    EXPECT_EQ(texts(), std::vector<std::string>{"held"});
    EXPECT_EQ(kinds(), std::vector<Kind>{Kind::Heading2});
    EXPECT_EQ(caret_block(), 0u);
    EXPECT_EQ(caret_offset(), 2u);
    EXPECT_FALSE(editor->selection().active);
}

TEST_F(Editing, TypingOverASelectionReplacesIt) {
    make({para("hello"), para("world")});
    focus(0, 0);
    editor->on_block_mouse_down(0, {2, 5}, true, false);
    editor->document_selection().drag({3, 15}, true);
    editor->on_editor_mouse_up(true);
    // deliver and not press, so the letter can still reach the input if the hook only removes the
    // selection. The result is "he", the typed "x" and "ld".
    deliver(key("x", "x"));
    EXPECT_EQ(texts(), std::vector<std::string>{"hexld"});
}

// The document selection starts only when the pointer reaches another block; before that the input
// selects its own text. Once active it remains so for the rest of the drag, even back in the first
// block.
TEST_F(Editing, ADragInsideOneBlockIsLeftToTheInput) {
    make({para("hello"), para("world")});
    editor->on_block_mouse_down(0, {1, 5}, true, false);
    editor->document_selection().drag({4, 5}, true);
    EXPECT_FALSE(editor->selection().active);
    editor->document_selection().drag({4, 15}, true);
    EXPECT_TRUE(editor->selection().active);
    editor->document_selection().drag({4, 5}, true);  // back into the origin block: still active
    EXPECT_TRUE(editor->selection().active);
    EXPECT_EQ(editor->selection().head, (DocumentPosition{0, 4}));
    // Beyond the last block: its last line at the pointer's x.
    editor->document_selection().drag({2, 500}, true);
    EXPECT_EQ(editor->selection().head, (DocumentPosition{1, 2}));
}

TEST_F(Editing, DraggingNearTheTopEdgeScrolls) {
    make({para("a"), para("b"), para("c")});
    // With a scroll of 10 and a height of 20 the visible part runs from 10 to 30. The drag to y 12
    // is just below its top edge and scrolls up to 0.
    host.height = 20;
    host.scroll = 10;
    editor->on_block_mouse_down(2, {1, 25}, true, false);
    editor->document_selection().drag({0, 12}, true);
    EXPECT_DOUBLE_EQ(host.scroll, 0);
}

TEST_F(Editing, CopyOfBlockImageBlockGivesThreeLines) {
    make({para("first"), image("a caption"), para("second")});
    focus(0, 0);
    EXPECT_TRUE(press(key("ctrl+a")));
    EXPECT_TRUE(press(key("ctrl+c")));
    EXPECT_EQ(host.clipboard, "first\na caption\nsecond");
    EXPECT_TRUE(editor->selection().active);  // kept after a copy
    // Only the outer blocks are cut by the offsets: "first" from 2 on and "second" up to 3. The
    // image between them gives its whole caption.
    EXPECT_EQ(editor->document_selection().selected_text({0, 2}, {2, 3}), "rst\na caption\nsec");
    // One text block: Ctrl+A is the input's.
    make({para("only")});
    focus(0, 0);
    EXPECT_FALSE(press(key("ctrl+a")));
}

TEST_F(Editing, CutRemovesTheSelection) {
    make({para("abc"), para("def")});
    focus(0, 1);
    input(0).select(1, 3);
    // The input has "bc" selected up to the end of its block. This step keeps the anchor at 1 and
    // moves the head to the start of block 1; the next Shift+Right adds "d". After the cut "a" and
    // "ef" are joined.
    ASSERT_EQ(editor->document_selection().extend_by_key(key_named("right"), 0), KeyOutcome::Handled);
    EXPECT_TRUE(press(key("shift+right")));
    EXPECT_TRUE(press(key("ctrl+x")));
    EXPECT_EQ(host.clipboard, "bc\nd");
    EXPECT_EQ(texts(), std::vector<std::string>{"aef"});
}

TEST_F(Editing, ShiftArrowsExtendAcrossBlocks) {
    make({para("ab\nxy"), para("cd")});
    // Offset 5 is the end of "ab\nxy", so the next step to the right must leave the block.
    focus(0, 5);
    EXPECT_TRUE(press(key("shift+right")));
    EXPECT_TRUE(editor->selection().active);
    EXPECT_EQ(editor->selection().head, (DocumentPosition{1, 0}));
    EXPECT_TRUE(press(key("shift+left")));
    EXPECT_FALSE(editor->selection().active);  // anchor equals head
    focus(0, 1);
    EXPECT_FALSE(press(key("shift+down")));  // not on the last line: the input's
    // Shift+Up on the top block's first line with an active selection is swallowed.
    focus(1, 1);
    // The head is at x 1 in "cd". The last line of block 0 starts at offset 3, so the same x gives
    // 3 + 1 = 4; the press after that reaches the first line at offset 1.
    EXPECT_TRUE(press(key("shift+up")));
    ASSERT_TRUE(editor->selection().active);
    EXPECT_EQ(editor->selection().head, (DocumentPosition{0, 4}));  // the last line, same x
    EXPECT_TRUE(press(key("shift+up")));
    EXPECT_EQ(editor->selection().head, (DocumentPosition{0, 1}));  // one line up
    EXPECT_TRUE(press(key("shift+up")));                            // nothing above: swallowed
    EXPECT_EQ(editor->selection().head, (DocumentPosition{0, 1}));
    EXPECT_TRUE(press(key("escape")));
    EXPECT_FALSE(editor->selection().active);
}

// Moving, selecting and copying still work in read-only mode; every key that would edit is refused
// and reports no change.
TEST_F(Editing, ReadOnlyKeys) {
    make({para("ab"), para("cd")});
    editor->set_read_only(true);
    focus(0, 2);
    EXPECT_TRUE(press(key("right")));  // arrows still cross
    EXPECT_EQ(caret_block(), 1u);
    EXPECT_TRUE(press(key("ctrl+a")));
    EXPECT_TRUE(press(key("ctrl+c")));
    EXPECT_EQ(host.clipboard, "ab\ncd");
    EXPECT_FALSE(press(key("ctrl+x")));  // only clears
    EXPECT_FALSE(editor->selection().active);
    // Emptied here, so the last check proves that none of the keys below wrote to it.
    host.clipboard.clear();
    // Both ends of the block are tried, because Backspace joins at the start and Delete at the
    // end.
    for (const char* k : {"enter", "tab", "backspace", "delete"}) {
        focus(0, 0);
        EXPECT_FALSE(press(key(k))) << k;
        focus(0, 2);
        EXPECT_FALSE(press(key(k))) << k;
    }
    // The caret is at the end of "ab" after the loop, so this opens a selection across blocks that
    // Backspace must not delete.
    EXPECT_TRUE(press(key("shift+right")));
    EXPECT_FALSE(press(key("backspace")));
    EXPECT_EQ(texts(), (std::vector<std::string>{"ab", "cd"}));
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(host.clipboard.empty());
}

TEST_F(Editing, ColourShortcutTargetsTheSelection) {
    make({para("hello")});
    Preferences prefs;
    focus(0, 0);
    input(0).select(1, 4);
    // Called directly because press passes no preferences. The target takes over the selected
    // range 1 to 4, the letters "ell".
    EXPECT_TRUE(editor->handle_key_down(key("ctrl+alt+f"), &prefs));
    EXPECT_EQ(editor->color_target().menu, ColorMenu::TextRow);
    EXPECT_EQ(editor->color_target().start, 1u);
    EXPECT_EQ(editor->color_target().end, 4u);
    // Any other key closes the toolbar; with nothing selected the shortcut goes on.
    input(0).set_caret(2);
    // A bare caret gives the shortcut no range to colour, so the key is not handled and the
    // earlier target is hidden.
    EXPECT_FALSE(editor->handle_key_down(key("ctrl+alt+b"), &prefs));
    EXPECT_EQ(editor->color_target().menu, ColorMenu::Hidden);
}

// ---- Code language ----------------------------------------------------------------------------

TEST_F(Editing, ChoosingACodeLanguage) {
    make({code("x"), para("p")});
    editor->choose_code_language(0, "python");
    EXPECT_EQ(text_of(0).code_language, "python");
    EXPECT_EQ(changes, 1);
    editor->choose_code_language(0, "python");  // the same again still stores and emits
    EXPECT_EQ(changes, 2);
    // A paragraph has no code language, so the call is ignored and the counter stays at 2.
    editor->choose_code_language(1, "python");
    EXPECT_FALSE(text_of(1).code_language);
    editor->set_read_only(true);
    // Would clear the language if the editor could be edited; in read-only mode "python" stays.
    editor->choose_code_language(0, std::nullopt);
    EXPECT_EQ(text_of(0).code_language, "python");
    EXPECT_EQ(changes, 2);
}

// ---- Synced documents ------------------------------------------------------------------------

TEST_F(Editing, AnEqualSyncChangesNothing) {
    make({para("a"), para("b")});
    focus(1, 1);
    editor->on_block_mouse_down(0, {0, 5}, true, false);
    editor->document_selection().drag({1, 15}, true);
    ASSERT_TRUE(editor->selection().active);
    // The address identifies the view: if it is the same afterwards, the sync did not rebuild the
    // input.
    const BlockInput* before = editor->blocks()[1].input.get();
    editor->apply_synced_document(editor->snapshot_blocks());
    EXPECT_TRUE(editor->selection().active);
    EXPECT_EQ(editor->blocks()[1].input.get(), before);
}

// The rule for an empty note holds for a sync too: one paragraph is left to type in.
TEST_F(Editing, AnEmptySyncLeavesOneEmptyParagraph) {
    make({para("a"), para("b")});
    editor->apply_synced_document({});
    EXPECT_EQ(texts(), std::vector<std::string>{""});
}

TEST_F(Editing, ASyncKeepsTheFocusedViewAndCaret) {
    make({para("0"), para("1"), para("2"), para("typing"), para("4"), para("5"), para("6"), para("7")});
    focus(3, 3);
    const BlockInput* typing = editor->blocks()[3].input.get();
    // Kept only for comparing addresses. The sync replaces this view, so the pointer must not be
    // followed afterwards.
    const BlockInput* seventh = editor->blocks()[7].input.get();
    auto incoming = editor->snapshot_blocks();
    incoming[7].as_text()->text = "seven";
    editor->apply_synced_document(incoming);
    EXPECT_EQ(editor->blocks()[3].input.get(), typing);
    EXPECT_EQ(caret_block(), 3u);
    EXPECT_EQ(caret_offset(), 3u);
    EXPECT_NE(editor->blocks()[7].input.get(), seventh);
    // The changed block gets a new view but keeps its id, so state stored under the id stays with
    // it.
    EXPECT_EQ(editor->blocks()[7].id, 7u);
    EXPECT_EQ(input(7).text(), "seven");
}

TEST_F(Editing, ASyncOfTheFocusedBlockMapsItsCaret) {
    make({para("the cat sat")});
    focus(0, 8);  // before "sat"
    auto incoming = editor->snapshot_blocks();
    incoming[0].as_text()->text = "the big dog sat";
    editor->apply_synced_document(incoming);
    EXPECT_EQ(editor->blocks()[0].id, 0u);
    // The caret follows the text around it. "sat" started at 8 and now starts after "the big dog
    // ", which is 12 characters long; keeping 8 would put the caret before "dog".
    EXPECT_EQ(caret_offset(), 12u);
}

// Indent, colours and image size change while the text and the caption stay the same. Such a sync
// updates the stored blocks and leaves both inputs in place.
TEST_F(Editing, ASyncThatOnlyRecoloursKeepsTheView) {
    make({para("a"), image("cap")});
    const BlockInput* text_view = editor->blocks()[0].input.get();
    const BlockInput* image_view = editor->blocks()[1].input.get();
    auto incoming = editor->snapshot_blocks();
    incoming[0].as_text()->format.indent = 2;
    incoming[0].as_text()->colors = {{{0, 1}, {PaletteColor::Red, std::nullopt}}};
    incoming[1].as_image()->size_percent = 50;
    editor->apply_synced_document(incoming);
    EXPECT_EQ(editor->blocks()[0].input.get(), text_view);
    EXPECT_EQ(editor->blocks()[1].input.get(), image_view);
    EXPECT_EQ(text_of(0).format.indent, 2);
}

TEST_F(Editing, ASyncThatDeletesTheFocusedBlockMovesTheCaretToTheNearest) {
    make({para("a"), para("b"), para("c"), para("d")});
    focus(2, 1);
    editor->apply_synced_document({para("a"), para("b"), para("d")});
    // "c" is gone and "d" has moved up to index 2. The caret goes to its start, since the old
    // offset belonged to other text, and the host is asked to scroll.
    EXPECT_EQ(caret_block(), 2u);
    EXPECT_EQ(caret_offset(), 0u);
    EXPECT_FALSE(host.scrolled_rows.empty());
}

TEST_F(Editing, ASyncPrunesRemovedCollapsedItems) {
    make({toggle("t"), para("c", 1), toggle("u"), para("d", 1)});
    editor->toggle_fold(0);
    editor->toggle_fold(2);
    editor->apply_synced_document({toggle("u"), para("d", 1)});
    // The argument is an id, so this asks about the removed toggle "t" and not about the block now
    // at index 0. "u" was matched to its old block and brings along id 2 and its collapsed state.
    EXPECT_FALSE(editor->is_collapsed(0));
    const BlockId survivor = editor->blocks()[0].id;
    EXPECT_EQ(survivor, 2u);
    EXPECT_TRUE(editor->is_collapsed(survivor));
}

}  // namespace
