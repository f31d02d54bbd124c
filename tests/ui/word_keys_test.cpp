// The word keys in a line held in pieces act exactly as in one paragraph:
// Ctrl+Backspace, Ctrl+Delete, Ctrl+Left and Ctrl+Right (and with Shift)
// and a double-click's word, at a join and a few characters either side of
// it, in a line of words and in one without a space.

#include <gtest/gtest.h>

#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "editor/editor.hpp"
#include "platform/temp_folder.hpp"
#include "ui/editor/qt_block_input.hpp"
#include "ui/editor/text_pieces.hpp"
#include "ui/text.hpp"
#include "shown_editor.hpp"
#include "step_deadline.hpp"
#include "ui_fixture.hpp"

namespace word_keys_test {

using namespace dovu;
using namespace dovu::ui;

namespace {

enum class Word { DeleteBack, DeleteOn, Left, Right, SelectLeft, SelectRight, DoubleClick };

struct Result {
    std::string text;
    std::size_t anchor = 0;
    std::size_t head = 0;
    bool operator==(const Result&) const = default;
};

// What the key does in the same text as one paragraph.
Result in_one_paragraph(const std::string& text, std::size_t caret, Word word) {
    QTextDocument document;
    document.setPlainText(to_qstring(text));
    QTextCursor cursor(&document);
    cursor.setPosition(utf16_offset(text, caret));
    switch (word) {
        case Word::DeleteBack:
            cursor.movePosition(QTextCursor::PreviousWord, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            break;
        case Word::DeleteOn:
            cursor.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            break;
        case Word::Left: cursor.movePosition(QTextCursor::WordLeft); break;
        case Word::Right: cursor.movePosition(QTextCursor::WordRight); break;
        case Word::SelectLeft: cursor.movePosition(QTextCursor::WordLeft, QTextCursor::KeepAnchor); break;
        case Word::SelectRight: cursor.movePosition(QTextCursor::WordRight, QTextCursor::KeepAnchor); break;
        case Word::DoubleClick: cursor.select(QTextCursor::WordUnderCursor); break;
    }
    const QString now = document.toPlainText();
    return {to_utf8(now), utf8_offset(now, 0, cursor.anchor()), utf8_offset(now, 0, cursor.position())};
}

struct WordKeys : ::testing::Test {
    dovu::testing::TempFolder files;
    dovu::testing::ShownEditor shown;
    void SetUp() override { dovu::testing::qt_app(); }
    void TearDown() override { shown.close_editor(); }
    QtBlockInput* input() { return static_cast<QtBlockInput*>(shown.editor->blocks().at(0).input.get()); }
};

TEST_F(WordKeys, ActAsInOneParagraphAtAndAroundTheJoins) {
    std::string words = "top\n";
    while (words.size() < 30000) words += "lorem ipsum dolorsitametconsectetur ";
    const std::string unbroken = "top\n" + std::string(30000, 'w');
    struct Key {
        const char* name;
        Word word;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    constexpr int kLineStart = 1 << 20;
    constexpr int kLineEnd = kLineStart + 1;
    const std::vector<Key> keys{
        {"Ctrl+Backspace", Word::DeleteBack, Qt::Key_Backspace, Qt::ControlModifier},
        {"Ctrl+Delete", Word::DeleteOn, Qt::Key_Delete, Qt::ControlModifier},
        {"Ctrl+Left", Word::Left, Qt::Key_Left, Qt::ControlModifier},
        {"Ctrl+Right", Word::Right, Qt::Key_Right, Qt::ControlModifier},
        {"Ctrl+Shift+Left", Word::SelectLeft, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier},
        {"Ctrl+Shift+Right", Word::SelectRight, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier},
        {"a double-click", Word::DoubleClick, Qt::Key_unknown, {}},
    };
    for (const auto& [line_name, text] : {std::pair{"words", words}, std::pair{"no space", unbroken}}) {
        for (const Key& key : keys) {
            // Around the second join, and at the line's start and end (a
            // word key there takes the whole line in pieces when it has no
            // space, and the line break before it stays).
            for (const int from_join : {-3, -1, 0, 1, 3, kLineStart, kLineEnd}) {
                SCOPED_TRACE(std::string(line_name) + ", " + key.name + ", " +
                             (from_join == kLineStart ? std::string("at the line's start")
                              : from_join == kLineEnd ? std::string("at the line's end")
                                                      : std::to_string(from_join) + " from the second join"));
                ASSERT_NO_FATAL_FAILURE(shown.show_editor({new_text_block(TextStyle(TextStyle::Kind::Paragraph), text, {}, {})},
                                                          files / "attachments", QSize(700, 500)));
                shown.editor->place_caret(0, 0);
                dovu::testing::settle_events();
                BlockTextEdit* edit = input()->widget();
                ASSERT_NE(edit, nullptr);
                QTextDocument& document = *edit->document();
                int join = -1;
                int seen = 0;
                for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
                    if (is_joined(b) && ++seen == 2) join = b.position();
                ASSERT_GT(join, 0);
                // A position `from_join` characters of the text from the join
                // (the join itself is no character).
                const int position = from_join == kLineStart ? document.begin().next().position()
                                     : from_join == kLineEnd ? document.characterCount() - 1
                                     : from_join < 0         ? join - 1 + from_join
                                                             : join + from_join;
                const std::size_t caret = input()->mirror().byte_offset(document, position);
                QTextCursor cursor(&document);
                cursor.setPosition(position);
                edit->setTextCursor(cursor);
                if (key.word == Word::DoubleClick) {
                    const QPoint at = edit->cursorRect(cursor).center() + QPoint(1, 0);
                    const std::size_t hit =
                        input()->mirror().byte_offset(document, edit->cursorForPosition(at).position());
                    QTest::mouseDClick(edit->viewport(), Qt::LeftButton, {}, at);
                    dovu::testing::settle_events();
                    const Result want = in_one_paragraph(text, hit, key.word);
                    const editor::InputSelection got = input()->selection();
                    EXPECT_EQ((Result{input()->current_text(), got.start(), got.end()}),
                              (Result{want.text, std::min(want.anchor, want.head), std::max(want.anchor, want.head)}));
                    continue;
                }
                QTest::keyClick(edit, key.key, key.modifiers);
                dovu::testing::settle_events();
                const Result want = in_one_paragraph(text, caret, key.word);
                const editor::InputSelection got = input()->selection();
                const Result have{shown.editor->blocks().at(0).block.as_text()->text, got.anchor, got.head};
                EXPECT_EQ(have.text.size(), want.text.size());
                EXPECT_TRUE(have.text == want.text);
                EXPECT_EQ(have.anchor, want.anchor);
                EXPECT_EQ(have.head, want.head);
            }
        }
    }
}

// The first paragraph may carry a piece's mark for a moment (Qt gives it
// the mark of the piece an edit from the start ended in, mended after the
// edit, and not while steps to redo are kept): the word keys still take it
// as the line's start, and finish.
TEST_F(WordKeys, AMarkedFirstParagraphIsTheLinesStart) {
    dovu::testing::StepDeadline deadline{std::chrono::seconds(60)};
    const std::string text(30000, 'w');
    for (const auto& [name, key, modifiers] :
         {std::tuple{"Ctrl+Backspace", Qt::Key_Backspace, Qt::KeyboardModifiers(Qt::ControlModifier)},
          std::tuple{"Ctrl+Left", Qt::Key_Left, Qt::KeyboardModifiers(Qt::ControlModifier)},
          std::tuple{"Ctrl+Shift+Left", Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier}}) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(shown.show_editor({new_text_block(TextStyle(TextStyle::Kind::Paragraph), text, {}, {})},
                                                  files / "attachments", QSize(700, 500)));
        shown.editor->place_caret(0, 0);
        dovu::testing::settle_events();
        BlockTextEdit* edit = input()->widget();
        ASSERT_NE(edit, nullptr);
        QTextCursor first(edit->document());
        mark_joined(first, true);
        for (const int position : {0, 10}) {
            QTextCursor cursor(edit->document());
            cursor.setPosition(position);
            edit->setTextCursor(cursor);
            deadline.run(std::string(name) + " at " + std::to_string(position),
                         [&] { QTest::keyClick(edit, key, modifiers); });
            EXPECT_EQ(edit->textCursor().position(), 0);
        }
    }
}

}  // namespace

}  // namespace word_keys_test
