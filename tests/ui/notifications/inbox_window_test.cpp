// The bell and the inbox popover in the window, offscreen, with real clicks:
// the bell's count and dot, the popover's rows in their order with their
// names in English and Korean, a row's click and the empty text.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "i18n/i18n.hpp"
#include "store/preferences.hpp"
#include "ui/app_state.hpp"
#include "ui/main_window.hpp"
#include "ui/notifications/inbox_button.hpp"
#include "ui/text.hpp"
#include "ui/layout_check.hpp"
#include "ui/ui_fixture.hpp"
#include "ui/widgets/rows.hpp"

// Its own names, apart from the other test files built with it.
namespace inbox_window_test {

using namespace dovu;
using namespace dovu::ui;

namespace {

QString tr_key(std::string_view key) { return to_qstring(translate(key)); }

Uuid id_of(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "%08d-0000-4000-8000-000000000000", n);
    return Uuid::parse(text).value();
}

Notification entry(int n, bool read, std::optional<std::int64_t> created_at, NotificationKind kind) {
    Notification e;
    e.id = id_of(n);
    e.note_id = id_of(900);
    e.author_name = "Ann";
    e.excerpt = "entry " + std::to_string(n);
    e.read = read;
    e.created_at = created_at;
    e.kind = kind;
    return e;
}

struct InboxWindow : ::testing::Test {
    dovu::testing::DataFolder folder;
    std::unique_ptr<MainWindow> window;

    void SetUp() override {
        QApplication& app = dovu::testing::qt_app();
        StartupState state{default_preferences(), false, WindowSize{1060, 720}, folder.open_store(), folder.claim(),
                           folder.data()};
        window = open_main_window(std::move(state), app);
        ASSERT_NE(window, nullptr);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
    }
    void TearDown() override {
        window.reset();
        set_ui_language(Language::English);
    }
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    Workspace& workspace() { return window->workspace(); }
    InboxButton& bell() { return window->view().inbox_button(); }
    QWidget* popover() { return &bell().popover(); }
    void redraw() {
        window->view().refresh();
        settle();
    }
    ListRow* row(const Uuid& id) { return popover()->findChild<ListRow*>(to_qstring(id.to_string())); }
    // The rows' ids from top to bottom.
    std::vector<QString> row_order() {
        std::vector<std::pair<int, QString>> placed;
        for (ListRow* b : popover()->findChildren<ListRow*>()) {
            if (b->isVisible()) placed.emplace_back(b->mapTo(popover(), QPoint(0, 0)).y(), b->objectName());
        }
        std::sort(placed.begin(), placed.end());
        std::vector<QString> ids;
        for (auto& [y, id] : placed) ids.push_back(id);
        return ids;
    }
};

TEST_F(InboxWindow, TheBellCountsAndThePopoverListsTheRowsInOrder) {
    EXPECT_EQ(bell().objectName(), "open-inbox");
    EXPECT_EQ(bell().accessibleName(), tr_key("collaboration.notifications"));
    EXPECT_FALSE(bell().findChild<QLabel*>("open-inbox-dot")->isVisible());
    workspace().pages().inbox().host_inbox() = {entry(1, true, 50, NotificationKind::SharedChange),
                                        entry(2, false, 10, NotificationKind::TagChange)};
    workspace().pages().inbox().guest_inbox() = {entry(3, false, 20, NotificationKind::MembershipRequest)};
    redraw();
    const QString two = to_qstring(translate_with("collaboration.notifications_unread", {{"unread", "2"}}));
    EXPECT_EQ(bell().accessibleName(), two);
    EXPECT_EQ(bell().toolTip(), two);
    EXPECT_TRUE(bell().findChild<QLabel*>("open-inbox-dot")->isVisible());

    QTest::mouseClick(&bell(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(popover()->isVisible());
    EXPECT_EQ(popover()->objectName(), "notification-inbox");
    EXPECT_TRUE(workspace().pages().inbox().inbox_open());
    EXPECT_EQ(row_order(), (std::vector<QString>{to_qstring(id_of(3).to_string()), to_qstring(id_of(2).to_string()),
                                                 to_qstring(id_of(1).to_string())}));
    for (const Uuid& id : {id_of(1), id_of(2), id_of(3)}) {
        ListRow* r = row(id);
        ASSERT_NE(r, nullptr);
        EXPECT_FALSE(r->accessibleName().isEmpty());
    }
    EXPECT_TRUE(row(id_of(2))->accessibleName().startsWith(tr_key("collaboration.tag_activity")));
    EXPECT_FALSE(popover()->findChild<QLabel*>("inbox-empty")->isVisible());

    // The tag entry opens the Tags tab and closes the popover.
    QTest::mouseClick(row(id_of(2)), Qt::LeftButton);
    settle();
    EXPECT_FALSE(workspace().pages().inbox().inbox_open());
    EXPECT_FALSE(popover()->isVisible());
    EXPECT_EQ(workspace().sidebar().sidebar_tab(), SidebarTab::Tags);
}

// Many long entries: every row as tall as its lines, the popover inside the
// window and no taller than its content, the last row reached by scrolling.
TEST_F(InboxWindow, RowsAreReadableAndTheLastOneIsReachedByScrolling) {
    std::vector<Notification> entries;
    for (int n = 1; n <= 12; ++n) {
        Notification e = entry(n, n % 2 == 0, 100 + n, NotificationKind::CommentMention);
        e.excerpt = "a mention whose text runs over more than one line of the popover, number " + std::to_string(n);
        e.path = {"projects", "notes.md"};
        entries.push_back(std::move(e));
    }
    workspace().pages().inbox().host_inbox() = std::move(entries);
    window->resize(680, 440);
    redraw();
    QTest::mouseClick(&bell(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(popover()->isVisible());
    for (const std::string& fault : dovu::testing::layout_faults(popover())) ADD_FAILURE() << fault;
    const QRect inside(QPoint(0, 0), window->size());
    EXPECT_TRUE(inside.contains(popover()->geometry())) << popover()->y() << "+" << popover()->height();
    auto* list = popover()->findChild<QScrollArea*>("inbox-items");
    ASSERT_NE(list, nullptr);
    // Taller than the few pixels a row of buttons gave it.
    EXPECT_GE(list->height(), 4 * list->fontMetrics().lineSpacing());
    for (int n = 1; n <= 12; ++n) {
        ListRow* r = row(id_of(n));
        ASSERT_NE(r, nullptr);
        for (QLabel* label : r->findChildren<QLabel*>()) {
            if (label->text().isEmpty()) continue;
            EXPECT_GE(label->height(), label->fontMetrics().height()) << label->text().toStdString();
            EXPECT_TRUE(r->rect().contains(label->geometry())) << label->text().toStdString();
        }
    }
    // The last row, scrolled to, lies inside the list's view.
    ListRow* last = row_order().empty() ? nullptr : popover()->findChild<ListRow*>(row_order().back());
    ASSERT_NE(last, nullptr);
    list->ensureWidgetVisible(last, 0, 0);
    settle();
    const QRect shown(last->mapTo(list->viewport(), QPoint(0, 0)), last->size());
    EXPECT_TRUE(list->viewport()->rect().contains(shown));
    // A short list: the popover no taller than its rows.
    workspace().pages().inbox().host_inbox().resize(1);
    redraw();
    EXPECT_LE(list->height(), row(id_of(1))->height() + 2);
    // ... and no shorter: the one row shows whole, with nothing to scroll.
    EXPECT_GE(list->viewport()->height(), row(id_of(1))->height());
    EXPECT_FALSE(list->verticalScrollBar()->isVisible());
    // The same when the popover opens on it (its rows made while it was
    // closed).
    QTest::mouseClick(&bell(), Qt::LeftButton);
    settle();
    ASSERT_FALSE(popover()->isVisible());
    workspace().pages().inbox().host_inbox().at(0).excerpt = "another text";
    redraw();
    QTest::mouseClick(&bell(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(popover()->isVisible());
    EXPECT_GE(list->viewport()->height(), row(id_of(1))->height());
    EXPECT_FALSE(list->verticalScrollBar()->isVisible());
}

// A peer's text in a row stays in the row's one line of it: its line
// breaks shown as "⏎" inside its direction isolate (a raw break would put
// the tail alone on a line of its own, outside the isolate), its controls
// written out, a long word wrapped at the popover's edge; and the text is
// exactly the sender's otherwise.
TEST_F(InboxWindow, APeersTextStaysOnOneLineOfItsRow) {
    struct Case {
        const char* what;
        std::string excerpt;
        QString shown;
    };
    const Case cases[] = {
        {"bell, backspace and a line break", "ring\x07\x08 \r\n next",
         QString::fromUtf16(u"ring\\x07\\x08 \u23CE next")},
        {"right-to-left with a line break", "\xE2\x80\xAE" "abc\nnext", QString::fromUtf16(u"\u2068\u202Eabc\u23CEnext\u2069")},
        {"a long word", std::string(180, 'x'), QString(180, u'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Notification e = entry(1, false, 100, NotificationKind::CommentMention);
        e.excerpt = c.excerpt;
        workspace().pages().inbox().host_inbox() = {e};
        redraw();
        if (!popover()->isVisible()) QTest::mouseClick(&bell(), Qt::LeftButton);
        settle();
        ASSERT_TRUE(popover()->isVisible());
        ListRow* r = row(id_of(1));
        ASSERT_NE(r, nullptr);
        std::vector<QString> texts;
        for (QLabel* label : r->findChildren<QLabel*>()) {
            if (label->text().isEmpty()) continue;
            texts.push_back(label->text());
            EXPECT_FALSE(label->text().contains(u'\n')) << label->text().toStdString();
        }
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.shown), texts.end()) << "the excerpt's line";
        for (const std::string& fault : dovu::testing::layout_faults(popover())) ADD_FAILURE() << fault;
    }
}

TEST_F(InboxWindow, TextsFollowTheLanguage) {
    workspace().pages().inbox().host_inbox() = {entry(1, false, std::nullopt, NotificationKind::SharedChange)};
    set_ui_language(Language::Korean);
    redraw();
    EXPECT_EQ(bell().accessibleName(), to_qstring(translate_with("collaboration.notifications_unread", {{"unread", "1"}})));
    EXPECT_TRUE(bell().accessibleName().startsWith(QStringLiteral("알림")));
    QTest::mouseClick(&bell(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(popover()->isVisible());
    EXPECT_EQ(popover()->findChild<QLabel*>("notification-inbox-title")->text(), QStringLiteral("알림"));
    EXPECT_TRUE(row(id_of(1))->accessibleName().startsWith(QStringLiteral("공유 노트 활동")));
}

TEST_F(InboxWindow, AnEmptyInboxSaysSoAndTheBellClosesIt) {
    QTest::mouseClick(&bell(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(popover()->isVisible());
    QLabel* empty = popover()->findChild<QLabel*>("inbox-empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), tr_key("collaboration.no_notifications_yet"));
    EXPECT_FALSE(popover()->findChild<QScrollArea*>("inbox-items")->isVisible());
    // Pressing the bell again closes it.
    QTest::mouseClick(&bell(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(workspace().pages().inbox().inbox_open());
    EXPECT_FALSE(popover()->isVisible());
}

TEST_F(InboxWindow, AJoinRequestOnceHostingStoppedOnlyClosesThePopover) {
    workspace().sidebar().select_sidebar_tab(SidebarTab::Favorites);
    workspace().pages().inbox().host_inbox() = {entry(1, false, 5, NotificationKind::MembershipRequest)};
    redraw();
    QTest::mouseClick(&bell(), Qt::LeftButton);
    settle();
    ASSERT_NE(row(id_of(1)), nullptr);
    QTest::mouseClick(row(id_of(1)), Qt::LeftButton);
    settle();
    EXPECT_FALSE(popover()->isVisible());
    EXPECT_EQ(workspace().sidebar().sidebar_tab(), SidebarTab::Favorites);
    EXPECT_FALSE(workspace().pages().inbox().host_inbox().at(0).read);
}

TEST_F(InboxWindow, APressElsewhereOrEscapeClosesThePopover) {
    QTest::mouseClick(&bell(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(popover()->isVisible());
    // A press inside it keeps it.
    QTest::mouseClick(popover()->findChild<QLabel*>("notification-inbox-title"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(popover()->isVisible());
    QWidget* elsewhere = window->findChild<QWidget*>("new-note");
    ASSERT_NE(elsewhere, nullptr);
    QTest::mouseClick(elsewhere, Qt::LeftButton);
    settle();
    EXPECT_FALSE(popover()->isVisible());
    EXPECT_FALSE(workspace().pages().inbox().inbox_open());
    QTest::mouseClick(&bell(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(popover()->isVisible());
    QTest::keyClick(window.get(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(popover()->isVisible());
    EXPECT_FALSE(workspace().pages().inbox().inbox_open());
}

// The whole inbox by keyboard, with real key presses: Space on the bell
// opens it, Tab and Down walk its rows (never what lies under it), Up and
// Shift+Tab walk back, Escape closes it with the focus back on the bell,
// Return and Space open the row that has the focus.
TEST_F(InboxWindow, TheInboxIsUsedByKeyboard) {
    workspace().sidebar().select_sidebar_tab(SidebarTab::Favorites);
    workspace().pages().inbox().host_inbox() = {entry(1, false, 30, NotificationKind::TagChange),
                                                entry(2, false, 20, NotificationKind::SharedChange),
                                                entry(3, true, 10, NotificationKind::TagChange)};
    redraw();
    const auto focus = [] { return QApplication::focusWidget(); };
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* to = focus() != nullptr ? focus() : window.get();
        QTest::keyClick(to, key, mods);
        settle();
    };
    const auto name_of = [](const QWidget* w) { return w == nullptr ? std::string("nothing") : w->objectName().toStdString(); };
    bell().setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_EQ(focus(), &bell());
    press(Qt::Key_Space);
    ASSERT_TRUE(popover()->isVisible());
    EXPECT_EQ(focus(), &bell()) << "opening leaves the focus on the bell";

    const QWidget* first = row(id_of(1));
    const QWidget* second = row(id_of(2));
    const QWidget* third = row(id_of(3));
    ASSERT_TRUE(first && second && third);
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const QWidget* lands;
    };
    const Step steps[] = {
        {Qt::Key_Tab, Qt::NoModifier, first},      {Qt::Key_Tab, Qt::NoModifier, second},
        {Qt::Key_Down, Qt::NoModifier, third},     {Qt::Key_Down, Qt::NoModifier, third},
        {Qt::Key_Tab, Qt::NoModifier, &bell()},    {Qt::Key_Down, Qt::NoModifier, first},
        {Qt::Key_Up, Qt::NoModifier, &bell()},     {Qt::Key_Tab, Qt::ShiftModifier, third},
        {Qt::Key_Backtab, Qt::ShiftModifier, second}, {Qt::Key_Up, Qt::NoModifier, first},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(++n));
        press(step.key, step.mods);
        EXPECT_EQ(focus(), step.lands) << "the focus is on " << name_of(focus()) << ", not on "
                                       << name_of(step.lands);
        ASSERT_TRUE(popover()->isVisible());
    }

    // Escape from a row: closed, the focus on the bell.
    press(Qt::Key_Escape);
    EXPECT_FALSE(popover()->isVisible());
    EXPECT_FALSE(workspace().pages().inbox().inbox_open());
    EXPECT_EQ(focus(), &bell()) << name_of(focus());

    // Return on the focused tag entry opens it: the Tags tab.
    press(Qt::Key_Space);
    ASSERT_TRUE(popover()->isVisible());
    press(Qt::Key_Down);
    ASSERT_EQ(focus(), row(id_of(1)));
    press(Qt::Key_Return);
    EXPECT_FALSE(popover()->isVisible());
    EXPECT_EQ(workspace().sidebar().sidebar_tab(), SidebarTab::Tags);
    EXPECT_TRUE(focus() == nullptr || !popover()->isAncestorOf(focus()));

    // Space on the shared-change entry opens Paths.
    bell().setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    ASSERT_TRUE(popover()->isVisible());
    for (int i = 0; i < 3 && focus() != row(id_of(2)); ++i) press(Qt::Key_Tab);
    ASSERT_EQ(focus(), row(id_of(2))) << name_of(focus());
    press(Qt::Key_Space);
    EXPECT_FALSE(popover()->isVisible());
    EXPECT_EQ(workspace().sidebar().sidebar_tab(), SidebarTab::Paths);
}

// The rows made again while one has the focus (the guest's list came
// back): the focus stays on that entry's row.
TEST_F(InboxWindow, TheFocusedRowKeepsTheFocusWhenTheRowsAreMadeAgain) {
    workspace().pages().inbox().host_inbox() = {entry(1, false, 30, NotificationKind::TagChange),
                                                entry(2, false, 20, NotificationKind::TagChange)};
    redraw();
    bell().setFocus(Qt::TabFocusReason);
    QTest::keyClick(&bell(), Qt::Key_Space);
    settle();
    ASSERT_TRUE(popover()->isVisible());
    QTest::keyClick(&bell(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    settle();
    ASSERT_EQ(QApplication::focusWidget(), row(id_of(2)));
    workspace().pages().inbox().guest_inbox() = {entry(3, false, 40, NotificationKind::SharedChange)};
    redraw();
    ASSERT_TRUE(popover()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), row(id_of(2)));
}

}  // namespace

}  // namespace inbox_window_test
