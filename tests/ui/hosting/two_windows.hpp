#pragma once
// Two windows of this process, each with its own data folder, that share a
// folder over loopback: the window each person has, the fixture holding a
// host and a guest, the answer to a window's prompt, and the steps by which
// the host starts hosting and admits the guest.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sharing/collaboration/members.hpp"
#include "sharing/hosting.hpp"
#include "ui/main_window.hpp"
#include "../ui_fixture.hpp"

namespace dovu::testing {

// One person's window over its own data folder.
struct LoopbackWindow {
    DataFolder folder;
    std::unique_ptr<ui::MainWindow> window;

    void open(int x) {
        Store store = folder.open_store();
        window = std::make_unique<ui::MainWindow>(std::make_unique<ui::Workspace>(
            std::move(store), folder.claim(), folder.data(), false, WindowSize{1060, 720}));
        window->resize(1060, 720);
        window->move(x, 0);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    ui::Workspace& workspace() { return window->workspace(); }
    ui::SharingModel& sharing() { return workspace().pages().sharing_model(); }

    // The visible widget of that type and name.
    template <class W>
    W* find(const QString& name) {
        for (W* w : window->findChildren<W*>(name))
            if (w->isVisible()) return w;
        return nullptr;
    }
    // That widget once it shows, waiting at most `limit`.
    template <class W>
    W* wait_for_within(const QString& name, std::chrono::milliseconds limit) {
        W* found = nullptr;
        process_until([&] { return (found = find<W>(name)) != nullptr; }, limit);
        return found;
    }
};

// A host and a guest window (of type `Person`) and a folder for their files.
template <class Person>
struct TwoWindows : ::testing::Test {
    Person host;
    Person guest;
    TempFolder files;

    void SetUp() override { (void)qt_app(); }
    void TearDown() override {
        guest.window.reset();
        host.window.reset();
    }
};

// Answers the window's prompt with the button of that text.
inline bool answer_prompt(const QString& answer) {
    QAbstractButton* chosen = nullptr;
    process_until([&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (box == nullptr || !box->isVisible()) continue;
            for (QAbstractButton* b : box->buttons())
                if (b->text() == answer) chosen = b;
        }
        return chosen != nullptr;
    });
    if (chosen == nullptr) return false;
    QTest::mouseClick(chosen, Qt::LeftButton);
    settle_events();
    return true;
}

// The host (open) hosts `shared` on loopback; the guest opens, joins with the
// invitation code (keeping its copy in `local_copy` when one is given), and
// the host admits it with these permissions; each wait lasts at most `limit`.
inline void host_and_join(LoopbackWindow& host, LoopbackWindow& guest, const std::filesystem::path& shared,
                          const Permissions& permissions, std::chrono::milliseconds limit,
                          const std::optional<std::filesystem::path>& local_copy = std::nullopt) {
    ui::SharingModel& h = host.sharing();
    h.open_share_setup(true);
    h.set_folder_text(shared.string());
    h.set_address_text("127.0.0.1");
    h.set_port_text("0");
    h.submit_share_setup();
    ASSERT_TRUE(process_until([&] { return h.hosting(); }, limit)) << host.workspace().status_line().value_or("");
    const std::string code = h.host_session()->invitation_code();
    guest.open(40);
    ui::SharingModel& g = guest.sharing();
    auto submit = [&] {
        g.submit_share_setup();
        ASSERT_TRUE(process_until([&] { return !g.request_in_progress(); }, limit));
    };
    g.open_share_setup(false);
    g.set_invitation_text(code);
    if (local_copy) g.set_folder_text(local_copy->string());
    submit();
    ASSERT_TRUE(g.setup_form() && g.setup_form()->membership) << guest.workspace().status_line().value_or("");
    sharing::CollaborationStore& store = h.host_session()->collaboration();
    const std::vector<Member> members = sharing::list_members(store).value();
    for (const Member& m : members) {
        if (m.status != MemberStatus::Pending) continue;
        Status approved =
            sharing::update_member(store, m.id, m.display_name, m.handle, MemberStatus::Approved, permissions);
        ASSERT_TRUE(approved) << approved.error().one_line();
    }
    submit();
    ASSERT_NE(g.guest_session(), nullptr) << guest.workspace().status_line().value_or("");
    guest.window->view().refresh();
}

}  // namespace dovu::testing
