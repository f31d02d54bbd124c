// Two real dovu programs on one Xvfb display: A hosts a folder of notes, B
// joins with the code and A approves it with read, edit and delete on its
// members page. B's sidebar shows A's notes as a tree; typing in B's search
// narrows it to what A finds, emptying the search brings the tree back; A
// stops hosting and B goes on without crashing; both close cleanly.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "store/store.hpp"
#include "two_programs.hpp"

namespace fs = std::filesystem;
using dovu::testing::AccessibleNode;
using dovu::testing::en;
using namespace dovu;

namespace {

constexpr const char* kInner = "DOVU_SHARED_FOLDER_END_TO_END";

struct SharedFolderEndToEndInner : dovu::testing::TwoPrograms {
    const char* inner() const override { return kInner; }

    // A's note store holds a linked note for each file, before A starts.
    void link_notes(const fs::path& data, const fs::path& shared, const std::vector<std::string>& files) {
        fs::create_directories(data);
        auto store = open_note_store(data);
        ASSERT_TRUE(store) << store.error().one_line();
        for (const std::string& name : files) {
            fs::create_directories((shared / name).parent_path());
            std::ofstream(shared / name) << "# " << name << "\n";
            auto created = create_note_for_path(*store, (shared / name).string());
            ASSERT_TRUE(created) << created.error().one_line();
        }
    }

    // A hosts `shared` on loopback; B pastes the code and waits; A approves
    // B with read and the permissions whose check boxes are named; B
    // reconnects and is in.
    void host_and_join(const fs::path& shared, const std::vector<QString>& permissions) {
        click(host, en("common.sharing"), "push button");
        click(host, en("hosting.start_hosting"));
        type_into(host, en("hosting.host_folder_placeholder"), shared.string());
        click(host, en("hosting.address_and_port_settings"));
        type_into(host, en("hosting.address_placeholder"), "127.0.0.1");
        type_into(host, en("hosting.port_placeholder"), "0");
        click(host, en("hosting.start_sharing"));
        ASSERT_TRUE(wait_for(host, en("hosting.copy_invitation_code"))) << "hosting did not start" << shown(host);
        click(host, en("hosting.copy_invitation_code"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        click(guest, en("common.sharing"), "push button");
        click(guest, en("hosting.join_a_share"));
        click(guest, en("hosting.invitation_placeholder"));
        xdo({"key", "ctrl+v"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        click(guest, en("common.connect"));
        ASSERT_TRUE(wait_for_text(guest, [](const QString& t) { return t == en("members.pending_approval"); }))
            << "B was not told it waits for approval" << shown(guest);

        click(host, en("common.admin"), "page tab");
        ASSERT_TRUE(wait_for_text(host, [](const QString& t) { return t.startsWith(en("members.pending_approval")); }))
            << "no pending member on A" << shown(host);
        auto open = atspi.find_if(host.service, [](const AccessibleNode& n) {
            return n.role == "push button" && n.name.startsWith(en("common.admin") + " ") &&
                   !n.name.contains(QStringLiteral("@host"));
        });
        ASSERT_TRUE(open) << shown(host);
        click(host, open->name, "push button");
        for (const QString& permission : permissions) click(host, permission, "check box");
        click(host, en("members.approve"));

        click(guest, en("hosting.reconnect"));
        ASSERT_TRUE(wait_for_text(guest, [](const QString& t) { return t.startsWith(en("hosting.connected_to").left(10)); }))
            << "B did not join" << shown(guest);
    }

    // A row of B's shared-folder tree (or a search result) by its label.
    std::optional<AccessibleNode> shared_row(const QString& label, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            auto found = atspi.find_if(guest.service, [&](const AccessibleNode& n) {
                return n.showing && n.name == label && n.role != "label";
            });
            if (found) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        return std::nullopt;
    }
};

TEST_F(SharedFolderEndToEndInner, AGuestBrowsesAndSearchesTheHostsFolder) {
    const fs::path shared = fs::canonical(folder.path()) / "Team";
    ASSERT_NO_FATAL_FAILURE(link_notes(folder.path() / "host-data", shared, {"docs/b.md", "docs/c.md", "plan.md"}));
    ASSERT_NO_FATAL_FAILURE(start(host, "host-data"));
    ASSERT_NO_FATAL_FAILURE(start(guest, "guest-data"));
    ASSERT_NO_FATAL_FAILURE(host_and_join(shared, {en("common.edit"), en("common.delete")}));

    // B's sidebar: the share's name, then A's notes as a tree.
    for (const char* label : {"docs", "b.md", "c.md", "plan.md"})
        ASSERT_TRUE(shared_row(QString::fromUtf8(label))) << "no row " << label << shown(guest);
    auto b = shared_row(QStringLiteral("b.md"));
    auto label_of = [&](const char* text) {
        return atspi.find_if(guest.service, [&](const AccessibleNode& n) {
            return n.showing && n.role == "label" && n.name == QString::fromUtf8(text);
        });
    };
    auto b_label = label_of("b.md");
    auto docs_label = label_of("docs");
    ASSERT_TRUE(b && b_label && docs_label) << shown(guest);
    EXPECT_GT(b_label->x, docs_label->x) << "b.md is not indented below docs";
    EXPECT_GT(b_label->y, docs_label->y);

    // Typing in the search: A's answer takes the tree's place.
    type_into(guest, en("workspace.search_placeholder"), "plan");
    ASSERT_TRUE(wait_until_gone(guest, QStringLiteral("b.md"), b->role)) << shown(guest);
    ASSERT_TRUE(shared_row(QStringLiteral("plan.md"))) << shown(guest);
    EXPECT_FALSE(shared_row(QStringLiteral("docs"), std::chrono::seconds(1)));
    // Emptied: the tree again.
    type_into(guest, en("workspace.search_placeholder"), "");
    ASSERT_TRUE(shared_row(QStringLiteral("b.md"))) << shown(guest);

    // A stops hosting; B goes on.
    if (!wait_for(host, en("hosting.stop_hosting"), {}, std::chrono::seconds(3)))
        click(host, en("hosting.sharing_active"), "push button");
    click(host, en("hosting.stop_hosting"));
    ASSERT_TRUE(wait_for(host, en("hosting.start_hosting"))) << shown(host);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(shared_row(QStringLiteral("b.md"))) << shown(guest);
    EXPECT_FALSE(guest.process->wait(std::chrono::milliseconds(1)).has_value()) << "B ended";
    close_both();
}

}  // namespace

// The test above, in a process of its own with a D-Bus session and an AT-SPI
// bus of its own, told that a screen reader wants it.
TEST(SharedFolderEndToEnd, TwoProgramsOnOneDisplay) {
    dovu::testing::run_on_own_atspi_bus(kInner, "SharedFolderEndToEndInner.*");
}
