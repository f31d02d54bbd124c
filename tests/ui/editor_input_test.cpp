// The editor's pointer and key paths on screen, driven with real QTest mouse
// and key events (offscreen): Shift+click across blocks, leaving a code
// block with Enter, a double-click that selects a word, line prefixes and
// the empty-document hint.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QTextEdit>

#include "editor/editor.hpp"
#include "i18n/i18n.hpp"
#include "ui/editor/color_toolbar.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/editor/overlays.hpp"
#include "ui/text.hpp"
#include "focused_editor.hpp"
#include "ui_fixture.hpp"

// Its own names, apart from the other test files built with it.
namespace editor_input_test {

using namespace dovu;
using namespace dovu::ui;
using Kind = TextStyle::Kind;

namespace {

Block text_block(TextStyle style, std::string text) { return new_text_block(style, std::move(text), {}, {}); }

Block image_block(std::string caption) {
    Attachment a;
    a.name = "pic.png";
    a.caption = std::move(caption);
    return Block(std::move(a));
}

struct EditorInput : dovu::testing::FocusedEditor {
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& b : editor->blocks())
            out.push_back(b.block.is_text() ? b.block.as_text()->text : "[image]");
        return out;
    }
    QTextEdit* edit_of(std::size_t index) {
        QWidget* row = view->row_widget(editor->blocks().at(index).id);
        return row != nullptr ? row->findChild<QTextEdit*>() : nullptr;
    }
    static QPoint point_at(QTextEdit* edit, int position) {
        QTextCursor c(edit->document());
        c.setPosition(position);
        return edit->cursorRect(c).center();
    }
    QWidget* find(const QString& name) { return view->window()->findChild<QWidget*>(name); }
};

// ---- Shift+click into another block ------------------------------------------------------------

TEST_F(EditorInput, ShiftClickInAnotherBlockSelectsFromTheCaretToTheClick) {
    struct Case {
        const char* name;
        std::vector<Block> blocks;
        std::size_t bottom;
        std::string copied;
        std::vector<std::string> after_delete;
    };
    const std::vector<Case> cases{
        {"adjacent",
         {text_block(Kind::Paragraph, "top text"), text_block(Kind::Paragraph, "bottom text")},
         1,
         " text\nbott",
         {"topom text"}},
        {"image between",
         {text_block(Kind::Paragraph, "top text"), image_block("cap"), text_block(Kind::Paragraph, "bottom text")},
         2,
         " text\ncap\nbott",
         {"topom text"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.blocks);
        // The bottom block was edited before, so its input has a caret of its
        // own at its end; then the caret goes to "top|text".
        editor->place_caret(c.bottom, 11);
        settle();
        editor->place_caret(0, 3);
        settle();
        QTextEdit* bottom = edit_of(c.bottom);
        ASSERT_NE(bottom, nullptr);
        QTest::mouseClick(bottom->viewport(), Qt::LeftButton, Qt::ShiftModifier, point_at(bottom, 4));
        settle();
        ASSERT_TRUE(editor->selection().active);
        EXPECT_EQ(editor->selection().anchor, (editor::DocumentPosition{0, 3}));
        EXPECT_EQ(editor->selection().head, (editor::DocumentPosition{c.bottom, 4}));
        // Only the document selection is painted: the clicked input holds a
        // plain caret.
        EXPECT_FALSE(bottom->textCursor().hasSelection());

        QApplication::clipboard()->clear();
        key(Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(to_utf8(QApplication::clipboard()->text()), c.copied);
        ASSERT_TRUE(editor->selection().active);
        key(Qt::Key_Delete);
        EXPECT_EQ(texts(), c.after_delete);
        TearDown();
    }
}

TEST_F(EditorInput, ShiftClickInsideTheCaretsBlockIsLeftToTheInput) {
    open({text_block(Kind::Paragraph, "top text"), text_block(Kind::Paragraph, "bottom text")}, 0, 3);
    QTextEdit* top = edit_of(0);
    ASSERT_NE(top, nullptr);
    QTest::mouseClick(top->viewport(), Qt::LeftButton, Qt::ShiftModifier, point_at(top, 6));
    settle();
    EXPECT_FALSE(editor->selection().active);
    EXPECT_EQ(top->textCursor().selectedText(), QStringLiteral(" te"));
}

// ---- Leaving a code block ----------------------------------------------------------------------

TEST_F(EditorInput, ThreeEntersAtTheEndOfACodeBlockLeaveIt) {
    open({text_block(Kind::Code, "abc")}, 0, 3);
    key(Qt::Key_Return);
    EXPECT_EQ(block(0).text, "abc\n");
    key(Qt::Key_Return);
    EXPECT_EQ(block(0).text, "abc\n\n");
    ASSERT_EQ(editor->blocks().size(), 1u);
    key(Qt::Key_Return);
    ASSERT_EQ(editor->blocks().size(), 2u);
    EXPECT_EQ(block(0).text, "abc");
    EXPECT_EQ(block(0).style, TextStyle(Kind::Code));
    EXPECT_EQ(block(1).style, TextStyle(Kind::Paragraph));
    EXPECT_EQ(block(1).text, "");
    EXPECT_EQ(editor->focused_block_index(), std::optional<std::size_t>(1));
}

// ---- A double-click that selects a word ------------------------------------------------------------

TEST_F(EditorInput, ADoubleClickOnAWordOpensTheColourToolbar) {
    open({text_block(Kind::Paragraph, "hello world")});
    QTextEdit* edit = edit_of(0);
    ASSERT_NE(edit, nullptr);
    const QPoint on_world = point_at(edit, 8);
    // A double-click as Qt hands it to a widget: press, release, then the
    // second press comes as a double-click only, and its release.
    QTest::mouseClick(edit->viewport(), Qt::LeftButton, {}, on_world);
    QTest::mouseDClick(edit->viewport(), Qt::LeftButton, {}, on_world);
    QTest::mouseRelease(edit->viewport(), Qt::LeftButton, {}, on_world);
    settle();
    ASSERT_EQ(edit->textCursor().selectedText(), QStringLiteral("world"));
    EXPECT_EQ(editor->color_target().menu, editor::ColorMenu::Closed);
    EXPECT_EQ(editor->color_target().start, 6u);
    EXPECT_EQ(editor->color_target().end, 11u);
    ColorToolbar* toolbar = view->overlays().toolbar();
    ASSERT_NE(toolbar, nullptr);
    EXPECT_TRUE(toolbar->isVisible());
}

// ---- Line prefixes ------------------------------------------------------------------------------------

TEST_F(EditorInput, TypingTheTaskPrefixIntoAnEmptyParagraphGivesAnEmptyTask) {
    open({});
    type(QStringLiteral("- [ ] "));
    ASSERT_EQ(editor->blocks().size(), 1u);
    EXPECT_EQ(block(0).style, TextStyle::task(false));
    EXPECT_EQ(block(0).text, "");
    type(QStringLiteral("milk"));
    EXPECT_EQ(block(0).style, TextStyle::task(false));
    EXPECT_EQ(block(0).text, "milk");
    // The checked form too.
    TearDown();
    open({});
    type(QStringLiteral("- [x] done"));
    EXPECT_EQ(block(0).style, TextStyle::task(true));
    EXPECT_EQ(block(0).text, "done");
}

// ---- The empty-document hint ----------------------------------------------------------------------------

TEST_F(EditorInput, TheEmptyDocumentHintHidesWhileThePaletteIsOpen) {
    open({});
    QTextEdit* edit = edit_of(0);
    ASSERT_NE(edit, nullptr);
    const QString hint = to_qstring(translate("editor.type_text_or_use_to_add_a_block"));
    EXPECT_TRUE(edit->placeholderText() == hint);
    type(QStringLiteral("/"));
    ASSERT_NE(editor->palette(), nullptr);
    EXPECT_TRUE(edit_of(0)->placeholderText().isEmpty());
    key(Qt::Key_Escape);
    ASSERT_EQ(editor->palette(), nullptr);
    EXPECT_TRUE(edit_of(0)->placeholderText() == hint);
}

}  // namespace

}  // namespace editor_input_test
