// Two windows of this process share a folder over loopback; the guest's
// sidebar shows the host's notes as a tree, driven with real clicks and
// keys: folding a folder, searching (the host answers), and deleting the
// open shared note after the prompt, which removes it on the host too.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QToolButton>

#include <fstream>

#include "sharing/collaboration/members.hpp"
#include "sharing/hosting.hpp"
#include "ui/main_window.hpp"
#include "ui/text.hpp"
#include "ui/widgets/rows.hpp"
#include "../ui_fixture.hpp"
#include "two_windows.hpp"

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;

namespace {

QString tr_(std::string_view key) { return to_qstring(translate(key)); }

// What a screen reader reads for the control.
QString name_of(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a != nullptr ? a->text(QAccessible::Name) : QString();
}

struct Window : dovu::testing::LoopbackWindow {
    template <class W>
    W* wait_for(const QString& name) {
        return wait_for_within<W>(name, std::chrono::seconds(15));
    }
    bool gone(const QString& name) {
        return dovu::testing::process_until([&] { return find<QWidget>(name) == nullptr; }, std::chrono::seconds(15));
    }
    void click(QWidget* target) {
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
        dovu::testing::settle_events();
    }
    void click(const QString& name) {
        QWidget* target = wait_for<QWidget>(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        click(target);
    }
    // The shared rows the sidebar shows, in order.
    std::vector<std::string> shared_rows() {
        std::vector<std::pair<int, std::string>> rows;
        QWidget* list = find<QWidget>("sidebar-list");
        if (list == nullptr) return {};
        for (ListRow* row : list->findChildren<ListRow*>()) {
            const QString name = row->objectName();
            if (!row->isVisible() || !(name.startsWith("shared:") || name.startsWith("listed-share:"))) continue;
            rows.emplace_back(row->mapTo(list, QPoint(0, 0)).y(), to_utf8(name));
        }
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> out;
        for (auto& [y, name] : rows) out.push_back(std::move(name));
        return out;
    }
    bool rows_become(const std::vector<std::string>& expected) {
        return dovu::testing::process_until([&] { return shared_rows() == expected; }, std::chrono::seconds(15));
    }
    // Every visible button and input of the sidebar carries a name.
    std::vector<std::string> unnamed_controls() {
        std::vector<std::string> out;
        for (QWidget* w : find<QWidget>("sidebar")->findChildren<QWidget*>()) {
            if (!w->isVisible()) continue;
            if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w) && !qobject_cast<ListRow*>(w))
                continue;
            if (name_of(w).isEmpty()) out.push_back(w->objectName().toStdString());
        }
        if (QWidget* d = find<QWidget>("delete-shared-note"); d != nullptr && name_of(d).isEmpty())
            out.push_back("delete-shared-note");
        return out;
    }
};

using dovu::testing::answer_prompt;

struct SharedFolderWindows : dovu::testing::TwoWindows<Window> {
    // The host (open) hosts `shared`; the guest joins and the host admits
    // it with these permissions.
    void join(const fs::path& shared, const Permissions& permissions, const fs::path& local_copy = {}) {
        dovu::testing::host_and_join(host, guest, shared, permissions, std::chrono::seconds(15), local_copy);
    }
};

TEST_F(SharedFolderWindows, TheGuestBrowsesSearchesAndDeletesTheHostsNotes) {
    const fs::path shared = fs::canonical(files.path()) / "Team";
    fs::create_directories(shared / "docs");
    for (const char* name : {"docs/b.md", "docs/c.md", "plan.md", "A.md"}) std::ofstream(shared / name) << "# x";
    ASSERT_NO_FATAL_FAILURE(host.open(0));
    for (const char* name : {"docs/b.md", "docs/c.md", "plan.md", "A.md"})
        ASSERT_TRUE(host.workspace().note_actions().open_linked_note((shared / name).string()));
    // The guest's own copy of the folder.
    const fs::path copy = fs::canonical(files.path()) / "Copy";
    fs::create_directories(copy / "docs");
    std::ofstream(copy / "docs" / "c.md") << "# x";
    ASSERT_NO_FATAL_FAILURE(join(shared, Permissions{true, false, true, true}, copy));

    // The tree under the share's name, beside the tabs' "Shared folder" row.
    QLabel* header = guest.wait_for<QLabel>("shared-folder-header");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text(), QStringLiteral("Team"));
    ASSERT_TRUE(guest.rows_become({"shared:A.md", "shared:docs", "shared:docs/b.md", "shared:docs/c.md", "shared:plan.md"}))
        << ::testing::PrintToString(guest.shared_rows());
    EXPECT_NE(guest.wait_for<QAbstractButton>(tr_("hosting.shared_folder")), nullptr);
    EXPECT_EQ(guest.unnamed_controls(), std::vector<std::string>{});

    // The fold toggle folds the folder; a click on the folder's row unfolds it.
    QWidget* docs = guest.find<QWidget>("shared:docs");
    ASSERT_NE(docs, nullptr);
    guest.click(docs->findChild<QToolButton*>("expand-shared"));
    ASSERT_TRUE(guest.rows_become({"shared:A.md", "shared:docs", "shared:plan.md"}));
    guest.click("shared:docs");
    ASSERT_TRUE(guest.rows_become({"shared:A.md", "shared:docs", "shared:docs/b.md", "shared:docs/c.md", "shared:plan.md"}));

    // Typing in the search narrows the folder to what the host found.
    QLineEdit* search = guest.find<QLineEdit>("search");
    ASSERT_NE(search, nullptr);
    QTest::mouseClick(search, Qt::LeftButton);
    QTest::keyClicks(search, "plan");
    const Summary* plan = nullptr;
    for (const Summary& s : guest.sharing().guest_session()->directory.notes)
        if (s.paths.front() == std::vector<std::string>{"plan.md"}) plan = &s;
    ASSERT_NE(plan, nullptr);
    const std::string plan_row = "listed-share:" + plan->id.to_string();
    ASSERT_TRUE(guest.rows_become({plan_row})) << ::testing::PrintToString(guest.shared_rows());
    EXPECT_EQ(guest.find<QLabel>("shared-folder-header"), nullptr);
    // Emptied again: the tree.
    search->selectAll();
    QTest::keyClick(search, Qt::Key_Backspace);
    ASSERT_TRUE(guest.rows_become({"shared:A.md", "shared:docs", "shared:docs/b.md", "shared:docs/c.md", "shared:plan.md"}));

    // A click on a note row opens it from the host.
    EXPECT_EQ(guest.find<QWidget>("delete-shared-note"), nullptr);
    guest.click("shared:docs/b.md");
    auto open = [&] { return guest.workspace().pages().shared_note().open_note(); };
    ASSERT_TRUE(dovu::testing::process_until([&] { return open() != nullptr; }, std::chrono::seconds(15)))
        << guest.workspace().status_line().value_or("");
    EXPECT_EQ(open()->path, (SharedPath{"docs", "b.md"}));
    ASSERT_NE(guest.wait_for<QWidget>("shared-note-view"), nullptr);
    EXPECT_TRUE(guest.find<ListRow>("shared:docs/b.md")->selected());
    EXPECT_EQ(guest.unnamed_controls(), std::vector<std::string>{});
    const Uuid b_id = open()->base.summary.id;

    // A path inside the guest's copy opens the host's note there, not a
    // local one.
    ASSERT_TRUE(guest.workspace().note_actions().open_linked_note((copy / "docs" / ".." / "docs" / "c.md").string()));
    ASSERT_TRUE(dovu::testing::process_until(
        [&] { return open() != nullptr && open()->path == SharedPath{"docs", "c.md"}; }, std::chrono::seconds(15)))
        << guest.workspace().status_line().value_or("");
    EXPECT_TRUE(guest.workspace().store().notes().empty());
    guest.click("shared:docs/b.md");
    ASSERT_TRUE(dovu::testing::process_until(
        [&] { return open() != nullptr && open()->path == SharedPath{"docs", "b.md"}; }, std::chrono::seconds(15)));

    // Delete asks; Cancel keeps the note, Delete removes it on both sides.
    guest.click("delete-shared-note");
    ASSERT_TRUE(answer_prompt(tr_("common.cancel")));
    EXPECT_NE(open(), nullptr);
    guest.click("delete-shared-note");
    ASSERT_TRUE(answer_prompt(tr_("common.delete")));
    ASSERT_TRUE(guest.rows_become({"shared:A.md", "shared:docs", "shared:docs/c.md", "shared:plan.md"}))
        << guest.workspace().status_line().value_or("");
    EXPECT_EQ(open(), nullptr);
    EXPECT_TRUE(guest.gone("delete-shared-note"));
    EXPECT_EQ(note_by_id(host.workspace().store(), b_id), nullptr);
    EXPECT_EQ(guest.workspace().status_line(), std::nullopt);
}

}  // namespace
