// The block painter on screen (offscreen): syntax colours follow typing into
// a Code block within the next repaint, and #tag / @mention pills lie under
// their tokens.

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <functional>

#include "editor/code/highlighter.hpp"
#include "editor/editor.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "format_color.hpp"
#include "ui_fixture.hpp"

// Its own names, apart from the other test files built with it.
namespace code_paint_test {

using namespace dovu;
using namespace dovu::ui;
using Kind = TextStyle::Kind;
using dovu::testing::format_color;

namespace {

// Counts the paints of one widget.
class PaintCounter final : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

struct PaintFixture : ::testing::Test {
    std::unique_ptr<EditorView> view;
    std::unique_ptr<editor::Editor> editor;

    void open(Block block) {
        dovu::testing::qt_app();
        view = std::make_unique<EditorView>();
        // Colours are compared: no request may run out of time on a slow build.
        view->set_highlight_clock(ManualClock().clock());
        view->resize(700, 400);
        view->show();
        editor = std::make_unique<editor::Editor>(std::vector<Block>{std::move(block)}, "/nonexistent", *view);
        view->set_editor(editor.get());
        view->render_now();
        QApplication::setActiveWindow(view.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        editor->place_caret(0, editor->blocks()[0].block.as_text()->text.size());
        view->render_now();
        ASSERT_TRUE(dovu::testing::process_until([this] { return edit() != nullptr && edit()->hasFocus(); }));
    }
    void TearDown() override {
        if (view) view->set_editor(nullptr);
        editor.reset();
        view.reset();
    }
    BlockTextEdit* edit() const {
        auto* input = static_cast<QtBlockInput*>(editor->blocks()[0].input.get());
        return input != nullptr ? input->widget() : nullptr;
    }
};

}  // namespace

#ifdef DOVU_HAVE_GRAMMARS

TEST_F(PaintFixture, TypingIntoACppBlockColoursTheKeywordByTheNextRepaint) {
    Block block = new_text_block(TextStyle(Kind::Code), "int f() {\n  \n}", BlockFormat{}, {});
    block.as_text()->code_language = "cpp";
    open(std::move(block));
    // The caret goes onto the empty second line.
    QTextCursor cursor = edit()->textCursor();
    cursor.setPosition(12);
    edit()->setTextCursor(cursor);
    PaintCounter counter;
    edit()->viewport()->installEventFilter(&counter);

    QTest::keyClicks(edit(), QStringLiteral("return 0;"));
    const int before = counter.paints;
    ASSERT_TRUE(dovu::testing::process_until([&] { return counter.paints > before; }));
    const QColor keyword = to_qcolor(*code::syntax_theme_color(code::SyntaxTheme::Light, "keyword"));
    const QTextBlock second = edit()->document()->findBlockByNumber(1);
    ASSERT_EQ(second.text(), QStringLiteral("  return 0;"));
    EXPECT_EQ(format_color(second, 2, 6), keyword);
    // The keyword is painted in its colour: some pixel of it is that colour.
    const QImage image = edit()->viewport()->grab().toImage();
    const QRectF bounds = edit()->document()->documentLayout()->blockBoundingRect(second);
    int matching = 0;
    for (int y = static_cast<int>(bounds.top()); y < static_cast<int>(bounds.bottom()); ++y) {
        for (int x = 0; x < image.width() / 2; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - keyword.red()) + std::abs(c.green() - keyword.green()) +
                    std::abs(c.blue() - keyword.blue()) < 40)
                ++matching;
        }
    }
    EXPECT_GT(matching, 0);

    // An edit that makes the keyword plain text takes its colour away again.
    cursor = edit()->textCursor();
    cursor.setPosition(2);
    edit()->setTextCursor(cursor);
    QTest::keyClicks(edit(), QStringLiteral("//"));
    QCoreApplication::processEvents();
    EXPECT_NE(format_color(edit()->document()->findBlockByNumber(1), 4, 6), keyword);
}

// Typing, pasting many lines, replacing a selection across lines, undo and
// redo in a Code block: after each, the block's text, the input's and the
// highlighter's are the document's whole plain text, byte for byte.
TEST_F(PaintFixture, EveryEditReachesTheBlockAndTheHighlighterExactly) {
    std::string source;
    for (int n = 0; n < 400; ++n) source += "int f" + std::to_string(n) + "() { return " + std::to_string(n) + "; }\n";
    Block block = new_text_block(TextStyle(Kind::Code), source, BlockFormat{}, {});
    block.as_text()->code_language = "cpp";
    open(std::move(block));
    auto* input = static_cast<QtBlockInput*>(editor->blocks()[0].input.get());
    auto place = [&](int position, int anchor = -1) {
        QTextCursor cursor = edit()->textCursor();
        cursor.setPosition(anchor < 0 ? position : anchor);
        if (anchor >= 0) cursor.setPosition(position, QTextCursor::KeepAnchor);
        edit()->setTextCursor(cursor);
    };
    auto paste = [&](const QString& text) {
        auto* data = new QMimeData;
        data->setText(text);
        QApplication::clipboard()->setMimeData(data);
        edit()->paste();
    };
    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        {"typing", [&] { place(4000); QTest::keyClicks(edit(), QStringLiteral("abc")); }},
        {"Backspace", [&] { QTest::keyClick(edit(), Qt::Key_Backspace); }},
        {"Enter", [&] { QTest::keyClick(edit(), Qt::Key_Return); }},
        {"Korean from the input method", [&] {
             QInputMethodEvent commit;
             commit.setCommitString(QStringLiteral("한글"));
             QCoreApplication::sendEvent(edit(), &commit);
         }},
        {"a paste of many lines", [&] { place(100); paste(QStringLiteral("// a\n/* b\n*/ int q;\r\n\n")); }},
        {"a selection across lines replaced", [&] { place(9000, 50); QTest::keyClicks(edit(), QStringLiteral("x")); }},
        {"undo", [&] { edit()->undo(); }},
        {"undo again", [&] { edit()->undo(); }},
        {"redo", [&] { edit()->redo(); }},
        {"all replaced", [&] { edit()->selectAll(); paste(QStringLiteral("int z;")); }},
        {"undone", [&] { edit()->undo(); }},
    };
    for (const auto& [name, act] : edits) {
        SCOPED_TRACE(name);
        act();
        QCoreApplication::processEvents();
        const std::string plain = to_utf8(edit()->toPlainText());
        ASSERT_EQ(input->current_text(), plain);
        ASSERT_EQ(editor->blocks()[0].block.as_text()->text, plain);
        ASSERT_NE(input->highlight(), nullptr);
        ASSERT_NE(input->highlight()->highlighter(), nullptr);
        ASSERT_EQ(input->highlight()->highlighter()->text(), plain);
    }
}

#endif

TEST_F(PaintFixture, AMentionPillLiesUnderTheMention) {
    open(new_text_block(TextStyle(Kind::Paragraph), "an @anna now #x", BlockFormat{}, {}));
    const std::vector<PaintQuad> quads =
        edit()->painter().quads(*edit()->document(), edit()->owner()->mirror(), 0, edit()->height());
    ASSERT_EQ(quads.size(), 2u);
    const QTextBlock line = edit()->document()->begin();
    const QTextLine row = line.layout()->lineAt(0);
    const QPointF origin = edit()->document()->documentLayout()->blockBoundingRect(line).topLeft();
    // "@anna" is [3, 8): the pill reaches one pixel past each end.
    EXPECT_NEAR(quads[0].rect.left(), origin.x() + row.cursorToX(3) - 1, 0.01);
    EXPECT_NEAR(quads[0].rect.right(), origin.x() + row.cursorToX(8) + 1, 0.01);
    EXPECT_NEAR(quads[0].rect.top(), origin.y() + row.y() + 2, 0.01);
    EXPECT_NEAR(quads[0].rect.height(), row.height() - 4, 0.01);
    const QColor primary = to_qcolor(applied_theme_palette().primary);
    EXPECT_NEAR(quads[0].color.alphaF(), 0.28, 0.01);
    EXPECT_EQ(quads[0].color.rgb(), primary.rgb());
    EXPECT_NEAR(quads[1].color.alphaF(), 0.15, 0.01);  // a tag's pill is paler

    // On screen: above the letters of "@anna" the pill's colour, beside it
    // the background.
    edit()->viewport()->repaint();
    const QImage image = edit()->viewport()->grab().toImage();
    const int y = static_cast<int>(quads[0].rect.top()) + 2;
    const int inside = static_cast<int>(quads[0].rect.center().x());
    const int outside = static_cast<int>(origin.x() + row.cursorToX(10));  // above "now"
    const QColor pill = image.pixelColor(inside, y);
    const QColor ground = image.pixelColor(outside, y);
    EXPECT_NE(pill.rgb(), ground.rgb());
    auto blend = [](int under, int over) { return static_cast<int>(std::lround(under * 0.72 + over * 0.28)); };
    EXPECT_NEAR(pill.red(), blend(ground.red(), primary.red()), 4);
    EXPECT_NEAR(pill.green(), blend(ground.green(), primary.green()), 4);
    EXPECT_NEAR(pill.blue(), blend(ground.blue(), primary.blue()), 4);
}

}  // namespace code_paint_test
