// A line without a break opportunity, pasted, opened or typed into: Qt's
// word wrap measures such a word to its end again for every row it fills
// (time growing with the square of its length), so an input whose text holds
// one breaks its rows anywhere, and it does so before the text is laid out.
// Lines of ordinary words keep wrapping at word boundaries.

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <memory>
#include <string>
#include <vector>

#include "editor/editor.hpp"
#include "editor/long_words.hpp"
#include "platform/temp_folder.hpp"
#include "ui/comments/comment_input_edit.hpp"
#include "ui/editor/qt_block_input.hpp"
#include "ui/text.hpp"
#include "ui/widgets/row_wrap.hpp"
#include "shown_editor.hpp"
#include "ui_fixture.hpp"

namespace long_line_test {

using namespace dovu;
using namespace dovu::ui;
using Kind = TextStyle::Kind;

namespace {

// Long enough to need breaking inside, short enough that a pass of Qt's word
// wrap over it takes a moment only.
const QString kLongWord = QString(5000, QLatin1Char('w'));

QString prose(int length) {
    QString text;
    while (text.size() < length) text += QStringLiteral("wwwwwwwwww ");
    return text;
}

// The wrap mode of every pass Qt lays the document out in.
struct LayoutPasses {
    std::vector<QTextOption::WrapMode> modes;
    QMetaObject::Connection connection;
    explicit LayoutPasses(QTextDocument& document) {
        connection = QObject::connect(document.documentLayout(), &QAbstractTextDocumentLayout::update, [this, &document] {
            modes.push_back(document.defaultTextOption().wrapMode());
        });
    }
    ~LayoutPasses() { QObject::disconnect(connection); }
    bool all_anywhere() const {
        return std::ranges::all_of(modes, [](QTextOption::WrapMode m) { return m == QTextOption::WrapAnywhere; });
    }
};

// Whether some row of the document ends inside a word (between two letters).
bool breaks_inside_a_word(const QTextDocument& document) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        QTextLayout* layout = block.layout();
        for (int r = 0; r + 1 < layout->lineCount(); ++r) {
            const int end = layout->lineAt(r).textStart() + layout->lineAt(r).textLength();
            if (end > 0 && end < text.size() && !text.at(end - 1).isSpace() && !text.at(end).isSpace()) return true;
        }
    }
    return false;
}

struct LongLine : ::testing::Test {
    dovu::testing::TempFolder files;
    dovu::testing::ShownEditor shown;

    void SetUp() override { dovu::testing::qt_app(); }
    void TearDown() override {
        QGuiApplication::clipboard()->clear();
        shown.close_editor();
    }
    void show_text(const std::string& text) {
        ASSERT_NO_FATAL_FAILURE(shown.show_editor({new_text_block(TextStyle(Kind::Paragraph), text, {}, {})},
                                                  files / "attachments", QSize(700, 400)));
        shown.editor->place_caret(0, text.size());
        dovu::testing::settle_events();
        ASSERT_NE(edit(), nullptr);
    }
    BlockTextEdit* edit() { return static_cast<QtBlockInput*>(shown.editor->blocks().at(0).input.get())->widget(); }
    std::string stored() { return shown.editor->blocks().at(0).block.as_text()->text; }
    void paste(QWidget* into, const QString& text) {
        auto* data = new QMimeData;
        data->setText(text);
        QGuiApplication::clipboard()->setMimeData(data);
        into->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(into, Qt::Key_V, Qt::ControlModifier);
        dovu::testing::settle_events();
    }
};

TEST_F(LongLine, ALongWordPastedIntoABlockIsLaidOutBreakingAnywhereAndStored) {
    struct Case {
        const char* name;
        QString pasted;
        bool anywhere;
    };
    const std::vector<Case> cases{
        {"one word of 5,000 letters", kLongWord, true},
        {"5,000 characters of Hebrew without a space", QString(5000, QChar(0x05d0)), true},
        {"5,000 characters of short words", prose(5000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(show_text("ab"));
        const LayoutPasses passes(*edit()->document());
        paste(edit(), c.pasted);
        QTest::keyClicks(edit(), QStringLiteral("ENDMARK"));
        dovu::testing::settle_events();
        EXPECT_EQ(stored(), "ab" + to_utf8(c.pasted) + "ENDMARK");
        EXPECT_EQ(wraps_anywhere(*edit()->document()), c.anywhere);
        EXPECT_FALSE(passes.modes.empty());
        if (c.anywhere) EXPECT_TRUE(passes.all_anywhere()) << "a pass ran wrapping at words over the long word";
        else EXPECT_FALSE(breaks_inside_a_word(*edit()->document()));
    }
}

// A stored note that holds such a line is laid out breaking anywhere from
// its first pass; the mode follows the text as it is edited, undone and
// redone.
TEST_F(LongLine, TheModeFollowsTheTextFromOpeningThroughEditsAndUndo) {
    ASSERT_NO_FATAL_FAILURE(show_text("ab " + to_utf8(kLongWord)));
    EXPECT_TRUE(wraps_anywhere(*edit()->document()));
    EXPECT_GT(edit()->document()->begin().layout()->lineCount(), 1);

    // Cut down to short words: the rows wrap at words again.
    edit()->selectAll();
    QTest::keyClicks(edit(), QStringLiteral("ab cd"));
    dovu::testing::settle_events();
    EXPECT_EQ(stored(), "ab cd");
    EXPECT_FALSE(wraps_anywhere(*edit()->document()));

    // Undo brings the long word back, laid out breaking anywhere.
    {
        const LayoutPasses passes(*edit()->document());
        for (int i = 0; i < 8 && stored() != "ab " + to_utf8(kLongWord); ++i) {
            QTest::keyClick(edit(), Qt::Key_Z, Qt::ControlModifier);
            dovu::testing::settle_events();
        }
        EXPECT_EQ(stored(), "ab " + to_utf8(kLongWord));
        EXPECT_TRUE(wraps_anywhere(*edit()->document()));
    }

    // Typing a word longer than the limit key by key switches at the key
    // that makes it long.
    ASSERT_NO_FATAL_FAILURE(show_text("ab " + std::string(editor::kLongestWrappedWord - 1, 'w')));
    EXPECT_FALSE(wraps_anywhere(*edit()->document()));
    QTest::keyClicks(edit(), QStringLiteral("w"));
    dovu::testing::settle_events();
    EXPECT_FALSE(wraps_anywhere(*edit()->document()));
    QTest::keyClicks(edit(), QStringLiteral("w"));
    dovu::testing::settle_events();
    EXPECT_TRUE(wraps_anywhere(*edit()->document()));
}

// Each pass over a long line costs its length: a new width of the editor lays
// a block's text out once (the row gives the document its width; the
// widget's own resize does not lay it out again at the same width).
TEST_F(LongLine, ANewWidthLaysTheTextOutOnce) {
    ASSERT_NO_FATAL_FAILURE(show_text(to_utf8(kLongWord)));
    const int rows = edit()->document()->begin().layout()->lineCount();
    const LayoutPasses passes(*edit()->document());
    shown.view->resize(shown.view->width() - 120, shown.view->height());
    shown.view->render_now();
    dovu::testing::settle_events();
    EXPECT_GT(edit()->document()->begin().layout()->lineCount(), rows);
    EXPECT_EQ(passes.modes.size(), 1u);
}

TEST_F(LongLine, TheCommentComposerBreaksALongPastedWordAnywhere) {
    CommentInputEdit composer(nullptr);
    composer.resize(400, 80);
    composer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&composer));
    QApplication::setActiveWindow(&composer);
    const LayoutPasses passes(*composer.document());
    paste(&composer, kLongWord);
    EXPECT_EQ(composer.toPlainText(), kLongWord);
    EXPECT_TRUE(wraps_anywhere(*composer.document()));
    EXPECT_TRUE(passes.all_anywhere());
    composer.setPlainText(prose(3000));
    EXPECT_FALSE(wraps_anywhere(*composer.document()));
    composer.setPlainText(QStringLiteral("ab\n") + kLongWord);
    EXPECT_TRUE(wraps_anywhere(*composer.document()));
}

// The pills under #tags are looked for only in the rows inside the band
// being painted: a long line full of tags costs its visible rows, not all.
TEST_F(LongLine, OnlyTheRowsInsideTheBandGetPills) {
    std::string text;
    while (text.size() < 20000) text += "#tag ";
    ASSERT_NO_FATAL_FAILURE(show_text(text));
    QTextDocument& document = *edit()->document();
    const QTextLayout* layout = document.begin().layout();
    ASSERT_GT(layout->lineCount(), 20);
    const QTextLine first = layout->lineAt(0);
    const std::vector<PaintQuad> quads = edit()->painter().quads(document, edit()->owner()->mirror(), 0, first.height() - 1);
    ASSERT_FALSE(quads.empty());
    for (const PaintQuad& quad : quads) EXPECT_LT(quad.rect.top(), first.y() + first.height());
    // The row holds its own tags only.
    EXPECT_LE(quads.size(), static_cast<std::size_t>(first.textLength() / 5 + 1));
}

}  // namespace

}  // namespace long_line_test
