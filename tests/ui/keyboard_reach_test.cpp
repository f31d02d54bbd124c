// The keyboard in one window: the rows of a list made after the window (the
// recent connections, the sidebar's search results) stand in the Tab order
// where they are seen, and an action leaves the focus where a person goes
// next (a tab pressed keeps it, a started host hands it to the copy button).

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <fstream>

#include "i18n/i18n.hpp"
#include "records/remote_history.hpp"
#include "ui/hosting/sharing_model.hpp"
#include "ui/main_window.hpp"
#include "ui/text.hpp"
#include "ui/theme_apply.hpp"
#include "ui/widgets/list_row.hpp"
#include "hosting/two_windows.hpp"
#include "tab_chain.hpp"
#include "ui_fixture.hpp"

// Its own names, apart from the other test files built with it.
namespace keyboard_reach_test {

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;
using namespace std::chrono_literals;

namespace {

struct KeyboardReach : ::testing::Test {
    dovu::testing::LoopbackWindow person;
    dovu::testing::TempFolder files;

    void SetUp() override {
        (void)dovu::testing::qt_app();
        set_ui_language(Language::English);
    }
    void TearDown() override { person.window.reset(); }

    void redraw() {
        person.window->view().refresh();
        dovu::testing::settle_events();
    }
    QWidget* shown(const QString& name) { return person.find<QWidget>(name); }
    // Where Tab (or Shift+Tab) from the focus goes, by a real key.
    QWidget* press_tab(bool forward = true) {
        QWidget* at = QApplication::focusWidget();
        if (at == nullptr) return nullptr;
        Qt::KeyboardModifiers mods = forward ? Qt::NoModifier : Qt::ShiftModifier;
        if (dovu::testing::tab_types_in(at)) mods |= Qt::ControlModifier;
        QTest::keyClick(at, Qt::Key_Tab, mods);
        dovu::testing::settle_events();
        return QApplication::focusWidget();
    }
    static std::string name_of(QWidget* w) {
        if (w == nullptr) return "nothing";
        return to_utf8(w->objectName()) + " (" + to_utf8(w->accessibleName()) + ")";
    }
    void focus(QWidget* w) {
        ASSERT_NE(w, nullptr);
        w->setFocus(Qt::OtherFocusReason);
        dovu::testing::settle_events();
        ASSERT_EQ(QApplication::focusWidget(), w) << name_of(w);
    }
};

// The join form's recent connections: Tab from "Join a share" goes through
// each row and its star, in the order they are shown, to the invitation
// field; Shift+Tab from the field back. A star pressed keeps the focus, and
// the rows made again keep their place.
TEST_F(KeyboardReach, TheRecentConnectionsStandBetweenTheSetupButtonsAndTheInvitation) {
    auto history = RecentConnections::load(person.folder.data_ready());
    ASSERT_TRUE(history.save({RemoteEntry{"10.0.0.1:4000", "First share", std::nullopt, "code-1", false},
                              RemoteEntry{"10.0.0.2:4000", "Second share", std::nullopt, "code-2", true}}));
    ASSERT_NO_FATAL_FAILURE(person.open(0));
    person.workspace().pages().toggle_sharing_page();
    person.sharing().open_share_setup(false);
    redraw();
    QWidget* join = shown(QStringLiteral("setup-join"));
    QWidget* invitation = shown(QStringLiteral("share-invitation"));
    ASSERT_NE(join, nullptr);
    ASSERT_NE(invitation, nullptr);
    const auto expect_order = [&](const std::string& scene) {
        SCOPED_TRACE(scene);
        // The rows of the list as shown, top to bottom, each with its star.
        std::vector<std::string> expected;
        for (const char* endpoint : {"10.0.0.1:4000", "10.0.0.2:4000"}) {
            QWidget* wrapper = shown(QStringLiteral("remote:") + QString::fromLatin1(endpoint));
            ASSERT_NE(wrapper, nullptr) << endpoint;
            expected.push_back(name_of(wrapper->findChild<QWidget*>(QStringLiteral("select-recent"))));
            expected.push_back(name_of(wrapper->findChild<QWidget*>(QStringLiteral("favorite-remote"))));
        }
        expected.push_back(name_of(invitation));
        ASSERT_NO_FATAL_FAILURE(focus(join));
        std::vector<std::string> forward;
        for (std::size_t i = 0; i < expected.size(); ++i) forward.push_back(name_of(press_tab()));
        EXPECT_EQ(forward, expected) << "Tab from \"Join a share\"";
        std::vector<std::string> backward;
        expected.pop_back();
        std::reverse(expected.begin(), expected.end());
        for (std::size_t i = 0; i < expected.size(); ++i) backward.push_back(name_of(press_tab(false)));
        EXPECT_EQ(backward, expected) << "Shift+Tab from the invitation field";
    };
    expect_order("as the form opens");
    // Space on the first row's star: the list is made again with the star
    // changed, and the keyboard stays on it.
    QWidget* star = shown(QStringLiteral("remote:10.0.0.1:4000"))->findChild<QWidget*>(QStringLiteral("favorite-remote"));
    ASSERT_NO_FATAL_FAILURE(focus(star));
    QTest::keyClick(star, Qt::Key_Space);
    redraw();
    ASSERT_TRUE(person.sharing().recent_connections().entries()[0].favorite);
    QWidget* now = QApplication::focusWidget();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(to_utf8(now->objectName()), "favorite-remote");
    EXPECT_EQ(to_utf8(now->parentWidget()->objectName()), "remote:10.0.0.1:4000");
    expect_order("after a star was pressed");
}

// The sidebar's search results: Tab from the search field reaches the
// first result before it leaves the sidebar, and Down walks the results.
TEST_F(KeyboardReach, TheSearchResultsAreReachedFromTheSearchField) {
    {
        Store store = person.folder.open_store();
        for (const char* name : {"apple pie.md", "apple tart.md", "banana.md"}) {
            const fs::path path = files.path() / name;
            std::ofstream(path) << "text";
            ASSERT_TRUE(create_note_for_path(store, path.string()));
        }
    }
    ASSERT_NO_FATAL_FAILURE(person.open(0));
    redraw();
    auto* search = qobject_cast<QLineEdit*>(shown(QStringLiteral("search")));
    ASSERT_NE(search, nullptr);
    ASSERT_NO_FATAL_FAILURE(focus(search));
    QTest::keyClicks(search, QStringLiteral("apple"));
    QWidget* list = shown(QStringLiteral("sidebar-list"));
    ASSERT_NE(list, nullptr);
    const auto results = [&] {
        std::vector<ListRow*> rows;
        for (ListRow* row : list->findChildren<ListRow*>())
            if (row->isVisible()) rows.push_back(row);
        std::sort(rows.begin(), rows.end(), [&](ListRow* a, ListRow* b) {
            return a->mapTo(list, QPoint()).y() < b->mapTo(list, QPoint()).y();
        });
        return rows;
    };
    ASSERT_TRUE(dovu::testing::process_until([&] {
        redraw();
        return results().size() == 2;
    }, 20s)) << "the two results of the search";
    QWidget* sidebar = shown(QStringLiteral("sidebar"));
    ASSERT_NE(sidebar, nullptr);
    std::vector<std::string> walked;
    QWidget* reached = nullptr;
    for (int i = 0; i < 20 && reached == nullptr; ++i) {
        QWidget* at = press_tab();
        walked.push_back(name_of(at));
        if (at == nullptr || !sidebar->isAncestorOf(at)) break;
        if (at == results().front()) reached = at;
    }
    std::string path;
    for (const std::string& step : walked) path += step + "; ";
    ASSERT_NE(reached, nullptr) << "Tab from the search field went " << path;
    for (const std::string& step : walked)
        EXPECT_EQ(step.find("open-inbox"), std::string::npos) << "the bell, above the field, between it and the results: " << path;
    // Down from the field enters the results.
    ASSERT_NO_FATAL_FAILURE(focus(search));
    QTest::keyClick(search, Qt::Key_Down);
    dovu::testing::settle_events();
    EXPECT_EQ(QApplication::focusWidget(), results().front()) << name_of(QApplication::focusWidget());
    // Down and Up move between the results.
    QTest::keyClick(reached, Qt::Key_Down);
    dovu::testing::settle_events();
    EXPECT_EQ(QApplication::focusWidget(), results().back()) << name_of(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    dovu::testing::settle_events();
    EXPECT_EQ(QApplication::focusWidget(), results().front()) << name_of(QApplication::focusWidget());
    // Up from the first goes back to the field.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    dovu::testing::settle_events();
    EXPECT_EQ(QApplication::focusWidget(), search) << name_of(QApplication::focusWidget());
}

// Space (or a click) on a sidebar tab selects it and leaves the keyboard
// on the tab: a second Space does not switch the theme in the page it
// opened.
TEST_F(KeyboardReach, SpaceOnASidebarTabKeepsTheFocusOnTheTab) {
    ASSERT_NO_FATAL_FAILURE(person.open(0));
    redraw();
    const bool dark = applied_theme_is_dark();
    for (const char* key : {"common.settings", "common.tags", "common.favorites", "common.settings", "ui.paths"}) {
        SCOPED_TRACE(key);
        const QString label = to_qstring(translate(key));
        QWidget* tab = shown(label);
        ASSERT_NO_FATAL_FAILURE(focus(tab));
        QTest::keyClick(tab, Qt::Key_Space);
        redraw();
        QWidget* now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(to_utf8(now->objectName()), to_utf8(label)) << "the focus went to " << name_of(now);
        auto* button = qobject_cast<QAbstractButton*>(now);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isChecked()) << "the tab is the selected one";
        QTest::keyClick(now, Qt::Key_Space);
        redraw();
        EXPECT_EQ(applied_theme_is_dark(), dark) << "a second Space switched the theme";
    }
}

// Start sharing pressed with the keyboard: the page then shows the hosting
// block, and the keyboard stands on "Copy invitation code".
TEST_F(KeyboardReach, StartSharingHandsTheFocusToCopyInvitationCode) {
    ASSERT_NO_FATAL_FAILURE(person.open(0));
    const fs::path shared = files.path() / "Team";
    fs::create_directories(shared);
    person.workspace().pages().toggle_sharing_page();
    SharingModel& sharing = person.sharing();
    sharing.open_share_setup(true);
    sharing.set_folder_text(shared.string());
    sharing.set_address_text("127.0.0.1");
    sharing.set_port_text("0");
    redraw();
    QWidget* apply = shown(QStringLiteral("apply-share-setup"));
    ASSERT_NO_FATAL_FAILURE(focus(apply));
    QTest::keyClick(apply, Qt::Key_Space);
    ASSERT_TRUE(dovu::testing::process_until([&] { return sharing.hosting(); }, 20s))
        << person.workspace().status_line().value_or("");
    redraw();
    QWidget* now = QApplication::focusWidget();
    EXPECT_EQ(now, shown(QStringLiteral("copy-share-invite"))) << "the focus is on " << name_of(now);
}

}  // namespace

}  // namespace keyboard_reach_test
