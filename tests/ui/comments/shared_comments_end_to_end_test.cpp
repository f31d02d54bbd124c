// Comments between two real dovu programs on one Xvfb display: A hosts a
// folder and approves B with edit; B opens a note of A's and comments on its
// second line from the gutter, mentioning A by the handle chosen from the
// suggestion list; A's comments panel for that note shows the
// comment; A resolves the thread, and B sees it resolved after refreshing.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "store/store.hpp"
#include "ui/hosting/two_programs.hpp"

namespace fs = std::filesystem;
using dovu::testing::AccessibleNode;
using dovu::testing::Program;
using dovu::testing::en;
using namespace dovu;

namespace {

constexpr const char* kInner = "DOVU_SHARED_COMMENTS_END_TO_END";

struct SharedCommentsEndToEndInner : dovu::testing::TwoPrograms {
    const char* inner() const override { return kInner; }

    void link_note(const fs::path& data, const fs::path& shared) {
        fs::create_directories(data);
        fs::create_directories(shared);
        auto store = open_note_store(data);
        ASSERT_TRUE(store) << store.error().one_line();
        std::ofstream(shared / "plan.md") << "";
        auto created = create_note_for_path(*store, (shared / "plan.md").string());
        ASSERT_TRUE(created) << created.error().one_line();
        Document document;
        for (const char* text : {"zero", "one", "two"}) document.blocks.push_back(new_text_block(TextStyle{}, text, {}, {}));
        ASSERT_TRUE(save_note_document(*store, created->id, std::move(document)));
    }

    // A hosts `shared` on loopback; B joins; A approves B with read and edit.
    void host_and_join(const fs::path& shared) {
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
        click(host, en("common.edit"), "check box");
        click(host, en("members.approve"));

        click(guest, en("hosting.reconnect"));
        ASSERT_TRUE(wait_for_text(guest, [](const QString& t) { return t.startsWith(en("hosting.connected_to").left(10)); }))
            << "B did not join" << shown(guest);
    }
    std::optional<AccessibleNode> shown_node(const Program& p, const QString& name,
                                             std::chrono::seconds limit = std::chrono::seconds(30)) {
        return wait_for_text(p, [&](const QString& n) { return n == name; }, limit);
    }
};

TEST_F(SharedCommentsEndToEndInner, AGuestsLineCommentIsResolvedByTheHost) {
    const fs::path shared = fs::canonical(folder.path()) / "Team";
    ASSERT_NO_FATAL_FAILURE(link_note(folder.path() / "host-data", shared));
    ASSERT_NO_FATAL_FAILURE(start(host, "host-data"));
    ASSERT_NO_FATAL_FAILURE(start(guest, "guest-data"));
    ASSERT_NO_FATAL_FAILURE(host_and_join(shared));

    // B opens A's note and comments on its second line from the gutter.
    ASSERT_TRUE(wait_for(guest, QStringLiteral("plan.md"))) << shown(guest);
    click(guest, QStringLiteral("plan.md"));
    ASSERT_TRUE(wait_for(guest, "Line 2", "push button")) << shown(guest);
    click(guest, "Line 2", "push button");
    ASSERT_TRUE(wait_for(guest, en("comments.shared_placeholder"))) << shown(guest);
    // The input takes the keyboard once the comments have come from A.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // "@h" offers A's handle, from the share's member handles; Tab takes it.
    xdo({"type", "--delay", "40", "@h"});
    ASSERT_TRUE(wait_for(guest, QStringLiteral("@host"), "list item", std::chrono::seconds(40))) << shown(guest);
    xdo({"key", "Tab"});
    ASSERT_TRUE(wait_until_gone(guest, QStringLiteral("@host"), "list item")) << shown(guest);
    xdo({"type", "--delay", "40", "please check"});
    xdo({"key", "Return"});

    // A's panel for the note shows it.
    click(host, en("ui.paths"), "page tab");
    ASSERT_TRUE(wait_for(host, QStringLiteral("plan.md"))) << shown(host);
    click(host, QStringLiteral("plan.md"));
    click(host, en("common.comments"));
    auto row = wait_for_text(host, [](const QString& n) { return n.endsWith(QStringLiteral(": @host please check")); },
                             std::chrono::seconds(40));
    ASSERT_TRUE(row) << shown(host);

    // A resolves the thread; B sees it resolved after its refresh.
    click(host, en("collaboration.resolve"), "push button");
    ASSERT_TRUE(wait_for(host, en("collaboration.reopen"), "push button")) << shown(host);
    click(guest, en("collaboration.refresh"), "push button");
    EXPECT_TRUE(shown_node(guest, en("collaboration.resolved"))) << shown(guest);
    close_both();
}

}  // namespace

TEST(SharedCommentsEndToEnd, TwoProgramsComment) {
    dovu::testing::run_on_own_atspi_bus(kInner, "SharedCommentsEndToEndInner.*", std::chrono::seconds(300));
}
