// The labels that show texts from outside without adding to them: a long
// word (a fingerprint, a plug-in's token) wraps inside the label's width
// while its text stays the sender's, and a long failure text shows a few
// lines, says how many there are, shows them all on request and copies the
// whole text.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <string>

#include "i18n/i18n.hpp"
#include "ui/outside_text.hpp"
#include "ui/text.hpp"
#include "ui/ui_fixture.hpp"
#include "ui/widgets/failure_text.hpp"
#include "ui/widgets/wrap_label.hpp"

// Its own names, apart from the other test files built with it.
namespace failure_text_test {

using namespace dovu;
using namespace dovu::ui;

namespace {

// Every character of the shown form of a control is one the window's font
// has: a control picture it lacks would be drawn as a box.
TEST(WrapLabel, ControlsAreShownWithCharactersTheFontHas) {
    dovu::testing::qt_app();
    const QFontMetrics metrics(QGuiApplication::font());
    for (const char16_t control : {u'\0', u'\x07', u'\x08', u'\x1b', u'\x7f', u'\x9b'}) {
        const QString shown = outside_text(QString(QChar(control)), OutsideForm::line);
        ASSERT_FALSE(shown.isEmpty());
        for (const QChar c : shown)
            EXPECT_TRUE(metrics.inFontUcs4(c.unicode()))
                << "U+" << std::hex << static_cast<int>(c.unicode()) << " for control " << static_cast<int>(control)
                << " is missing from " << QGuiApplication::font().family().toStdString();
    }
}

TEST(WrapLabel, LongWordsWrapInsideTheWidthWithTheTextUnchanged) {
    dovu::testing::qt_app();
    struct Case {
        const char* what;
        QString text;
    };
    const Case cases[] = {
        {"a word of 300 letters", QString(300, u'w')},
        {"a fingerprint and its relative time",
         QStringLiteral("Device 490666d4563d0f2a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a1b0c9d8e7f6a5 · 5 min ago")},
        {"a member's title", QStringLiteral("Device 490666d4 · @alexandrina_konstantinopoulou")},
        {"words of a sentence", QStringLiteral("Pending approval · 2 devices and some more words to wrap")},
    };
    for (const int width : {120, 232}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(width));
            QWidget parent;
            auto* column = new QVBoxLayout(&parent);
            column->setContentsMargins(0, 0, 0, 0);
            auto* label = new WrapLabel(&parent);
            set_outside_label(*label, c.text);
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            column->addWidget(label);
            column->addStretch(1);
            parent.resize(width, 600);
            parent.show();
            dovu::testing::settle_events();
            // Exactly the sender's text, to read and to copy.
            EXPECT_EQ(label->text(), c.text);
            EXPECT_FALSE(label->text().contains(QChar(0x200B)));
            // As many lines as the text needs at that width, each inside
            // it, and the label as tall as they are.
            const int advance = label->fontMetrics().horizontalAdvance(c.text);
            const int lines = label->line_count(label->width());
            EXPECT_GE(lines, (advance + width - 1) / width) << "a word runs past the edge";
            EXPECT_EQ(label->width(), width);
            EXPECT_GE(label->height(), lines * label->fontMetrics().height());
            EXPECT_EQ(label->height(), label->heightForWidth(width));
            EXPECT_FALSE(label->cut());
        }
    }
}

// The lines the label draws give back its whole text, nothing left out and
// nothing added, however the text breaks: between words, inside a word
// longer than the line, at its own line breaks, after a space at a line's
// end, between the halves of no surrogate pair. With a line limit the lines
// drawn are the text's beginning.
TEST(WrapLabel, TheLinesDrawnGiveBackTheWholeText) {
    dovu::testing::qt_app();
    const QString cases[] = {
        QStringLiteral("x"),
        QStringLiteral("Pending approval · 2 devices and some more words to wrap."),
        QString(300, u'w') + QStringLiteral("!"),
        QStringLiteral("runtime error: main.lua:3\n  at line 1\n\n  at line 2\n"),
        QStringLiteral("trailing space at the end of a line "),
        QStringLiteral("\U0001F600\U0001F601\U0001F602 emoji and \u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 and "
                       "\uD55C\uAD6D\uC5B4\uBA54\uBAA8\uAC00\uAE38\uAC8C\uC774\uC5B4\uC9D1\uB2C8\uB2E4"),
    };
    for (const int width : {60, 120, 232}) {
        for (const QString& text : cases) {
            SCOPED_TRACE(text.left(30).toStdString() + " at " + std::to_string(width));
            WrapLabel label;
            set_outside_label(label, text, OutsideForm::lines);
            const QString shown = label.text();
            label.resize(width, label.heightForWidth(width));
            const QStringList lines = label.shown_lines(width);
            EXPECT_EQ(lines.join(QString()).toStdString(), shown.toStdString());
            EXPECT_EQ(lines.size(), label.line_count(width));
            label.set_most_lines(2);
            const QStringList limited = label.shown_lines(width);
            EXPECT_EQ(limited.size(), std::min<qsizetype>(2, lines.size()));
            EXPECT_EQ(limited, lines.mid(0, limited.size()));
        }
    }
}

// A selectable label (an error line) is selected and copied as a label's
// text is, and what is copied is the label's text, nothing added.
TEST(WrapLabel, ASelectableLabelSelectsAndCopiesItsOwnText) {
    dovu::testing::qt_app();
    QWidget parent;
    auto* column = new QVBoxLayout(&parent);
    auto* label = new WrapLabel(&parent);
    label->set_selectable(true);
    const QString text = QStringLiteral("Could not reach the host: ") + QString(200, u'z');
    set_outside_label(*label, text);
    column->addWidget(label);
    parent.resize(240, 400);
    parent.show();
    dovu::testing::settle_events();
    ASSERT_GT(label->line_count(label->width()), 2);
    EXPECT_EQ(label->focusPolicy(), Qt::ClickFocus);

    struct Case {
        const char* what;
        std::function<void()> act;
        QString copied;
    };
    const QPoint start = label->contentsRect().topLeft() + QPoint(1, label->fontMetrics().height() / 2);
    const QString could = QStringLiteral("Could");
    const int could_width = label->fontMetrics().horizontalAdvance(could);
    const Case cases[] = {
        {"nothing selected: the whole text", [] {}, text},
        {"a drag over the first word",
         [&] {
             QTest::mousePress(label, Qt::LeftButton, Qt::NoModifier, start);
             QTest::mouseMove(label, start + QPoint(could_width, 0));
             QTest::mouseRelease(label, Qt::LeftButton, Qt::NoModifier, start + QPoint(could_width, 0));
         },
         could},
        {"a drag down into the wrapped word",
         [&] {
             const QPoint below = start + QPoint(0, 2 * label->fontMetrics().height());
             QTest::mousePress(label, Qt::LeftButton, Qt::NoModifier, start);
             QTest::mouseMove(label, below);
             QTest::mouseRelease(label, Qt::LeftButton, Qt::NoModifier, below);
         },
         QString()},
        {"select all", [&] { QTest::keyClick(label, Qt::Key_A, Qt::ControlModifier); }, text},
        {"a selection of an earlier text is none",
         [&] {
             QTest::keyClick(label, Qt::Key_A, Qt::ControlModifier);
             set_outside_label(*label, QStringLiteral("Another error"));
         },
         QStringLiteral("Another error")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_outside_label(*label, text);
        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, start);  // no selection
        c.act();
        label->setFocus(Qt::MouseFocusReason);
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
        const QString copied = QGuiApplication::clipboard()->text();
        if (c.copied.isEmpty()) {
            // Some of the first line and some of the wrapped word, in order.
            EXPECT_TRUE(text.startsWith(copied) && copied.size() > could.size()) << copied.toStdString();
        } else {
            EXPECT_EQ(copied, c.copied);
        }
    }
}

std::string traceback(int lines) {
    std::string text = "runtime error: main.lua:3: " + std::string(180, 'x');
    for (int i = 0; i < lines; ++i) text += "\n  at line " + std::to_string(i) + " in main.lua";
    return text;
}

struct FailureTextTest : ::testing::Test {
    std::unique_ptr<QWidget> window;
    FailureText* failure = nullptr;
    void SetUp() override {
        dovu::testing::qt_app();
        set_ui_language(Language::English);
        window = std::make_unique<QWidget>();
        QWidget& parent = *window;
        auto* column = new QVBoxLayout(&parent);
        column->setContentsMargins(0, 0, 0, 0);
        failure = new FailureText(6, &parent);
        column->addWidget(failure);
        column->addStretch(1);
        parent.resize(400, 900);
        parent.show();
        dovu::testing::settle_events();
    }
    void TearDown() override { set_ui_language(Language::English); }
    QPushButton* more() { return failure->findChild<QPushButton*>(QStringLiteral("failure-more")); }
    QPushButton* copy() { return failure->findChild<QPushButton*>(QStringLiteral("failure-copy")); }
    void set(const std::string& text) {
        failure->set_text(text);
        dovu::testing::settle_events();
    }
};

TEST_F(FailureTextTest, ALongFailureSaysMoreFollowsShowsItAllAndCopiesTheWholeText) {
    const std::string text = traceback(26);
    set(text);
    ASSERT_TRUE(more() && copy());
    WrapLabel* label = failure->label();
    const int whole = label->line_count(label->width());
    ASSERT_GT(whole, 6);
    // A few lines shown, and buttons that say so, reached by Tab and named.
    EXPECT_TRUE(label->cut());
    EXPECT_LE(label->height(), 6 * label->fontMetrics().lineSpacing() + 2);
    for (QPushButton* button : {more(), copy()}) {
        EXPECT_TRUE(button->isVisible());
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(node, nullptr);
        EXPECT_FALSE(node->text(QAccessible::Name).isEmpty());
    }
    EXPECT_EQ(more()->text(), QStringLiteral("Show all %1 lines").arg(whole));
    // The whole text is the label's, and is what is copied: the sender's
    // text, nothing added to it.
    EXPECT_EQ(label->text(), to_qstring(text));
    EXPECT_EQ(label->accessibleName(), to_qstring(text));
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(copy(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), to_qstring(text));

    // All of it on request, by keyboard too, and back.
    more()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(more(), Qt::Key_Space);
    dovu::testing::settle_events();
    EXPECT_FALSE(label->cut());
    EXPECT_GE(label->height(), whole * label->fontMetrics().height());
    EXPECT_EQ(more()->text(), QStringLiteral("Show less"));
    QTest::mouseClick(more(), Qt::LeftButton);
    dovu::testing::settle_events();
    EXPECT_TRUE(label->cut());

    // In Korean.
    set_ui_language(Language::Korean);
    QEvent changed(QEvent::LanguageChange);
    QCoreApplication::sendEvent(failure, &changed);
    EXPECT_EQ(more()->text(), to_qstring(translate_with("ui.failure_show_all", {{"count", std::to_string(whole)}})));
    EXPECT_EQ(copy()->text(), to_qstring(translate("ui.failure_copy")));
}

TEST_F(FailureTextTest, AShortFailureShowsAloneAndAnEmptyOneHides) {
    struct Case {
        const char* what;
        std::string text;
        bool shown;
    };
    const Case cases[] = {
        {"one line", "runtime error: boom", true},
        {"six lines", traceback(5).substr(0, 30) + "\n1\n2\n3\n4\n5", true},
        {"a new long text after a short one", traceback(10), true},
        {"nothing", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set(c.text);
        EXPECT_EQ(failure->isVisible(), c.shown);
        if (!c.shown) continue;
        const bool longer = failure->label()->line_count(failure->label()->width()) > 6;
        EXPECT_EQ(more()->isVisible(), longer);
        EXPECT_EQ(copy()->isVisible(), longer);
        EXPECT_EQ(failure->label()->cut(), longer);
        EXPECT_EQ(failure->text(), to_qstring(c.text));
    }
}

}  // namespace

}  // namespace failure_text_test
