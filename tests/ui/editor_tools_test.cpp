// The editor's tools on screen, driven with real key and mouse events
// (offscreen): the slash palette and its emoji picker, the #tag list, the
// colour toolbar and the gutter cells.

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include "editor/editor.hpp"
#include "i18n/i18n.hpp"
#include "ui/editor/color_toolbar.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/editor/row_gutter.hpp"
#include "ui/editor/mention_text.hpp"
#include "ui/editor/overlays.hpp"
#include "ui/editor/palette_panel.hpp"
#include "ui/editor/suggestion_popup.hpp"
#include "ui/text.hpp"
#include "focused_editor.hpp"
#include "ui_fixture.hpp"

using namespace dovu;
using namespace dovu::ui;
using Kind = TextStyle::Kind;

namespace {

// These tests drive the editor the way a user does and compare two sides after each step: the
// editor's own state (blocks, palette, suggestion, colours) and the widgets on screen, found by
// object name or by focus. A fixture test opens a document first, then sends input, which goes
// mostly to whichever widget has the focus, so a step that moves the focus decides where the next
// keys land. Tests that send mouse or composition events themselves call settle() before they look
// at the result. The mention tests at the end need no editor and measure a text widget on its own.
struct EditorTools : dovu::testing::FocusedEditor {
    // The search starts at the window, not the view, so a panel parented outside the view is found
    // too. It also returns hidden widgets.
    QWidget* find(const QString& name) { return view->window()->findChild<QWidget*>(name); }
    // A widget that does not exist counts as not shown, and so does one whose parent is hidden, so
    // a false result does not tell these cases apart.
    bool shown(const QString& name) {
        QWidget* w = find(name);
        return w != nullptr && w->isVisible();
    }
};

TEST_F(EditorTools, SlashOpensThePaletteAndH1EnterMakesAHeading) {
    open({});
    type(QStringLiteral("/"));
    ASSERT_NE(editor->palette(), nullptr);
    PalettePanel* panel = view->overlays().palette();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    auto* search = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(search, nullptr);
    EXPECT_TRUE(panel->isAncestorOf(search));
    EXPECT_EQ(search->placeholderText(), to_qstring(translate("editor.search_commands")));
    EXPECT_TRUE(shown(QStringLiteral("block-commands")));
    EXPECT_TRUE(shown(QStringLiteral("commands.heading_1")));
    // The slash that opened the palette must not stay in the block.
    EXPECT_EQ(block(0).text, "");

    type(QStringLiteral("h1"));
    // "h1" leaves a single command, so the Enter below can only choose the heading.
    EXPECT_EQ(editor->slash_palette().commands().size(), 1u);
    EXPECT_FALSE(shown(QStringLiteral("common.text")));
    EXPECT_TRUE(shown(QStringLiteral("commands.heading_1")));
    key(Qt::Key_Return);
    EXPECT_EQ(editor->palette(), nullptr);
    // The panel is hidden, not deleted, when the palette closes; this pointer is read after
    // closing and relies on that.
    EXPECT_FALSE(panel->isVisible());
    ASSERT_EQ(editor->blocks().size(), 1u);
    EXPECT_EQ(block(0).style, TextStyle(Kind::Heading1));
    EXPECT_EQ(block(0).text, "");
    // The focus has to be back in a text edit, or the "Title" typed below would not reach the
    // block.
    auto* edit = qobject_cast<QTextEdit*>(QApplication::focusWidget());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->toPlainText(), QString());
    type(QStringLiteral("Title"));
    EXPECT_EQ(block(0).text, "Title");
}

TEST_F(EditorTools, EscapeLeavesTheTextAsItWasAndArrowsMoveTheSelection) {
    open({new_text_block(Kind::Paragraph, "ab", {}, {})});
    auto* edit = qobject_cast<QTextEdit*>(QApplication::focusWidget());
    // The caret goes to position 2, behind "ab"; the end of the test checks that it is there again
    // after Escape.
    edit->moveCursor(QTextCursor::End);
    key(Qt::Key_Slash, Qt::ControlModifier);
    ASSERT_NE(editor->palette(), nullptr);
    key(Qt::Key_Up);
    // Up on the first command wraps round to the last one, index kBlockCommandCount - 1.
    EXPECT_EQ(editor->palette()->selected, editor::kBlockCommandCount - 1);
    const auto& rows = view->overlays().palette()->rows();
    EXPECT_TRUE(rows.back()->selected());
    key(Qt::Key_Escape);
    EXPECT_EQ(editor->palette(), nullptr);
    EXPECT_EQ(block(0).text, "ab");
    // Opening the palette, moving in it and leaving it must not count as a change to the document.
    EXPECT_EQ(changes, 0);
    edit = qobject_cast<QTextEdit*>(QApplication::focusWidget());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->textCursor().position(), 2);
}

TEST_F(EditorTools, ClickingRowsAppliesTheirCommandOrEmoji) {
    open({new_text_block(Kind::Paragraph, "ab", {}, {})});
    key(Qt::Key_Slash, Qt::ControlModifier);
    auto* quote = find(QStringLiteral("commands.quote"));
    ASSERT_NE(quote, nullptr);
    QTest::mouseClick(quote, Qt::LeftButton);
    settle();
    EXPECT_EQ(editor->palette(), nullptr);
    EXPECT_EQ(block(0).style, TextStyle(Kind::Quote));
    EXPECT_EQ(block(0).text, "ab");

    key(Qt::Key_Slash, Qt::ControlModifier);
    QTest::mouseClick(find(QStringLiteral("common.emoji")), Qt::LeftButton);
    settle();
    auto* results = qobject_cast<QListView*>(find(QStringLiteral("emoji-results")));
    ASSERT_NE(results, nullptr);
    ASSERT_TRUE(results->isVisible());
    // A row that is not the selected one: its own emoji is inserted.
    const QModelIndex third = results->model()->index(2, 0);
    // The text is copied before the click, because the click closes the palette and its picker
    // goes with it. Index 2 here and row 2 of the list are the same entry.
    const std::string emoji(editor->palette()->picker->model.results()->at(2)->emoji);
    // An item view takes its mouse events on the viewport, and visualRect() is in viewport
    // coordinates, so the click is sent there.
    QTest::mouseClick(results->viewport(), Qt::LeftButton, {}, results->visualRect(third).center());
    settle();
    EXPECT_EQ(editor->palette(), nullptr);
    EXPECT_EQ(block(0).text, emoji + "ab");
}

TEST_F(EditorTools, AKoreanCompositionInTheSearchKeepsItsKeys) {
    open({});
    type(QStringLiteral("/"));
    auto* search = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(search, nullptr);
    // A preedit string without a commit leaves the composition open. While it is open, Down and
    // Return belong to the input method: the palette must stay open with its selection still at 0.
    QInputMethodEvent preedit(QStringLiteral("\u314e"), {});
    QCoreApplication::sendEvent(search, &preedit);
    settle();
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    ASSERT_NE(editor->palette(), nullptr);
    EXPECT_EQ(editor->palette()->selected, 0u);
    // A new event has an empty preedit, so sending it with a commit string ends the composition,
    // and only the finished syllable stands in the field.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\ud558"));
    QCoreApplication::sendEvent(search, &commit);
    settle();
    EXPECT_EQ(search->text(), QStringLiteral("\ud558"));
    key(Qt::Key_Escape);
    EXPECT_EQ(editor->palette(), nullptr);
    EXPECT_EQ(changes, 0);
}

TEST_F(EditorTools, EmojiSearchGrinAndEnterInsertsAtTheCaret) {
    open({new_text_block(Kind::Paragraph, "ab", {}, {})});
    auto* edit = qobject_cast<QTextEdit*>(QApplication::focusWidget());
    QTextCursor cursor = edit->textCursor();
    // Between "a" and "b", so that an emoji put at either end of the text would fail the check
    // below.
    cursor.setPosition(1);
    edit->setTextCursor(cursor);
    key(Qt::Key_Slash, Qt::ControlModifier);
    type(QStringLiteral("emoji"));
    // Choosing the emoji command keeps the palette open and gives it a picker, instead of closing
    // it as the other commands tested here do.
    key(Qt::Key_Return);
    ASSERT_NE(editor->palette(), nullptr);
    ASSERT_NE(editor->palette()->picker, nullptr);
    EXPECT_TRUE(shown(QStringLiteral("emoji-back")));
    auto* results = qobject_cast<QListView*>(find(QStringLiteral("emoji-results")));
    ASSERT_NE(results, nullptr);
    // This count and the 7 for "grin" depend on the emoji data and the search, and have to be
    // updated with them.
    EXPECT_EQ(results->model()->rowCount(), 3972);
    // The list stays 180 pixels high though it has thousands of rows; the rest are reached by
    // scrolling.
    EXPECT_EQ(results->height(), 6 * 30);
    type(QStringLiteral("grin"));
    EXPECT_EQ(results->model()->rowCount(), 7);
    EXPECT_TRUE(results->isVisible());
    // Enter with no arrow key pressed takes the first result. It is copied first, since the
    // palette is gone afterwards.
    const std::string first(editor->palette()->picker->model.results()->front()->emoji);
    key(Qt::Key_Return);
    EXPECT_EQ(editor->palette(), nullptr);
    EXPECT_EQ(block(0).text, "a" + first + "b");
    edit = qobject_cast<QTextEdit*>(QApplication::focusWidget());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(to_utf8(edit->toPlainText()), "a" + first + "b");
}

TEST_F(EditorTools, ThePickerShowsNoResultsAndGoesBack) {
    open({});
    type(QStringLiteral("/"));
    // The command is applied directly, without its row; settle() then lets the view catch up, so
    // that "zzzz" is typed into the picker's search.
    editor->slash_palette().apply(editor::BlockCommandKind::of(editor::BlockCommandKind::Action::Emoji));
    settle();
    type(QStringLiteral("zzzz"));
    const QString footer_text = to_qstring(translate_with("emoji.results_move_enter_select", {{"count", "0"}}));
    bool footer_found = false;
    // The footer is recognised by its translated text with a count of 0, and only a visible label
    // counts.
    for (QLabel* label : view->findChildren<QLabel*>())
        if (label->isVisible() && label->text() == footer_text) footer_found = true;
    EXPECT_TRUE(footer_found);
    QTest::mouseClick(qobject_cast<QPushButton*>(find(QStringLiteral("emoji-back"))), Qt::LeftButton);
    settle();
    ASSERT_NE(editor->palette(), nullptr);
    EXPECT_EQ(editor->palette()->picker, nullptr);
    auto* search = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(search, nullptr);
    // The picker's "zzzz" must not carry over into the command search.
    EXPECT_EQ(search->text(), QString());
    EXPECT_EQ(search->placeholderText(), to_qstring(translate("editor.search_commands")));
}

TEST_F(EditorTools, HashAndAKnownTagShowTheListAndTabOrEnterCompletes) {
    for (Qt::Key accept : {Qt::Key_Tab, Qt::Key_Return}) {
        open({});
        // Of these tags only "project" starts with "pr", so it has to be the first row.
        editor->suggestions().set_vocabulary({"project", "plan", "other"}, {});
        type(QStringLiteral("#pr"));
        ASSERT_TRUE(editor->suggestion());
        SuggestionPopup* popup = view->overlays().suggestions();
        ASSERT_NE(popup, nullptr);
        EXPECT_TRUE(popup->isVisible());
        EXPECT_EQ(popup->objectName(), QStringLiteral("quick-input"));
        ASSERT_FALSE(popup->rows().empty());
        EXPECT_EQ(popup->rows()[0]->text(), QStringLiteral("#project"));
        // The list stands below the caret line.
        auto* edit = qobject_cast<QTextEdit*>(QApplication::focusWidget());
        // cursorRect() is in viewport coordinates, so the caret's lower edge is mapped to the
        // window before it is compared with the popup.
        const QRect caret = edit->cursorRect();
        const QPoint caret_bottom = edit->viewport()->mapTo(view->window(), caret.bottomLeft());
        EXPECT_GE(popup->y(), caret_bottom.y());
        key(accept);
        EXPECT_FALSE(editor->suggestion());
        EXPECT_FALSE(popup->isVisible());
        // The typed "#pr" is replaced by the whole tag and a space. The key is used up by the
        // list: Enter splits no block and Tab adds nothing to the text.
        EXPECT_EQ(block(0).text, "#project ");
        EXPECT_EQ(editor->blocks().size(), 1u);
        // Closes this pass's editor so that the next key starts from a fresh one. The test
        // framework calls TearDown() once more after the body, so it must bear being called twice.
        TearDown();
    }
}

TEST_F(EditorTools, TheColourToolbarColoursTheSelection) {
    open({new_text_block(Kind::Paragraph, "hello world", {}, {})});
    auto* edit = qobject_cast<QTextEdit*>(QApplication::focusWidget());
    // A drag over "hello" inside the block.
    const QPoint from = edit->cursorRect(QTextCursor(edit->document())).center();
    // Position 5 lies just behind "hello", and a new cursor on the document stands at 0, so the
    // drag selects the range 0 to 5.
    QTextCursor at5(edit->document());
    at5.setPosition(5);
    const QPoint to = edit->cursorRect(at5).center();
    QTest::mousePress(edit->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(edit->viewport(), to);
    QTest::mouseRelease(edit->viewport(), Qt::LeftButton, {}, to);
    settle();
    ASSERT_EQ(editor->color_target().menu, editor::ColorMenu::Closed);
    ColorToolbar* toolbar = view->overlays().toolbar();
    ASSERT_NE(toolbar, nullptr);
    EXPECT_TRUE(toolbar->isVisible());
    EXPECT_EQ(toolbar->height(), 38);
    // This button is named by its translated label, while the colour buttons below are named by
    // the untranslated key.
    auto* text_button = toolbar->findChild<QPushButton*>(to_qstring(translate("editor.text_color")));
    ASSERT_NE(text_button, nullptr);
    QTest::mouseClick(text_button, Qt::LeftButton);
    settle();
    // The toolbar grows from 38 to 69 while a colour menu is open, and shrinks back once a colour
    // is picked.
    EXPECT_EQ(toolbar->height(), 69);
    auto* red = toolbar->findChild<QPushButton*>(QStringLiteral("editor.color_red"));
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->text(), QStringLiteral("A"));
    QTest::mouseClick(red, Qt::LeftButton);
    settle();
    // The span covers just the five selected characters, and only its first colour is set.
    EXPECT_EQ(block(0).colors, (ColorSpans{{{0, 5}, {PaletteColor::Red, std::nullopt}}}));
    EXPECT_EQ(toolbar->height(), 38);
    EXPECT_EQ(QApplication::focusWidget(), edit);  // the toolbar never takes the focus
    // Any key hides it.
    key(Qt::Key_Right);
    EXPECT_FALSE(toolbar->isVisible());
}

TEST_F(EditorTools, GutterCellsNumberLinesAndAskForComments) {
    open({new_text_block(Kind::Paragraph, "a\nb", {}, {}), new_text_block(Kind::Paragraph, "c", {}, {})});
    std::vector<editor::LineCommentRequested> requests;
    auto sub = editor->subscribe_line_comments([&](const editor::LineCommentRequested& r) { requests.push_back(r); });
    for (int n = 1; n <= 3; ++n) EXPECT_TRUE(shown(QStringLiteral("line-number-%1").arg(n))) << n;
    auto* second = qobject_cast<GutterCellButton*>(find(QStringLiteral("line-number-2")));
    auto* first = qobject_cast<GutterCellButton*>(find(QStringLiteral("line-number-1")));
    ASSERT_NE(second, nullptr);
    EXPECT_GT(second->y(), first->y());  // at the top of its own line
    EXPECT_FALSE(second->isEnabled());   // no comments: nothing to click
    editor->set_comment_markers(true, true, {{1, 0, true}});
    settle();
    auto* third = qobject_cast<GutterCellButton*>(find(QStringLiteral("line-number-3")));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->cell().marker, std::optional<bool>(true));
    QTest::mouseClick(second, Qt::LeftButton);
    settle();
    EXPECT_EQ(requests, (std::vector<editor::LineCommentRequested>{{0, 1}}));
    EXPECT_EQ(block(0).text, "a\nb");
}

TEST_F(EditorTools, ALongBlockHasCellsOnlyForTheLinesInViewAndReusesThemWhenScrolled) {
    std::string text;
    // Every line ends in a newline, so the text has 3,000 lines and an empty last one.
    for (int n = 0; n < 3000; ++n) text += "line " + std::to_string(n) + "\n";
    open({new_text_block(Kind::Code, text, {}, {})});
    // Cells out of use are kept hidden for later, so they are left out here. The list is built
    // anew at each call because scrolling changes which cells are in use.
    auto cells = [&] {
        std::vector<GutterCellButton*> out;
        for (auto* cell : view->findChildren<GutterCellButton*>())
            if (!cell->isHidden()) out.push_back(cell);
        return out;
    };
    // A cell stands wholly inside the list's viewport, at its own line.
    auto all_in_view = [&] {
        // With no cells this would return true, so the tests of the number of cells have to stand
        // beside it.
        for (GutterCellButton* cell : cells()) {
            const QPoint top = cell->mapTo(view->viewport(), QPoint(0, 0));
            if (top.y() < 0 || top.y() + cell->height() > view->viewport()->height()) return false;
        }
        return true;
    };
    const std::size_t first = cells().size();
    EXPECT_GT(first, 5u);
    EXPECT_LT(first, 40u);  // a screenful, not 3,001
    EXPECT_TRUE(shown(QStringLiteral("line-number-1")));
    EXPECT_TRUE(all_in_view());
    // This counts hidden cells as well, as the base for the check on reuse at the end.
    const std::size_t created = view->findChildren<GutterCellButton*>().size();

    // 22 * 1500 + 11 is 33,011, far past the first screenful, so none of the lines seen so far is
    // still in view.
    view->set_scroll_top(22 * 1500 + 11);
    settle();
    EXPECT_FALSE(shown(QStringLiteral("line-number-1")));
    EXPECT_TRUE(all_in_view());
    // The cells number the lines around the 1,500th, one after another
    // down the view.
    std::vector<GutterCellButton*> now = cells();
    ASSERT_GT(now.size(), 5u);
    // findChildren() gives no order by position, and a reused cell can stand anywhere, so the
    // cells are sorted from top to bottom first.
    std::ranges::sort(now, {}, [](GutterCellButton* c) { return c->y(); });
    // "line-number-" has 12 characters, so "line-number-1500" gives 1500. A name without a number
    // gives 0 and fails the range below.
    const int top = now.front()->objectName().mid(12).toInt();
    EXPECT_GE(top, 1495);
    EXPECT_LE(top, 1505);
    for (std::size_t i = 1; i < now.size(); ++i) {
        EXPECT_EQ(now[i]->objectName(), QStringLiteral("line-number-%1").arg(top + int(i)));
        EXPECT_GT(now[i]->y(), now[i - 1]->y());
    }
    // The cells were handed on, not made anew.
    EXPECT_LE(view->findChildren<GutterCellButton*>().size(), created + 1);
}

}  // namespace

namespace {

// A peer's body is drawn in its outside form (its controls written out,
// right-to-left text isolated), and the fills lie on the mentions as drawn.
TEST(MentionTextView, APeersBodyIsDrawnAsAnOutsideTextWithItsFillsOnIt) {
    // A widget needs the application object, and these tests have no fixture that makes it.
    dovu::testing::qt_app();
    // shown is the text expected on screen, and before_mention is the part of it left of the
    // mention. An empty before_mention skips the position check, as for the right-to-left case.
    struct Case {
        const char* what;
        std::string body;
        QString shown;
        QString before_mention;
    };
    const Case cases[] = {
        {"an escape sequence", "a\x1b[31m @someone", QStringLiteral("a\\x1B[31m @someone"), QStringLiteral("a\\x1B[31m ")},
        {"a right-to-left word", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D @someone",
         QString::fromUtf8("\xE2\x81\xA8\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D @someone\xE2\x81\xA9"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MentionText view;
        view.set_text(c.body);
        EXPECT_EQ(view.text(), c.body) << "the body as sent is kept";
        EXPECT_EQ(view.shown_text().toStdU16String(), c.shown.toStdU16String());
        // Wide enough to keep the text on one line; the height is then asked for that width.
        view.resize(2000, view.heightForWidth(2000));
        const auto fills = view.highlight_rects();
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fills[0].opacity, kMentionHighlightOpacity);
        if (!c.before_mention.isEmpty()) {
            // The offset is measured on the drawn text. The escape byte is drawn as four
            // characters, so the mention starts at character 10 on screen but at 7 in the body,
            // and a fill placed by the body's offset would lie too far left.
            EXPECT_NEAR(fills[0].x, view.fontMetrics().horizontalAdvance(c.before_mention), 4.0)
                << "the fill is not where the mention is drawn";
        }
    }
}

TEST(MentionTextView, ATokenWrappedOverTwoLinesGetsTwoFills) {
    dovu::testing::qt_app();
    MentionText view;
    view.set_text("#tag and @someone");
    view.resize(2000, view.heightForWidth(2000));
    auto one_line = view.highlight_rects();
    ASSERT_EQ(one_line.size(), 2u);
    // Fills come in text order, and their opacity tells a tag from a mention.
    EXPECT_EQ(one_line[0].opacity, kTagHighlightOpacity);
    EXPECT_EQ(one_line[1].opacity, kMentionHighlightOpacity);
    EXPECT_EQ(one_line[0].y, one_line[1].y);  // one line
    EXPECT_LT(one_line[0].x + one_line[0].width, one_line[1].x);

    // So narrow that "@someone" breaks inside the word.
    const int narrow = view.fontMetrics().horizontalAdvance(QStringLiteral("@some"));
    view.resize(narrow, view.heightForWidth(narrow));
    const auto wrapped = view.highlight_rects();
    std::size_t mention_fills = 0;
    // "#tag" has fills of its own, so only those with the mention's opacity are counted.
    for (const HighlightRect& r : wrapped) mention_fills += r.opacity == kMentionHighlightOpacity;
    EXPECT_GE(mention_fills, 2u);
    EXPECT_GT(view.height(), one_line[0].height * 2);
}

}  // namespace
