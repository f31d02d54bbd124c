// The slash-command palette and its emoji picker, driven through the
// in-memory host: filtering, the keys of its search field, applying a
// command and picking an emoji.

#include "editor_fixture.hpp"
#include "i18n/i18n.hpp"

using namespace dovu;
using namespace dovu::editor;
using namespace dovu::editor::testing;

namespace {

// The block maker, not the highlighter's namespace of the same name.
using dovu::editor::testing::code;

std::vector<std::string> titles(const std::vector<const BlockCommand*>& rows) {
    std::vector<std::string> out;
    for (const BlockCommand* row : rows) out.emplace_back(translate(row->title_key));
    return out;
}

TEST(BlockCommands, FilterKeepsTableOrder) {
    struct Case {
        const char* query;
        std::vector<std::string> titles;
    };
    const std::vector<Case> cases = {
        {"h1", {"Heading 1"}},
        {"H1", {"Heading 1"}},
        {"list", {"Checkbox", "Toggle list", "Bulleted list", "Numbered list"}},
        {"\u2022", {"Bulleted list"}},  // through its icon
        {"  heading   2 ", {"Heading 2"}},
        {"xyz", {}},
        {"text heading", {}},  // every word must match one command
        {"</>", {"Code"}},
    };
    for (const Case& c : cases) EXPECT_EQ(titles(filter_block_commands(c.query)), c.titles) << c.query;
    EXPECT_EQ(filter_block_commands("   ").size(), kBlockCommandCount);
    EXPECT_EQ(filter_block_commands("").size(), kBlockCommandCount);
}

struct Palette : EditorFixture {
    void open_on(std::vector<Block> blocks, std::size_t block = 0, std::size_t caret = 0) {
        make(std::move(blocks));
        editor->slash_palette().enable();
        focus(block, caret);
        // "/" opens it at the start or after white space; elsewhere Ctrl+"/".
        if (caret == 0) input(block).type("/");
        else press(key("ctrl+/"));
        ASSERT_NE(editor->palette(), nullptr);
    }
    MemoryInput& search() { return static_cast<MemoryInput&>(*editor->palette()->search); }
    MemoryInput& picker_search() { return static_cast<MemoryInput&>(*editor->palette()->picker->search); }
    std::size_t selected() { return editor->palette()->selected; }
};

TEST_F(Palette, TypedSlashOpensItWithoutTheSlashAndFocusesTheSearch) {
    open_on({para("ab"), para("cd")}, 1, 0);
    EXPECT_EQ(text_of(1).text, "cd");
    EXPECT_EQ(editor->palette()->block, editor->blocks()[1].id);
    EXPECT_EQ(editor->palette()->caret, 0u);
    EXPECT_TRUE(search().has_focus());
    EXPECT_EQ(search().placeholder(), translate("editor.search_commands"));
    EXPECT_EQ(editor->slash_palette().commands().size(), kBlockCommandCount);
    EXPECT_EQ(changes, 0);
}

TEST_F(Palette, EscapeClosesWithoutAnEditAndPutsTheCaretBack) {
    open_on({para("one two")}, 0, 4);
    search().type("h");
    EXPECT_TRUE(press(key("escape")));
    EXPECT_EQ(editor->palette(), nullptr);
    EXPECT_EQ(texts(), std::vector<std::string>{"one two"});
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(caret_block(), 0u);
    EXPECT_EQ(caret_offset(), 4u);
}

TEST_F(Palette, UpAndDownWrapAndTypingResetsTheSelection) {
    open_on({para("")});
    EXPECT_TRUE(press(key("up")));
    EXPECT_EQ(selected(), kBlockCommandCount - 1);
    EXPECT_EQ(editor->palette()->scroll_to, kBlockCommandCount - 1);
    EXPECT_TRUE(press(key("down")));
    EXPECT_EQ(selected(), 0u);
    EXPECT_TRUE(press(key("down")));
    EXPECT_TRUE(press(key("down")));
    EXPECT_EQ(selected(), 2u);
    search().type("l");  // still many rows, the selection goes back to the first
    EXPECT_EQ(selected(), 0u);
    EXPECT_EQ(editor->palette()->scroll_to, 0u);
    // No rows: the keys are taken and change nothing.
    search().type("xyz");
    EXPECT_TRUE(press(key("down")));
    EXPECT_TRUE(press(key("enter")));
    EXPECT_EQ(selected(), 0u);
    ASSERT_NE(editor->palette(), nullptr);
    // Other keys reach the search field, whatever the modifiers.
    EXPECT_FALSE(press(key("tab")));
    EXPECT_FALSE(press(key("ctrl+/")));
}

TEST_F(Palette, KeysWaitForAComposition) {
    open_on({para("")});
    search().compose("\u314e");
    EXPECT_FALSE(press(key("down")));
    EXPECT_FALSE(press(key("enter")));
    EXPECT_EQ(selected(), 0u);
    ASSERT_NE(editor->palette(), nullptr);
}

TEST_F(Palette, EnterAppliesTheSelectedStyle) {
    open_on({para("")});
    search().type("h1");
    EXPECT_TRUE(press(key("enter")));
    EXPECT_EQ(editor->palette(), nullptr);
    EXPECT_EQ(kinds(), std::vector<Kind>{Kind::Heading1});
    EXPECT_EQ(texts(), std::vector<std::string>{""});
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(caret_block(), 0u);
}

TEST_F(Palette, StylesKeepTextAndColoursAndOnlyCodeKeepsItsLanguage) {
    Block coloured = new_text_block(Kind::Paragraph, "abc", {}, {{{0, 2}, {PaletteColor::Red, std::nullopt}}});
    open_on({coloured}, 0, 3);
    editor->slash_palette().apply(BlockCommandKind::text_style(Kind::Code));
    EXPECT_EQ(kinds(), std::vector<Kind>{Kind::Code});
    EXPECT_EQ(text_of(0).text, "abc");
    EXPECT_EQ(text_of(0).colors, coloured.as_text()->colors);
    EXPECT_EQ(caret_offset(), 3u);

    Block with_language = code("x = 1");
    with_language.as_text()->code_language = "python";
    make({with_language});
    editor->slash_palette().enable();
    focus(0, 0);
    editor->slash_palette().open(0, 0);
    editor->slash_palette().apply(BlockCommandKind::text_style(Kind::Code));
    EXPECT_EQ(text_of(0).code_language, std::optional<std::string>("python"));
    editor->slash_palette().open(0, 0);
    editor->slash_palette().apply(BlockCommandKind::text_style(Kind::Paragraph));
    EXPECT_EQ(text_of(0).code_language, std::nullopt);
    EXPECT_EQ(text_of(0).text, "x = 1");
}

TEST_F(Palette, IndentAndAGoneBlock) {
    open_on({bullet("a"), bullet("b")}, 1, 1);
    editor->slash_palette().apply(BlockCommandKind::of(BlockCommandKind::Action::Indent));
    EXPECT_EQ(indents(), (std::vector<int>{0, 1}));
    // A command for a block that went away only closes the palette.
    editor->slash_palette().open(1, 0);
    editor->remove_block(editor->blocks()[1].id);
    ASSERT_NE(editor->palette(), nullptr);
    changes = 0;
    editor->slash_palette().apply(BlockCommandKind::text_style(Kind::Quote));
    EXPECT_EQ(editor->palette(), nullptr);
    EXPECT_EQ(kinds(), std::vector<Kind>{Kind::Bullet});
    EXPECT_EQ(changes, 0);
}

TEST_F(Palette, FocusInABlockOrReadOnlyDropsIt) {
    open_on({para("a"), para("b")});
    focus(1, 0);
    EXPECT_EQ(editor->palette(), nullptr);
    editor->slash_palette().open(0, 0);
    editor->set_read_only(true);
    EXPECT_EQ(editor->palette(), nullptr);
}

TEST_F(Palette, CtrlSlashOpensAtTheCaret) {
    make({para("hello")});
    editor->slash_palette().enable();
    focus(0, 3);
    EXPECT_TRUE(press(key("ctrl+/")));
    ASSERT_NE(editor->palette(), nullptr);
    EXPECT_EQ(editor->palette()->caret, 3u);
    EXPECT_EQ(text_of(0).text, "hello");
}

TEST_F(Palette, EmojiPickerPicksAtTheCaretAndGoesBack) {
    open_on({para("ab")}, 0, 1);
    search().type("emo");
    EXPECT_TRUE(press(key("enter")));
    ASSERT_NE(editor->palette(), nullptr);
    ASSERT_NE(editor->palette()->picker, nullptr);
    EXPECT_TRUE(picker_search().has_focus());
    EXPECT_EQ(picker_search().placeholder(), translate("emoji.search_placeholder"));
    // Back: the full list with an empty search field.
    EXPECT_TRUE(editor->slash_palette().handle_picker_key(key("escape")));
    ASSERT_NE(editor->palette(), nullptr);
    EXPECT_EQ(editor->palette()->picker, nullptr);
    EXPECT_EQ(search().text(), "");
    EXPECT_TRUE(search().has_focus());
    EXPECT_EQ(editor->slash_palette().commands().size(), kBlockCommandCount);

    editor->slash_palette().apply(BlockCommandKind::of(BlockCommandKind::Action::Emoji));
    picker_search().type("grin");
    const auto& model = editor->palette()->picker->model;
    ASSERT_EQ(model.result_count(), 7u);
    EXPECT_TRUE(editor->slash_palette().handle_picker_key(key("down")));
    EXPECT_EQ(model.selected(), 1u);
    EXPECT_FALSE(editor->slash_palette().handle_picker_key(key("shift+down")));
    const std::string chosen(model.results()->at(1)->emoji);
    EXPECT_TRUE(editor->slash_palette().handle_picker_key(key("enter")));
    EXPECT_EQ(editor->palette(), nullptr);
    EXPECT_EQ(text_of(0).text, "a" + chosen + "b");
    EXPECT_EQ(caret_offset(), 1 + chosen.size());
}

TEST_F(Palette, ALanguageChangeRetranslatesTheOpenSearchFields) {
    open_on({para("")});
    editor->slash_palette().apply(BlockCommandKind::of(BlockCommandKind::Action::Emoji));
    const Language before = ui_language();
    set_ui_language(Language::Korean);
    editor->refresh_placeholders();
    EXPECT_EQ(picker_search().placeholder(), "\uc774\ubaa8\uc9c0 \uac80\uc0c9 \u00b7 \ud55c\uad6d\uc5b4 \ub610\ub294 \uc601\uc5b4");
    EXPECT_EQ(search().placeholder(), translate("editor.search_commands"));
    set_ui_language(before);
}

TEST_F(Palette, ThePickerLeavesKeysAloneWhileComposingOrUnfocused) {
    open_on({para("")});
    editor->slash_palette().apply(BlockCommandKind::of(BlockCommandKind::Action::Emoji));
    picker_search().compose("\u314e");
    EXPECT_FALSE(editor->slash_palette().handle_picker_key(key("enter")));
    picker_search().commit("");
    focus(0, 0);  // the focus in a block also drops the palette
    EXPECT_FALSE(editor->slash_palette().handle_picker_key(key("enter")));
}

}  // namespace
