// Both themes readable: every page, panel, card, popup and state of the
// window measured on its pixels (contrast_check.hpp) in the theme it started
// in and again after the footer switched it, starting light and starting
// dark; and the keyboard focus shown on every control that takes it.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPushButton>
#include <QGraphicsOpacityEffect>
#include <QTest>

#include <fstream>
#include <functional>

#include "i18n/i18n.hpp"
#include "sharing/collaboration/comments.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/hosting.hpp"
#include "theme/theme.hpp"
#include "ui/app_state.hpp"
#include "ui/editor/block_text_edit.hpp"
#include "ui/widgets/rows.hpp"
#include "ui/hosting/sharing_model.hpp"
#include "ui/main_window.hpp"
#include "ui/state/settings_page.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/contrast_check.hpp"
#include "ui/note_window.hpp"
#include "ui/ui_fixture.hpp"

// Its own names, apart from the other test files built with it.
namespace theme_contrast_test {

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;

namespace {

// The fills of the other theme's areas: seen in a window, a widget kept them.
std::vector<QRgb> fills_of(bool dark) {
    const ThemePalette p = builtin_theme_palette(dark);
    std::vector<QRgb> fills{p.background, p.sidebar, p.surface, p.soft_accent};
    if (!dark) fills.push_back(0xFFFFFF);
    return fills;
}

void settle_paint() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

struct ThemeWindow : ::testing::TestWithParam<bool>, dovu::testing::NoteWindow {
    Uuid pending;

    void SetUp() override {
        set_ui_language(Language::English);
        open_note_window("plan.md",
                         {new_text_block(TextStyle::Kind::Heading1, "Plan", {}, {}),
                          new_text_block(TextStyle::Kind::Paragraph, "some words #plan", {}, {}),
                          new_text_block(TextStyle::task(false), "open thing", {}, {})},
                         GetParam());
        ASSERT_NE(window, nullptr);
        ASSERT_NO_FATAL_FAILURE(add_comments());
        ASSERT_NO_FATAL_FAILURE(start_hosting());
        workspace().selection().select_note(note_id, fs::canonical(note_path));
        redraw_standing();
    }
    void TearDown() override {
        workspace().pages().inbox().set_inbox_open(false);
        window.reset();
        set_ui_language(Language::English);
        apply_theme(false, nullptr, *qApp);
    }

    // Drawn again, once a panel fading in stands.
    void redraw_standing() {
        redraw();
        EXPECT_TRUE(dovu::testing::process_until([&] {
            for (QWidget* w : window->findChildren<QWidget*>())
                if (w->isVisible() && qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect()) != nullptr) return false;
            return true;
        })) << "waited for the fading panels";
    }
    QWidget* wait_shown(const QString& name) {
        QWidget* found = nullptr;
        EXPECT_TRUE(dovu::testing::process_until([&] {
            window->view().refresh();
            return (found = shown(name)) != nullptr;
        })) << "waited for " << name.toStdString();
        return found;
    }

    void add_comments() {
        auto& store = workspace().pages().local_comments();
        ASSERT_TRUE(store);
        Member author;
        author.display_name = "Kim";
        author.handle = "kim";
        author.status = MemberStatus::Approved;
        auto top = sharing::add_comment(*store, author, note_id, document, 1, 0, std::nullopt, "A comment with a #plan");
        ASSERT_TRUE(top);
        ASSERT_TRUE(sharing::add_comment(*store, author, note_id, document, 1, 0, top->id, "A reply to it"));
        ASSERT_TRUE(sharing::set_comment_resolved(*store, top->author_id, note_id, top->id, true));
    }

    // Hosting the note's folder, with a pending member and an approved one.
    void start_hosting() {
        sharing::HostingOptions options;
        options.timeouts.accept_poll = std::chrono::milliseconds(5);
        auto session = sharing::start_hosting(files.path() / "host-data", files.path() / "shared", "Team notes",
                                              "127.0.0.1", 0, options);
        ASSERT_TRUE(session) << session.error().one_line();
        sharing::CollaborationStore& store = (*session)->collaboration();
        auto waiting = sharing::register_device(store, std::string(64, 'a'));
        auto approved = sharing::register_device(store, std::string(64, 'c'));
        ASSERT_TRUE(waiting && approved);
        Permissions read;
        read.read = true;
        ASSERT_TRUE(sharing::update_member(store, approved->member.id, "Lee", "lee", MemberStatus::Approved, read));
        ASSERT_TRUE(sharing::update_member(store, waiting->member.id, "Park", "park", MemberStatus::Pending, {}));
        pending = waiting->member.id;
        workspace().pages().sharing_model().on_hosting_started(std::move(session), HostNetwork{});
    }

    // The window and every popup or prompt over it, as they stand.
    void expect_readable(const std::string& scene) {
        redraw_standing();
        SCOPED_TRACE(scene + (applied_theme_is_dark() ? " (dark)" : " (light)"));
        static int shot = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible()) continue;
            const QImage image = top->grab().toImage();
            // DOVU_THEME_SHOTS=folder keeps the pictures to look at.
            if (const char* shots = std::getenv("DOVU_THEME_SHOTS"))
                image.save(QString::fromLocal8Bit(shots) + QStringLiteral("/%1-%2-%3.png")
                                                               .arg(++shot, 3, 10, QLatin1Char('0'))
                                                               .arg(to_qstring(scene).replace(' ', '-'))
                                                               .arg(applied_theme_is_dark() ? "dark" : "light"));
            for (const std::string& fault : dovu::testing::contrast_faults(top, image)) ADD_FAILURE() << fault;
            for (const std::string& fault :
                 dovu::testing::other_theme_faults(top, image, fills_of(!applied_theme_is_dark())))
                ADD_FAILURE() << fault;
        }
    }

    // The line's comments with the card of a comment just posted
    // (highlighted) and the post button disabled.
    void show_posted_comment() {
        workspace().pages().comments().switch_comment_tab(CommentSource::Local);
        workspace().pages().comments().start_line_comment(1, 0);
        auto* input = wait_shown(QStringLiteral("comment-input"));
        ASSERT_NE(input, nullptr);
        input->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(input, QStringLiteral("Seen"));
        QTest::mouseClick(wait_shown(QStringLiteral("post-comment")), Qt::LeftButton);
        ASSERT_TRUE(dovu::testing::process_until([&] {
            window->view().refresh();
            for (QWidget* w : window->findChildren<QWidget*>())
                if (w->objectName().startsWith(QStringLiteral("comment:")) && w->autoFillBackground() &&
                    w->isVisible())
                    return true;
            return false;
        })) << "the posted comment's highlighted card";
    }

    // Every scene of the window in the theme that stands.
    void walk_scenes() {
        // The note, its outline, the error line, a row under the mouse.
        workspace().sidebar().select_sidebar_tab(SidebarTab::Paths);
        workspace().set_status_line("Could not insert the image");
        if (QWidget* row = shown(QStringLiteral("note-label")))
            QTest::mouseMove(row, row->rect().center());
        expect_readable("note and outline");
        workspace().set_status_line(std::nullopt);

        // The note's menu over its row, its first entry under the pointer.
        ListRow* row = nullptr;
        for (ListRow* r : window->findChildren<ListRow*>())
            if (r->isVisible() && r->accessibleName() == QStringLiteral("plan.md")) row = r;
        ASSERT_NE(row, nullptr);
        QContextMenuEvent context(QContextMenuEvent::Mouse, QPoint(5, 5), row->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(row, &context);
        settle();
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << "the note menu";
        menu->setActiveAction(menu->actions().front());
        expect_readable("note menu");
        menu->close();
        settle();

        // The slash palette of a block, then its emoji picker.
        BlockTextEdit* words = nullptr;
        for (BlockTextEdit* edit : window->findChildren<BlockTextEdit*>())
            if (edit->isVisible() && edit->toPlainText().startsWith(QStringLiteral("some words"))) words = edit;
        ASSERT_NE(words, nullptr);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        words->setFocus(Qt::OtherFocusReason);
        settle();
        QTest::keyClick(words, Qt::Key_Slash, Qt::ControlModifier);
        ASSERT_NE(wait_shown(QStringLiteral("block-palette")), nullptr);
        expect_readable("slash palette");
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("emoji"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ASSERT_NE(wait_shown(QStringLiteral("emoji-picker")), nullptr);
        expect_readable("emoji picker");
        for (int i = 0; i < 3 && (shown(QStringLiteral("emoji-picker")) || shown(QStringLiteral("block-palette"))); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            settle();
        }

        // The delete question over it.
        ASSERT_NO_FATAL_FAILURE(with_delete_question([&](QWidget*) { expect_readable("delete prompt"); }));

        // The line's comments: a resolved thread, a reply, a card just posted.
        ASSERT_NO_FATAL_FAILURE(show_posted_comment());
        auto* input = wait_shown(QStringLiteral("comment-input"));
        expect_readable("comments panel");
        QTest::keyClicks(wait_shown(QStringLiteral("comment-input")), QStringLiteral("#p"));
        wait_shown(QStringLiteral("quick-input"));
        expect_readable("comment suggestions");
        QTest::keyClick(input, Qt::Key_Escape);
        QTest::keyClick(input, Qt::Key_Backspace);
        QTest::keyClick(input, Qt::Key_Backspace);
        workspace().pages().comments().switch_comment_tab(CommentSource::Host);
        expect_readable("host comments");
        workspace().pages().comments().switch_comment_tab(CommentSource::Local);

        workspace().pages().inbox().set_inbox_open(true);
        expect_readable("inbox");
        workspace().pages().inbox().set_inbox_open(false);

        workspace().sidebar().select_sidebar_tab(SidebarTab::Favorites);
        expect_readable("favourites");
        workspace().sidebar().select_sidebar_tab(SidebarTab::Tags);
        expect_readable("tags");
        workspace().sidebar().select_sidebar_tab(SidebarTab::Settings);
        expect_readable("settings");
        for (SettingsSection section : kSettingsSections) {
            for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
                if (b->isVisible() && b->text() == to_qstring(translate(settings_section_key(section)))) {
                    QTest::mouseClick(b, Qt::LeftButton);
                    expect_readable("settings section " + std::string(settings_section_key(section)));
                    break;
                }
        }

        workspace().sidebar().select_sidebar_tab(SidebarTab::Admin);
        expect_readable("members list");
        QWidget* member = wait_shown(to_qstring(pending.to_string()));
        ASSERT_NE(member, nullptr);
        QTest::mouseClick(member, Qt::LeftButton);
        ASSERT_NE(wait_shown(QStringLiteral("back-member-list")), nullptr);
        expect_readable("member editor");
        QTest::mouseClick(shown(QStringLiteral("back-member-list")), Qt::LeftButton);

        workspace().sidebar().select_sidebar_tab(SidebarTab::Paths);
        workspace().pages().toggle_sharing_page();
        expect_readable("sharing page");
        // Its join form, with its inputs and the list of recent connections.
        QWidget* join = wait_shown(QStringLiteral("setup-join"));
        ASSERT_NE(join, nullptr);
        QTest::mouseClick(join, Qt::LeftButton);
        ASSERT_NE(wait_shown(QStringLiteral("cancel-share-setup")), nullptr);
        expect_readable("join form");
        QTest::mouseClick(shown(QStringLiteral("cancel-share-setup")), Qt::LeftButton);
        settle();
        workspace().pages().toggle_sharing_page();
        workspace().forms().open_note_form(NoteFormKind::Open);
        expect_readable("new note form");
        workspace().forms().cancel_note_form();
        redraw_standing();
    }

    // The theme switched as a person does, from the footer.
    void switch_theme_from_footer() {
        auto* toggle = qobject_cast<QCheckBox*>(shown(QStringLiteral("theme-toggle")));
        ASSERT_NE(toggle, nullptr);
        const bool was = applied_theme_is_dark();
        QTest::mouseClick(toggle, Qt::LeftButton);
        ASSERT_TRUE(dovu::testing::process_until([&] { return applied_theme_is_dark() != was; })) << "the switch";
        redraw_standing();
    }
};

// Started in one theme, then switched to the other: every scene reads in
// both, and nothing keeps the colours of the first.
TEST_P(ThemeWindow, EverySceneReadsInTheStartingThemeAndAfterASwitch) {
    ASSERT_EQ(applied_theme_is_dark(), GetParam());
    {
        SCOPED_TRACE("as started");
        ASSERT_NO_FATAL_FAILURE(walk_scenes());
    }
    // Switched while the comments show a highlighted card: what stands
    // takes the new colours at once.
    ASSERT_NO_FATAL_FAILURE(show_posted_comment());
    ASSERT_NO_FATAL_FAILURE(switch_theme_from_footer());
    ASSERT_EQ(applied_theme_is_dark(), !GetParam());
    expect_readable("just switched");
    {
        SCOPED_TRACE("after the switch");
        ASSERT_NO_FATAL_FAILURE(walk_scenes());
    }
}

// Each control of `top` that takes the keyboard focus, focused in turn as
// the keyboard moves it: the pixels that change between it shown without
// and with the focus, at 3:1 or more against what was there, draw at least
// a line around it.
void expect_focus_shows(QWidget* top, const std::string& scene) {
    SCOPED_TRACE(scene + (applied_theme_is_dark() ? " (dark)" : " (light)"));
    top->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(top)) << "the window taking the keyboard";
    top->setAttribute(Qt::WA_KeyboardFocusChange);
    // Where the focus waits while a control is drawn without it (a dialog
    // gives it back to its default button when it is merely cleared).
    QWidget holder(top);
    holder.setFocusPolicy(Qt::StrongFocus);
    holder.setGeometry(0, 0, 1, 1);
    holder.show();
    int checked = 0;
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (w == &holder) continue;
        if (!w->isVisible() || !w->isEnabled() || w->window() != top || !(w->focusPolicy() & Qt::TabFocus)) continue;
        if (w->focusProxy() != nullptr) continue;
        // Text inputs without a frame (the note's blocks) show the focus by
        // their caret.
        if (const auto* line = qobject_cast<QLineEdit*>(w); line != nullptr && !line->hasFrame()) continue;
        if (const auto* text = qobject_cast<QAbstractScrollArea*>(w);
            text != nullptr && (qobject_cast<QTextEdit*>(w) != nullptr || qobject_cast<QPlainTextEdit*>(w) != nullptr) &&
            text->frameShape() == QFrame::NoFrame)
            continue;
        const QRect visible = w->visibleRegion().boundingRect();
        if (visible.width() * visible.height() * 2 < w->width() * w->height()) continue;
        const QRect area(w->mapTo(top, visible.topLeft()), visible.size());
        holder.setFocus(Qt::TabFocusReason);
        settle_paint();
        const QImage without = top->grab(area).toImage();
        w->setFocus(Qt::TabFocusReason);
        settle_paint();
        // One that hands the focus on (a list to its current row) is not a
        // stop of its own; the one taking it is checked in its turn.
        if (QApplication::focusWidget() != w) continue;
        const QImage with = top->grab(area).toImage();
        int changed = 0;
        for (int y = 0; y < with.height(); ++y)
            for (int x = 0; x < with.width(); ++x)
                if (dovu::testing::contrast_ratio(with.pixel(x, y), without.pixel(x, y)) >= 3.0) ++changed;
        EXPECT_GE(changed, visible.width() + visible.height())
            << "the focus of " << dovu::testing::widget_path(w).toStdString() << " (" << changed
            << " pixels change at 3:1, a line around it takes " << 2 * (visible.width() + visible.height()) << ")";
        ++checked;
    }
    EXPECT_GT(checked, 0) << "no control to focus";
}

// The keyboard focus shows on every control of the note, its comments,
// the settings and the delete question, in both themes.
TEST_P(ThemeWindow, TheKeyboardFocusShowsOnEveryControl) {
    for (int round = 0; round < 2; ++round) {
        ASSERT_NO_FATAL_FAILURE(show_posted_comment());
        redraw_standing();
        ASSERT_NO_FATAL_FAILURE(expect_focus_shows(window.get(), "note and comments"));
        workspace().sidebar().select_sidebar_tab(SidebarTab::Settings);
        redraw_standing();
        ASSERT_NO_FATAL_FAILURE(expect_focus_shows(window.get(), "settings"));
        workspace().sidebar().select_sidebar_tab(SidebarTab::Paths);
        redraw_standing();
        ASSERT_NO_FATAL_FAILURE(
            with_delete_question([&](QWidget* prompt) { expect_focus_shows(prompt, "delete question"); }));
        if (round == 0) {
            ASSERT_NO_FATAL_FAILURE(switch_theme_from_footer());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, ThemeWindow, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Dark" : "Light"; });

}  // namespace

}  // namespace theme_contrast_test
