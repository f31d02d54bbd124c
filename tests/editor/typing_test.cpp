// Typing into blocks character by character, as a person does: Markdown
// line prefixes that only complete over several changes, and the hint of an
// empty document.

#include "editor/rows.hpp"
#include "editor_fixture.hpp"

using namespace dovu;
using namespace dovu::editor;
using namespace dovu::editor::testing;

namespace {

using Typing = EditorFixture;

// One change per character, as keys arrive.
void type_keys(MemoryInput& input, std::string_view text) {
    for (char c : text) input.type(std::string(1, c));
}

TEST_F(Typing, TaskPrefixTypedKeyByKeyIntoAnEmptyParagraph) {
    struct Case {
        const char* typed;
        TextStyle style;
        std::string text;
    };
    const std::vector<Case> cases{
        {"- [ ] ", TextStyle::task(false), ""},
        {"- [ ] milk", TextStyle::task(false), "milk"},
        {"- [x] done", TextStyle::task(true), "done"},
        {"- [X] ", TextStyle::task(true), ""},
        // Not a task box: the Bullet keeps what was typed.
        {"- [a] x", Kind::Bullet, "[a] x"},
        {"- [ ]x", Kind::Bullet, "[ ]x"},
        {"* [ ] ", Kind::Bullet, "[ ] "},
        {"- item", Kind::Bullet, "item"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        make({});
        focus(0, 0);
        // Each character is one change; the focus follows the rebuilt input.
        for (char ch : std::string_view(c.typed)) input(caret_block()).type(std::string(1, ch));
        ASSERT_EQ(editor->blocks().size(), 1u);
        EXPECT_EQ(text_of(0).style, c.style);
        EXPECT_EQ(text_of(0).text, c.text);
        EXPECT_EQ(caret_offset(), c.text.size());
    }
}

TEST_F(Typing, OnlyABulletFreshFromTheDashPrefixBecomesATask) {
    // A Bullet that was a Bullet already keeps "[ ] " as text.
    make({bullet("")});
    focus(0, 0);
    type_keys(input(0), "[ ] ");
    EXPECT_EQ(text_of(0).style, TextStyle(Kind::Bullet));
    EXPECT_EQ(text_of(0).text, "[ ] ");

    // Typing in another block in between ends it.
    make({para(""), para("x")});
    focus(0, 0);
    type_keys(input(0), "- ");
    ASSERT_EQ(text_of(0).style, TextStyle(Kind::Bullet));
    focus(1, 1);
    input(1).type("y");
    focus(0, 0);
    type_keys(input(0), "[ ] ");
    EXPECT_EQ(text_of(0).style, TextStyle(Kind::Bullet));
    EXPECT_EQ(text_of(0).text, "[ ] ");

    // "- " in front of text makes a Bullet of that text, no task.
    make({para("[ ]")});
    focus(0, 0);
    type_keys(input(0), "- ");
    ASSERT_EQ(text_of(0).style, TextStyle(Kind::Bullet));
    focus(0, 3);
    input(0).type(" ");
    EXPECT_EQ(text_of(0).style, TextStyle(Kind::Bullet));
    EXPECT_EQ(text_of(0).text, "[ ] ");
}

TEST_F(Typing, TheEmptyDocumentHintHidesWhileThePaletteIsOpen) {
    make({});
    editor->slash_palette().enable();
    focus(0, 0);
    EXPECT_TRUE(build_rows(*editor).show_empty_hint);
    input(0).type("/");
    ASSERT_NE(editor->palette(), nullptr);
    EXPECT_FALSE(build_rows(*editor).show_empty_hint);
    editor->slash_palette().close();
    EXPECT_TRUE(build_rows(*editor).show_empty_hint);
}

}  // namespace
