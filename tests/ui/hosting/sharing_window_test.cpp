// Two windows of this process, each with its own data folder, share a folder
// over loopback the way two people would, driven with real mouse and key
// events: the host starts hosting from the sharing page, the guest pastes
// the code and waits for approval, the host approves it on the members page,
// the guest reconnects and holds the listing; renewing the code makes the
// saved one fail; stopping hosting leaves no host thread.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <fstream>

#include "platform/files.hpp"
#include "records/remote_history.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/hosting.hpp"
#include "ui/main_window.hpp"
#include "ui/text.hpp"
#include "../ui_fixture.hpp"
#include "two_windows.hpp"

// Its own names, apart from the other test files built with it.
namespace sharing_window_test {

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;

namespace {

std::size_t host_threads() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.starts_with("dovu host")) ++n;
    }
    return n;
}

QString tr_(std::string_view key) { return to_qstring(translate(key)); }

struct Person : dovu::testing::LoopbackWindow {
    template <class W>
    W* wait_for(const QString& name) {
        return wait_for_within<W>(name, std::chrono::seconds(10));
    }
    // A button, check box or list row by its element id: a left click where
    // a person would click (a check box on its box).
    void click(const QString& name) {
        QWidget* target = wait_for<QWidget>(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        ASSERT_TRUE(target->isEnabled()) << name.toStdString();
        QPoint at = target->rect().center();
        if (qobject_cast<QCheckBox*>(target) != nullptr) at = QPoint(8, target->height() / 2);
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, at);
        dovu::testing::settle_events();
    }
    // Replaces an input's text by typing, as a person does.
    void type(const QString& name, const QString& text) {
        QLineEdit* input = wait_for<QLineEdit>(name);
        ASSERT_NE(input, nullptr) << name.toStdString();
        QTest::mouseClick(input, Qt::LeftButton);
        input->selectAll();
        QTest::keyClick(input, Qt::Key_Backspace);
        QTest::keyClicks(input, text);
        dovu::testing::settle_events();
    }
    QString status() {
        QLabel* line = find<QLabel>("status-line");
        return line != nullptr ? line->text() : QString();
    }
    // Every visible control of the sharing views carries an accessible name.
    std::vector<std::string> unnamed_controls() {
        std::vector<std::string> out;
        std::vector<QWidget*> controls;
        for (const char* root : {"sharing-page", "share-members"}) {
            if (QWidget* r = find<QWidget>(root)) {
                for (QWidget* c : r->findChildren<QWidget*>()) controls.push_back(c);
            }
        }
        controls.push_back(find<QWidget>("sharing"));
        for (QWidget* w : controls) {
            if (w == nullptr) continue;
            if (!w->isVisible()) continue;
            if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w)) continue;
            if (w->accessibleName().isEmpty()) out.push_back(w->objectName().toStdString());
        }
        return out;
    }
};

using dovu::testing::answer_prompt;

struct SharingWindows : dovu::testing::TwoWindows<Person> {
};

TEST_F(SharingWindows, HostApprovesAGuestThatThenHoldsTheListing) {
    const fs::path shared = fs::canonical(files.path()) / "Team";
    fs::create_directories(shared);
    for (const char* name : {"plan.md", "notes.md"}) std::ofstream(shared / name) << "# " << name;
    host.open(0);
    for (const char* name : {"plan.md", "notes.md"}) ASSERT_TRUE(host.workspace().note_actions().open_linked_note((shared / name).string()));
    guest.open(40);

    // The host opens the sharing page from the sidebar and hosts the folder
    // on loopback, on a port the system picks.
    host.click("sharing");
    ASSERT_NE(host.find<QWidget>("sharing-page"), nullptr);
    host.click("setup-host");
    EXPECT_EQ(host.window->focusWidget(), host.find<QLineEdit>("share-folder"));
    EXPECT_EQ(host.unnamed_controls(), std::vector<std::string>{});
    host.type("share-folder", to_qstring(shared.string()));
    host.click("share-network-settings");
    host.type("share-address", "127.0.0.1");
    host.type("share-port", "0");
    host.click("apply-share-setup");
    ASSERT_NE(host.wait_for<QWidget>("hosting-block"), nullptr) << host.status().toStdString();
    EXPECT_TRUE(host.sharing().hosting());
    EXPECT_EQ(host.find<QAbstractButton>("sharing")->text(), tr_("hosting.sharing_active"));
    host.click("copy-share-invite");
    const QString code = QGuiApplication::clipboard()->text();
    ASSERT_EQ(to_utf8(code), host.sharing().host_session()->invitation_code());

    // The guest pastes it and is told to wait for approval.
    guest.click("sharing");
    guest.click("setup-join");
    EXPECT_EQ(guest.window->focusWidget(), guest.find<QLineEdit>("share-invitation"));
    guest.type("share-invitation", code);
    guest.click("apply-share-setup");
    QLabel* waiting = guest.wait_for<QLabel>("share-membership-status");
    ASSERT_NE(waiting, nullptr) << guest.status().toStdString();
    EXPECT_EQ(waiting->text(), tr_("members.pending_approval"));
    EXPECT_EQ(guest.find<QAbstractButton>("apply-share-setup")->text(), tr_("hosting.reconnect"));
    EXPECT_EQ(guest.unnamed_controls(), std::vector<std::string>{});

    // The host's Admin tab lists the guest as pending; it approves it with
    // read and edit. Choosing the tab closes the sharing page.
    ASSERT_TRUE(host.workspace().sharing().sharing_page_open);
    host.click(tr_("common.admin"));
    EXPECT_FALSE(host.workspace().sharing().sharing_page_open);
    EXPECT_EQ(host.find<QWidget>("sharing-page"), nullptr) << "the sharing page is still shown";
    QWidget* list = host.wait_for<QWidget>("share-members-list");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(dovu::testing::process_until([&] { return host.sharing().members().members_shown().size() == 2; }));
    const Member pending = host.sharing().members().members_shown()[0];
    EXPECT_EQ(pending.status, MemberStatus::Pending);
    host.click(to_qstring(pending.id.to_string()));
    QCheckBox* read = host.wait_for<QCheckBox>("member-read");
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->isChecked());
    host.click("member-edit");
    EXPECT_EQ(host.find<QAbstractButton>("save-member")->text(), tr_("members.approve"));
    EXPECT_EQ(host.unnamed_controls(), std::vector<std::string>{});
    host.click("save-member");
    const Member approved =
        sharing::get_member(host.sharing().host_session()->collaboration(), pending.id).value();
    EXPECT_EQ(approved.status, MemberStatus::Approved);
    EXPECT_EQ(approved.permissions, (Permissions{true, false, true, false}));

    // The guest reconnects and holds the host's listing.
    guest.click("apply-share-setup");
    ASSERT_NE(guest.wait_for<QWidget>("guest-block"), nullptr) << guest.status().toStdString();
    const GuestSession* session = guest.sharing().guest_session();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->directory.alias, "Team");
    EXPECT_EQ(session->directory.notes.size(), 2u);
    const fs::path history = guest.folder.data() / "remote-history.json";
    auto entries = read_recent_connections(platform::read_file(history).value());
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].invitation, to_utf8(code));
    struct stat st{};
    ASSERT_EQ(::stat(history.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The host renews the code; the guest's saved one fails.
    if (host.find<QAbstractButton>("renew-share-invite") == nullptr) host.click("sharing");
    host.click("renew-share-invite");
    ASSERT_TRUE(answer_prompt(tr_("hosting.renew")));
    EXPECT_NE(host.sharing().host_session()->invitation_code(), to_utf8(code));
    guest.click("disconnect-share");
    EXPECT_EQ(guest.sharing().guest_session(), nullptr);
    guest.click("setup-join");
    guest.click("select-recent");
    EXPECT_EQ(guest.find<QLineEdit>("share-invitation")->text(), code);
    guest.click("apply-share-setup");
    ASSERT_TRUE(dovu::testing::process_until([&] { return !guest.sharing().request_in_progress(); },
                                             std::chrono::seconds(15)));
    EXPECT_EQ(guest.sharing().guest_session(), nullptr);
    EXPECT_TRUE(guest.status().startsWith(tr_("hosting.could_not_connect_with_the_saved_code_check")))
        << guest.status().toStdString();

    // Korean and English switch live.
    set_ui_language(Language::Korean);
    QEvent changed(QEvent::LanguageChange);
    QCoreApplication::sendEvent(guest.window.get(), &changed);
    dovu::testing::settle_events();
    EXPECT_EQ(guest.find<QAbstractButton>("apply-share-setup")->text(), tr_("common.connect"));
    EXPECT_EQ(guest.find<QAbstractButton>("sharing")->text(), tr_("common.sharing"));
    set_ui_language(Language::English);
    QCoreApplication::sendEvent(guest.window.get(), &changed);
    dovu::testing::settle_events();
    EXPECT_EQ(guest.find<QAbstractButton>("apply-share-setup")->text(), QStringLiteral("Connect"));

    // Stopping hosting ends the host's threads.
    const std::size_t before = host_threads();
    EXPECT_GE(before, 1u);
    host.click("stop-host");
    EXPECT_FALSE(host.sharing().hosting());
    EXPECT_EQ(host_threads(), before - 1);
}

}  // namespace

}  // namespace sharing_window_test
