// The keyboard's way through the note's blocks: Tab types in a block, Ctrl+Tab
// and Ctrl+Shift+Tab leave it for the next or previous stop (a row's
// buttons, the next block, the widgets around the editor), also from code
// blocks, and rows far off the screen are reached as the focus comes to them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

#include "editor/editor.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/text.hpp"
#include "ui_fixture.hpp"

using namespace dovu;
using namespace dovu::ui;
using Kind = TextStyle::Kind;

namespace {

Block text(TextStyle style, std::string words, std::uint8_t indent = 0) {
    TextBlock b;
    b.style = style;
    b.text = std::move(words);
    b.format.indent = indent;
    return Block(std::move(b));
}

Block code(std::string words) {
    TextBlock b;
    b.style = Kind::Code;
    b.text = std::move(words);
    b.code_language = "cpp";
    return Block(std::move(b));
}

// The editor view between a field before it and a button after it, in one
// window.
struct EditorFocusKeys : ::testing::Test {
    std::unique_ptr<QWidget> window;
    QLineEdit* before = nullptr;
    QPushButton* after = nullptr;
    EditorView* view = nullptr;
    std::unique_ptr<editor::Editor> editor;

    void open(std::vector<Block> blocks, int height = 500) {
        dovu::testing::qt_app();
        window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        before = new QLineEdit(window.get());
        before->setObjectName(QStringLiteral("before"));
        column->addWidget(before);
        view = new EditorView(window.get());
        column->addWidget(view, 1);
        after = new QPushButton(QStringLiteral("after"), window.get());
        after->setObjectName(QStringLiteral("after"));
        column->addWidget(after);
        window->resize(700, height);
        window->show();
        editor = std::make_unique<editor::Editor>(std::move(blocks), "", *view);
        view->set_editor(editor.get());
        view->render_now();
        QApplication::setActiveWindow(window.get());
        window->activateWindow();
        settle();
    }
    void TearDown() override {
        if (view != nullptr) view->set_editor(nullptr);
        view = nullptr;
        editor.reset();
        window.reset();
        settle();
    }
    static void settle() { dovu::testing::settle_events(); }

    QWidget* input(std::size_t block) const {
        auto* in = static_cast<QtBlockInput*>(editor->blocks().at(block).input.get());
        return in != nullptr ? in->widget() : nullptr;
    }
    // What has the focus, as the row list names it: "block N" for a block's
    // input, a row's button by its element id and its block, else the
    // widget's own name.
    std::string focus() const {
        QWidget* f = QApplication::focusWidget();
        if (f == nullptr) return "nothing";
        for (std::size_t i = 0; i < editor->blocks().size(); ++i) {
            if (input(i) == f) return "block " + std::to_string(i);
            if (QWidget* row = view->row_widget(editor->blocks()[i].id); row != nullptr && row->isAncestorOf(f))
                return to_utf8(f->objectName()) + " of " + std::to_string(i);
        }
        return to_utf8(f->objectName());
    }
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, mods);
        settle();
    }
};

// Blocks: a paragraph, a code block, a task, a toggle holding a paragraph, a
// bullet, a paragraph.
std::vector<Block> mixed_note() {
    return {text(Kind::Paragraph, "para"),   code("int x = 1;"),          text(TextStyle::task(false), "do it"),
            text(Kind::Toggle, "toggle"),    text(Kind::Paragraph, "in", 1), text(Kind::Bullet, "item"),
            text(Kind::Paragraph, "end")};
}

TEST_F(EditorFocusKeys, CtrlTabLeavesABlockForTheNextStopAndCtrlShiftTabForThePrevious) {
    open(mixed_note());
    // Forwards from the field before the editor, Ctrl+Tab out of each block
    // (Tab out of a button): every stop in the order a line is read.
    const std::vector<std::string> forwards = {
        "block 0",          "code-language of 1", "block 1",  "task-toggle of 2", "block 2", "fold-list of 3",
        "block 3",          "block 4",            "block 5",  "block 6",          "after",
    };
    before->setFocus(Qt::OtherFocusReason);
    settle();
    press(Qt::Key_Tab);
    ASSERT_EQ(focus(), forwards.front());
    for (std::size_t i = 1; i < forwards.size(); ++i) {
        const bool in_text = focus().rfind("block ", 0) == 0;
        press(Qt::Key_Tab, in_text ? Qt::ControlModifier : Qt::NoModifier);
        EXPECT_EQ(focus(), forwards[i]) << "after " << forwards[i - 1];
    }
    // And back: Shift+Tab from the button after the editor enters at its
    // last block; Ctrl+Shift+Tab leaves each block backwards, also a bullet,
    // where Shift+Tab alone outdents.
    for (std::size_t i = forwards.size() - 1; i-- > 0;) {
        const bool in_text = focus().rfind("block ", 0) == 0;
        press(Qt::Key_Tab, in_text ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ShiftModifier);
        EXPECT_EQ(focus(), forwards[i]) << "back from " << forwards[i + 1];
    }
    press(Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(focus(), "before");
    // Nothing was typed on the way.
    const std::vector<std::string> texts = {"para", "int x = 1;", "do it", "toggle", "in", "item", "end"};
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(editor->blocks()[i].block.as_text()->text, texts[i]) << i;
}

// Tab itself still types in a block, code blocks included; the key that
// leaves is Ctrl+Tab.
TEST_F(EditorFocusKeys, TabTypesATabCharacterAndCtrlTabLeaves) {
    struct Case {
        const char* what;
        std::size_t block;
        std::string typed;  // the block's text after Tab, Tab
        std::string left_to;
    };
    const std::vector<Case> cases = {
        {"a paragraph", 0, "para\t\t", "code-language of 1"},
        {"a code block", 1, "int x = 1;\t\t", "task-toggle of 2"},
    };
    for (const Case& c : cases) {
        open(mixed_note());
        const std::size_t end = editor->blocks()[c.block].block.as_text()->text.size();
        editor->place_caret(c.block, end);
        settle();
        ASSERT_EQ(focus(), "block " + std::to_string(c.block)) << c.what;
        press(Qt::Key_Tab);
        press(Qt::Key_Tab);
        EXPECT_EQ(focus(), "block " + std::to_string(c.block)) << c.what;
        EXPECT_EQ(editor->blocks()[c.block].block.as_text()->text, c.typed) << c.what;
        press(Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(focus(), c.left_to) << c.what;
        TearDown();
    }
}

// A note longer than the screen: rows far below have no widgets until the
// focus comes to them; Ctrl+Tab walks into them in order, and Shift+Tab
// from after the editor enters at the very last block.
TEST_F(EditorFocusKeys, CtrlTabReachesRowsFarOffTheScreen) {
    std::vector<Block> blocks;
    for (int i = 0; i < 120; ++i) blocks.push_back(text(Kind::Paragraph, "line " + std::to_string(i)));
    open(std::move(blocks), 300);
    ASSERT_LT(view->realized_rows(), 60u) << "the note should be longer than the rows made for the screen";
    editor->place_caret(0, 0);
    settle();
    for (std::size_t i = 1; i < 120; ++i) {
        press(Qt::Key_Tab, Qt::ControlModifier);
        ASSERT_EQ(focus(), "block " + std::to_string(i));
        // The focused block is shown.
        QWidget* f = QApplication::focusWidget();
        const QRect shown(f->mapTo(view->viewport(), QPoint()), f->size());
        EXPECT_TRUE(view->viewport()->rect().intersects(shown)) << "block " << i << " is off the screen";
    }
    press(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(focus(), "after");
    // Back to the top, then Shift+Tab from the button after the editor.
    editor->place_caret(0, 0);
    settle();
    after->setFocus(Qt::OtherFocusReason);
    settle();
    press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focus(), "block 119");
}

}  // namespace
