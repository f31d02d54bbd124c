// Where the keyboard focus stands after each step of sharing done by
// keyboard, in two windows of this process over loopback: the joining side's
// Connect (waiting for approval) and Reconnect (joined) leave it on the
// page's state line, the host's member editor starts at its first field and
// Approve hands it back to the member's row; never to the bell or a sidebar
// tab, which is where the window's next Tab stop after a disabled or hidden
// control lies.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "i18n/i18n.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/hosting.hpp"
#include "ui/main_window.hpp"
#include "ui/text.hpp"
#include "../ui_fixture.hpp"
#include "two_windows.hpp"

// Its own names, apart from the other test files built with it.
namespace focus_after_actions_window_test {

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;
using namespace std::chrono_literals;

namespace {

struct Person : dovu::testing::LoopbackWindow {
    // The window is the one a person works in.
    void activate() {
        window->activateWindow();
        dovu::testing::process_until([&] { return QApplication::activeWindow() == window.get(); }, 10s);
        dovu::testing::settle_events();
    }
    QWidget* focus() const { return window->focusWidget(); }
    std::string focus_name() const {
        QWidget* f = focus();
        if (f == nullptr) return "nothing";
        const QString name = f->accessibleName().isEmpty() ? f->objectName() : f->accessibleName();
        return f->objectName().toStdString() + " (" + name.toStdString() + ")";
    }
    // A control reached by the keyboard and pressed with Space.
    void press(const QString& name) {
        QWidget* target = wait_for_within<QWidget>(name, 10s);
        ASSERT_NE(target, nullptr) << name.toStdString();
        ASSERT_TRUE(target->isEnabled()) << name.toStdString();
        target->setFocus(Qt::TabFocusReason);
        dovu::testing::settle_events();
        ASSERT_EQ(focus(), target) << name.toStdString();
        QTest::keyClick(target, Qt::Key_Space);
        dovu::testing::settle_events();
    }
    void type(const QString& name, const QString& text) {
        auto* input = wait_for_within<QLineEdit>(name, 10s);
        ASSERT_NE(input, nullptr) << name.toStdString();
        input->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(input, text);
        dovu::testing::settle_events();
    }
    // The focus, once it is on the widget of that name (waiting at most 20 s
    // for a request to come back).
    bool focus_lands_on(const QString& name) {
        return dovu::testing::process_until(
            [&] { return focus() != nullptr && focus()->objectName() == name && focus()->isVisible(); }, 20s);
    }
    // Never the bell nor a sidebar tab.
    void expect_focus_in_the_page(const char* step) {
        QWidget* f = focus();
        ASSERT_NE(f, nullptr) << step;
        EXPECT_NE(f->objectName(), QStringLiteral("open-inbox")) << step;
        QWidget* sidebar = window->findChild<QWidget*>(QStringLiteral("sidebar"));
        const bool in_tabs = sidebar != nullptr && sidebar->isAncestorOf(f) && qobject_cast<QAbstractButton*>(f) &&
                             (f->accessibleName() == to_qstring(translate("ui.paths")) ||
                              f->accessibleName() == to_qstring(translate("common.admin")));
        EXPECT_FALSE(in_tabs) << step << ": " << focus_name();
    }
};

struct FocusAfterActions : dovu::testing::TwoWindows<Person> {};

TEST_F(FocusAfterActions, EachSharingStepLeavesTheFocusWhereThePersonActed) {
    const fs::path shared = fs::canonical(files.path()) / "Team";
    fs::create_directories(shared);
    std::ofstream(shared / "plan.md") << "# plan";
    host.open(0);
    SharingModel& h = host.sharing();
    h.open_share_setup(true);
    h.set_folder_text(shared.string());
    h.set_address_text("127.0.0.1");
    h.set_port_text("0");
    h.submit_share_setup();
    ASSERT_TRUE(dovu::testing::process_until([&] { return h.hosting(); }, 20s));
    const QString code = to_qstring(h.host_session()->invitation_code());

    // The guest joins by keyboard: Connect is refused until the host
    // approves, and the focus is on the line that says so.
    guest.open(40);
    guest.activate();
    guest.press("sharing");
    guest.press("setup-join");
    guest.type("share-invitation", code);
    guest.press("apply-share-setup");
    ASSERT_TRUE(guest.focus_lands_on("share-membership-status")) << guest.focus_name();
    guest.expect_focus_in_the_page("after Connect");

    // The host, on its Admin tab, opens the member's editor by keyboard: the
    // focus is in the editor; Approve hands it to the member's row.
    host.activate();
    h.members().reload_members();
    host.workspace().sidebar().select_sidebar_tab(SidebarTab::Admin);
    host.window->view().refresh();
    ASSERT_TRUE(dovu::testing::process_until([&] { return !h.members().members_shown().empty(); }, 20s));
    const Member pending = h.members().members_shown()[0];
    ASSERT_EQ(pending.status, MemberStatus::Pending);
    const QString row = to_qstring(pending.id.to_string());
    host.press(row);
    ASSERT_TRUE(host.focus_lands_on("member-display-name")) << host.focus_name();
    host.expect_focus_in_the_page("after opening the member's editor");
    host.press("save-member");
    ASSERT_TRUE(dovu::testing::process_until(
        [&] {
            auto m = sharing::get_member(h.host_session()->collaboration(), pending.id);
            return m && m->status == MemberStatus::Approved && !h.members().member_editor();
        },
        20s));
    ASSERT_TRUE(host.focus_lands_on(row)) << host.focus_name();
    host.expect_focus_in_the_page("after Approve");

    // The guest reconnects: joined, the focus is on the share's state line.
    guest.activate();
    guest.press("apply-share-setup");
    ASSERT_TRUE(dovu::testing::process_until([&] { return guest.sharing().guest_session() != nullptr; }, 20s))
        << guest.workspace().status_line().value_or("");
    ASSERT_TRUE(guest.focus_lands_on("guest-state")) << guest.focus_name();
    guest.expect_focus_in_the_page("after Reconnect");
}

// A shared note deleted from its header by keyboard: the focus goes to the
// row that followed it in the sidebar, and to the one before it when it was
// the last.
TEST_F(FocusAfterActions, DeletingASharedNoteLeavesTheFocusOnTheNextRow) {
    const fs::path shared = fs::canonical(files.path()) / "Team";
    fs::create_directories(shared);
    for (const char* name : {"a.md", "b.md", "c.md"}) std::ofstream(shared / name) << "# " << name;
    host.open(0);
    for (const char* name : {"a.md", "b.md", "c.md"})
        ASSERT_TRUE(host.workspace().note_actions().open_linked_note((shared / name).string()));
    ASSERT_NO_FATAL_FAILURE(
        dovu::testing::host_and_join(host, guest, shared, Permissions{true, false, true, true}, 20s));
    guest.activate();
    guest.window->view().refresh();
    struct Case {
        const char* open;
        const char* lands;
    };
    for (const Case& c : {Case{"shared:b.md", "shared:c.md"}, Case{"shared:c.md", "shared:a.md"}}) {
        SCOPED_TRACE(c.open);
        guest.press(c.open);
        ASSERT_NE(guest.wait_for_within<QWidget>(QStringLiteral("delete-shared-note"), 20s), nullptr)
            << guest.workspace().status_line().value_or("");
        guest.press("delete-shared-note");
        ASSERT_TRUE(dovu::testing::answer_prompt(to_qstring(translate("common.delete"))));
        ASSERT_TRUE(guest.focus_lands_on(c.lands)) << guest.focus_name();
        guest.expect_focus_in_the_page("after deleting a shared note");
    }
}

}  // namespace

}  // namespace focus_after_actions_window_test
