// The comments panel in the window, offscreen, with real clicks, keys and
// input-method events: the Comments tab, a gutter comment posted with Enter,
// tag completion in the comment input and in the editor while Korean is
// being composed, and every control named in the current language.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include <algorithm>
#include <fstream>
#include <memory>

#include "editor/editor.hpp"
#include "i18n/i18n.hpp"
#include "platform/temp_folder.hpp"
#include "sharing/host_local.hpp"
#include "store/preferences.hpp"
#include "ui/app_state.hpp"
#include "ui/comments/comments_panel.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/editor/row_gutter.hpp"
#include "ui/editor/suggestion_popup.hpp"
#include "ui/main_window.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/ui_fixture.hpp"
#include "ui/views/right_panel.hpp"
#include "ui/workspace_view.hpp"

// Its own names, apart from the other test files built with it.
namespace comments_window_test {

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;

namespace {

Block paragraph(std::string text) { return new_text_block(TextStyle::Kind::Paragraph, text, {}, {}); }

struct CommentsWindow : ::testing::Test {
    dovu::testing::DataFolder folder;
    dovu::testing::TempFolder files;
    std::unique_ptr<MainWindow> window;

    void TearDown() override {
        window.reset();
        set_ui_language(Language::English);
    }
    void open(const std::vector<std::pair<std::string, std::vector<Block>>>& notes) {
        QApplication& app = dovu::testing::qt_app();
        Store store = folder.open_store();
        for (const auto& [name, blocks] : notes) {
            const fs::path file = files.path() / name;
            std::ofstream(file) << "";
            auto created = create_note_for_path(store, file.string());
            ASSERT_TRUE(created) << created.error().one_line();
            ASSERT_TRUE(save_note_document(store, created->id, Document{blocks}));
        }
        StartupState state{default_preferences(), false, WindowSize{1060, 720}, std::move(store), folder.claim(),
                           folder.data()};
        window = open_main_window(std::move(state), app);
        ASSERT_NE(window, nullptr);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
    }
    Workspace& workspace() { return window->workspace(); }
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    void select(const std::string& name) {
        const fs::path path = fs::canonical(files.path() / name);
        const Note* note = note_by_path(workspace().store().notes(), path);
        ASSERT_NE(note, nullptr);
        workspace().selection().select_note(note->id, path);
        settle();
    }
    // The shown widget of that name (rows made again leave their old
    // widgets hidden until they go).
    template <typename T = QWidget>
    T* find(const QString& name) const {
        for (T* w : window->findChildren<T*>(name))
            if (w->isVisible()) return w;
        return window->findChild<T*>(name);
    }
    QPushButton* button_named(const QString& text) const {
        for (QPushButton* b : window->findChildren<QPushButton*>())
            if (b->isVisible() && b->text() == text) return b;
        return nullptr;
    }
    void click(QWidget* w) {
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->isVisible()) << w->objectName().toStdString();
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() / 2, w->height() / 2));
        settle();
    }
    QPlainTextEdit* input() { return find<QPlainTextEdit>("comment-input"); }
    // Korean typed through an input method: a composition, then its commit.
    static void compose(QWidget* target, const QString& preedit, const QString& commit) {
        QInputMethodEvent composing(preedit, {});
        QApplication::sendEvent(target, &composing);
        QInputMethodEvent committed;
        committed.setCommitString(commit);
        QApplication::sendEvent(target, &committed);
    }
};

TEST_F(CommentsWindow, AGutterCommentIsPostedWithEnterAndMarksItsLine) {
    open({{"a.md", {paragraph("first"), paragraph("second")}}});
    select("a.md");
    EXPECT_FALSE(find<CommentsPanel>("comments-panel")->isVisible());
    // The gutter cell of line 2 asks for a comment on it.
    GutterCellButton* cell = find<GutterCellButton>("line-number-2");
    ASSERT_NE(cell, nullptr);
    click(cell);
    ASSERT_TRUE(find<CommentsPanel>("comments-panel")->isVisible());
    ASSERT_TRUE(input()->hasFocus());
    QTest::keyClicks(input(), "looks good");
    settle();
    EXPECT_TRUE(find<QPushButton>("post-comment")->isEnabled());
    QTest::keyClick(input(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(input(), "really");
    QTest::keyClick(input(), Qt::Key_Return);
    settle();
    EXPECT_EQ(input()->toPlainText(), "");
    const auto& shown = workspace().pages().comments().composer()->shown_comments;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].body, "looks good\nreally");
    EXPECT_EQ(shown[0].block_index, 1u);
    QWidget* row = find(QStringLiteral("comment:") + to_qstring(shown[0].id.to_string()));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isVisible());
    EXPECT_EQ(workspace().selection().editor()->comment_gutter().marker(1, 0), std::optional<bool>(false));
    // The marked cell is read with the comments its mark stands for, in
    // the language of the moment; an unmarked one as its line alone.
    const auto cell_name = [&](const char* id) { return find<GutterCellButton>(id)->accessibleName(); };
    EXPECT_EQ(cell_name("line-number-2"), QStringLiteral("Line 2, 1 comment"));
    EXPECT_EQ(cell_name("line-number-1"), QStringLiteral("Line 1"));
    QTest::keyClicks(input(), "and one more");
    QTest::keyClick(input(), Qt::Key_Return);
    settle();
    window->view().refresh();
    settle();
    EXPECT_EQ(cell_name("line-number-2"), QStringLiteral("Line 2, 2 comments"));
    const auto switch_to = [&](Language language) {
        set_ui_language(language);
        QEvent changed(QEvent::LanguageChange);
        QCoreApplication::sendEvent(window.get(), &changed);
        settle();
    };
    switch_to(Language::Korean);
    EXPECT_EQ(cell_name("line-number-2"), QStringLiteral("2번 줄, 댓글 2개"));
    EXPECT_EQ(cell_name("line-number-1"), QStringLiteral("1번 줄"));
    switch_to(Language::English);
    // The line label and its "All" button clear the filter.
    EXPECT_EQ(find<QLabel>("comment-line")->text(), to_qstring(translate_with("collaboration.line", {{"0", "2"}})));
    click(find<QPushButton>("all-comment-lines"));
    EXPECT_FALSE(workspace().pages().comments().composer()->anchor);
    // Outline and back: the same composer.
    const Uuid composer = workspace().pages().comments().composer()->composer_id;
    click(button_named(to_qstring(translate("ui.outline"))));
    EXPECT_FALSE(find<CommentsPanel>("comments-panel")->isVisible());
    click(button_named(to_qstring(translate("common.comments"))));
    EXPECT_TRUE(find<CommentsPanel>("comments-panel")->isVisible());
    EXPECT_EQ(workspace().pages().comments().composer()->composer_id, composer);
}

TEST_F(CommentsWindow, TagsCompleteInTheCommentAndKoreanCanBeComposedWithTheListOpen) {
    open({{"a.md", {paragraph("#plan #plot #한글")}}, {"b.md", {paragraph("")}}});
    select("b.md");
    click(button_named(to_qstring(translate("common.comments"))));
    click(input());
    QTest::keyClicks(input(), "#pl");
    settle();
    auto* popup = find<CommentsPanel>("comments-panel")->findChild<SuggestionPopup*>();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(popup->isVisible());
    // A composition goes to the input method: Enter is not taken as accept.
    QInputMethodEvent composing(QStringLiteral("ㅎ"), {});
    QApplication::sendEvent(input(), &composing);
    QTest::keyClick(input(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(workspace().pages().comments().composer()->shown_comments.empty());
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("한"));
    QApplication::sendEvent(input(), &committed);
    settle();
    EXPECT_TRUE(input()->toPlainText().startsWith(QStringLiteral("#pl")));
    EXPECT_TRUE(input()->toPlainText().contains(QStringLiteral("한")));
    // Back to a tag: Down and Tab accept the second row.
    input()->setPlainText(QString());
    QTest::keyClicks(input(), "#pl");
    settle();
    QTest::keyClick(input(), Qt::Key_Down);
    QTest::keyClick(input(), Qt::Key_Tab);
    settle();
    EXPECT_EQ(input()->toPlainText(), "#plot ");
    EXPECT_FALSE(popup->isVisible());

    // In the editor too, and Korean goes in while its list is open.
    editor::Editor* editor = workspace().selection().editor();
    editor->place_caret(0, 0);
    settle();
    QWidget* block = QApplication::focusWidget();
    ASSERT_NE(qobject_cast<QTextEdit*>(block), nullptr);
    QTest::keyClicks(block, "#");
    settle();
    ASSERT_TRUE(editor->suggestion());
    EXPECT_EQ(editor->suggestion()->list.items.size(), 3u);
    compose(block, QStringLiteral("ㅎ"), QStringLiteral("한"));
    settle();
    EXPECT_EQ(editor->snapshot_blocks()[0].as_text()->text, "#한");
    ASSERT_TRUE(editor->suggestion());
    EXPECT_EQ(editor->suggestion()->list.items, (std::vector<std::string>{"한글"}));
    QTest::keyClick(block, Qt::Key_Return);
    settle();
    EXPECT_EQ(editor->snapshot_blocks()[0].as_text()->text, "#한글 ");
}

TEST_F(CommentsWindow, EveryControlIsNamedInTheLanguageOfTheMoment) {
    open({{"a.md", {paragraph("one")}}});
    select("a.md");
    workspace().pages().comments().start_line_comment(0, 0);
    settle();
    QTest::keyClicks(input(), "a comment");
    QTest::keyClick(input(), Qt::Key_Return);
    settle();
    for (Language language : {Language::English, Language::Korean}) {
        set_ui_language(language);
        QEvent changed(QEvent::LanguageChange);
        QCoreApplication::sendEvent(window.get(), &changed);
        settle();
        window->view().refresh();
        settle();
        EXPECT_EQ(find<QPushButton>("post-comment")->text(), to_qstring(translate("collaboration.post")));
        EXPECT_EQ(input()->placeholderText(), to_qstring(translate("comments.local_placeholder")));
        for (QPushButton* b : find<CommentsPanel>("comments-panel")->findChildren<QPushButton*>()) {
            if (!b->isVisibleTo(window.get())) continue;
            EXPECT_FALSE(b->accessibleName().isEmpty() && b->text().isEmpty()) << b->objectName().toStdString();
        }
        EXPECT_EQ(find<QPushButton>("reply")->text(), to_qstring(translate("collaboration.reply")));
        EXPECT_EQ(find<QPushButton>("resolve")->text(), to_qstring(translate("collaboration.resolve")));
    }
    // Resolve, then reopen.
    click(find<QPushButton>("resolve"));
    EXPECT_TRUE(workspace().pages().comments().composer()->shown_comments[0].resolved);
    ASSERT_NE(find<QLabel>("comment-resolved"), nullptr);
    click(find<QPushButton>("resolve"));
    EXPECT_FALSE(workspace().pages().comments().composer()->shown_comments[0].resolved);
}

}  // namespace

// A long discussion: rows are made for what is in view and a screen below;
// scrolling makes the rest, and the keyboard walks every comment in thread
// order, the rows after the focus made before it gets there.
TEST_F(CommentsWindow, RowsAreMadeAsTheyComeIntoViewAndTheKeyboardReachesEveryComment) {
    open({{"a.md", {paragraph("one"), paragraph("two")}}});
    select("a.md");
    const Note note = *note_by_id(workspace().store(), *workspace().selection().selected_note_id());
    auto& local = *workspace().pages().local_comments();
    constexpr int kThreads = 20;
    std::vector<std::string> thread_order;
    for (int t = 0; t < kThreads; ++t) {
        auto top = sharing::add_local_comment(local, note, std::pair<std::uint64_t, std::uint64_t>{t % 2, 0},
                                              std::nullopt, "thread " + std::to_string(t));
        ASSERT_TRUE(top) << top.error().one_line();
        thread_order.push_back(top->id.to_string());
        for (int r = 0; r < 2; ++r) {
            auto reply = sharing::add_local_comment(local, note, std::pair<std::uint64_t, std::uint64_t>{t % 2, 0},
                                                    top->id, "reply " + std::to_string(r));
            ASSERT_TRUE(reply) << reply.error().one_line();
            thread_order.push_back(reply->id.to_string());
        }
    }
    workspace().pages().comments().open_comment_composer(std::nullopt, std::nullopt);
    settle();
    auto* panel = find<CommentsPanel>("comments-panel");
    ASSERT_NE(panel, nullptr);
    auto* threads = find<QScrollArea>("comment-threads");
    ASSERT_NE(threads, nullptr);
    const int all = static_cast<int>(thread_order.size());
    EXPECT_GT(panel->made_rows(), 0);
    EXPECT_LT(panel->made_rows(), all) << "every row was made at once";
    // The made rows reach below the view.
    auto last_row = [&] {
        QWidget* last = nullptr;
        for (QFrame* row : threads->widget()->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly))
            if (row->isVisible() && row->objectName().startsWith("comment:") &&
                (last == nullptr || row->y() > last->y()))
                last = row;
        return last;
    };
    ASSERT_NE(last_row(), nullptr);
    EXPECT_GE(last_row()->geometry().bottom(), threads->viewport()->height());

    // The keyboard, from the first comment's first control.
    auto comment_of = [&](QWidget* w) -> std::string {
        for (; w != nullptr; w = w->parentWidget())
            if (w->objectName().startsWith("comment:")) return w->objectName().mid(8).toStdString();
        return {};
    };
    QWidget* first = nullptr;
    for (QPushButton* b : threads->widget()->findChildren<QPushButton*>())
        if (b->isVisible() && comment_of(b) == thread_order.front()) {
            first = b;
            break;
        }
    ASSERT_NE(first, nullptr);
    first->setFocus(Qt::TabFocusReason);
    settle();
    std::vector<std::string> reached{thread_order.front()};
    // Three controls on a thread's top comment, one on a reply.
    for (int step = 0; step < 4 * all; ++step) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << "no focus after " << reached.size() << " comments";
        QTest::keyClick(focus, Qt::Key_Tab);
        settle();
        const std::string now = comment_of(QApplication::focusWidget());
        if (now.empty()) break;
        if (now != reached.back()) reached.push_back(now);
    }
    EXPECT_EQ(reached, thread_order);
    EXPECT_EQ(panel->made_rows(), all);
}

// Posting a comment makes its own row and again the row that had the focus
// before (it loses its highlight), not every row of the note's comments:
// what a post costs the panel does not grow with the comments before it.
// A key typed into the input draws the composer alone, not the window (each
// drawing of the window walks its whole Tab order, which grows with the
// rows), and every key of every comment is kept.
TEST_F(CommentsWindow, PostingACommentMakesItsOwnRowNotEveryRowAgain) {
    open({{"a.md", {paragraph("one"), paragraph("two")}}});
    select("a.md");
    GutterCellButton* cell = find<GutterCellButton>("line-number-1");
    ASSERT_NE(cell, nullptr);
    click(cell);
    auto* panel = find<CommentsPanel>("comments-panel");
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(input()->hasFocus());
    auto* threads = find<QScrollArea>("comment-threads");
    ASSERT_NE(threads, nullptr);
    const auto rows = [&] {
        std::vector<QPointer<QFrame>> made;
        for (QFrame* row : threads->widget()->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly))
            if (row->objectName().startsWith("comment:") && row->isVisible()) made.emplace_back(row);
        return made;
    };
    auto* view = window->findChild<WorkspaceView*>();
    ASSERT_NE(view, nullptr);
    constexpr int kPosts = 30;
    int most_made_again = 0;
    std::uint64_t most_drawn_typing = 0;
    for (int i = 0; i < kPosts; ++i) {
        const std::vector<QPointer<QFrame>> before = rows();
        const std::uint64_t drawn = view->drawings();
        QTest::keyClicks(input(), QString("comment %1").arg(i));
        most_drawn_typing = std::max(most_drawn_typing, view->drawings() - drawn);
        QTest::keyClick(input(), Qt::Key_Return);
        settle();
        ASSERT_EQ(workspace().pages().comments().composer()->shown_comments.size(), static_cast<std::size_t>(i + 1));
        const auto kept = std::count_if(before.begin(), before.end(), [](const QPointer<QFrame>& row) {
            return !row.isNull() && row->isVisible();
        });
        most_made_again = std::max(most_made_again, static_cast<int>(before.size() - kept));
        EXPECT_EQ(input()->toPlainText(), "") << "post " << i;
    }
    EXPECT_LE(most_made_again, 2) << "rows made again by one post of " << kPosts;
    EXPECT_LE(most_drawn_typing, 1u) << "window drawings while typing the 9 or 10 keys of one comment";
    EXPECT_EQ(static_cast<int>(rows().size()), kPosts);
    std::vector<std::string> bodies;
    for (const Comment& comment : workspace().pages().comments().composer()->shown_comments)
        bodies.push_back(comment.body);
    std::sort(bodies.begin(), bodies.end());
    std::vector<std::string> typed;
    for (int i = 0; i < kPosts; ++i) typed.push_back("comment " + std::to_string(i));
    std::sort(typed.begin(), typed.end());
    EXPECT_EQ(bodies, typed);
}

// Scrolling alone makes the rest of the rows.
TEST_F(CommentsWindow, ScrollingToTheEndMakesTheRowsBelow) {
    open({{"a.md", {paragraph("one")}}});
    select("a.md");
    const Note note = *note_by_id(workspace().store(), *workspace().selection().selected_note_id());
    auto& local = *workspace().pages().local_comments();
    constexpr int kComments = 80;
    for (int i = 0; i < kComments; ++i)
        ASSERT_TRUE(sharing::add_local_comment(local, note, std::nullopt, std::nullopt, "comment " + std::to_string(i)));
    workspace().pages().comments().open_comment_composer(std::nullopt, std::nullopt);
    settle();
    auto* panel = find<CommentsPanel>("comments-panel");
    auto* threads = find<QScrollArea>("comment-threads");
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(threads, nullptr);
    EXPECT_LT(panel->made_rows(), kComments);
    // Each scroll to the end makes rows; a bounded number of them makes all.
    for (int i = 0; i < kComments && panel->made_rows() < kComments; ++i) {
        threads->verticalScrollBar()->setValue(threads->verticalScrollBar()->maximum());
        settle();
    }
    EXPECT_EQ(panel->made_rows(), kComments);
}

}  // namespace comments_window_test
