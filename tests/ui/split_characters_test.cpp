// A caret set between the halves of a surrogate pair, as a screen reader
// counting characters sets it through the accessible text interface: no
// edit after it leaves half a character in the text, and the text is never
// stored with "?" or U+FFFD where a character stood.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QTextDocument>

#include <string>
#include <vector>

#include "editor/editor.hpp"
#include "platform/temp_folder.hpp"
#include "ui/editor/qt_block_input.hpp"
#include "ui/text.hpp"
#include "shown_editor.hpp"
#include "ui_fixture.hpp"
#include "utf8/utf8.hpp"

namespace split_characters_test {

using namespace dovu;
using namespace dovu::ui;

namespace {

struct SplitCharacters : ::testing::Test {
    dovu::testing::TempFolder files;
    dovu::testing::ShownEditor shown;
    void SetUp() override { dovu::testing::qt_app(); }
    void TearDown() override { shown.close_editor(); }
    QtBlockInput* input() { return static_cast<QtBlockInput*>(shown.editor->blocks().at(0).input.get()); }
    std::string stored() { return shown.editor->blocks().at(0).block.as_text()->text; }
};

TEST_F(SplitCharacters, ACaretInsideAnEmojiCutsWholeCharacters) {
    const std::string emoji = "\xF0\x9F\x98\x80";
    std::string many;
    for (int i = 0; i < 10000; ++i) many += emoji;
    struct Case {
        const char* name;
        std::string text;
        int unit;  // where the caret is set, in UTF-16 units
    };
    const std::vector<Case> cases{
        {"a short line", "ab" + emoji + emoji + "cd", 3},
        {"a line of 10,000 emoji in pieces", "x" + many, 2 * 5000 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(shown.show_editor({new_text_block(TextStyle(TextStyle::Kind::Paragraph), c.text, {}, {})},
                                                  files / "attachments", QSize(700, 500)));
        shown.editor->place_caret(0, 0);
        dovu::testing::settle_events();
        BlockTextEdit* edit = input()->widget();
        ASSERT_NE(edit, nullptr);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(edit);
        ASSERT_NE(accessible, nullptr);
        ASSERT_NE(accessible->textInterface(), nullptr);
        accessible->textInterface()->setCursorPosition(c.unit);
        dovu::testing::settle_events();
        for (int i = 0; i < 4; ++i) QTest::keyClick(edit, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);
        dovu::testing::settle_events();
        const std::string text = stored();
        EXPECT_TRUE(utf8::is_valid(text));
        EXPECT_EQ(text.find('?'), std::string::npos);
        EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos);
        // Whole characters went: what is left is the text with a run cut out.
        EXPECT_LT(text.size(), c.text.size());
        std::size_t prefix = 0;
        while (prefix < text.size() && text[prefix] == c.text[prefix]) ++prefix;
        EXPECT_EQ(text.substr(prefix), c.text.substr(prefix + (c.text.size() - text.size())));
        EXPECT_TRUE(utf8::is_char_boundary(c.text, prefix));
    }
}

}  // namespace

}  // namespace split_characters_test
