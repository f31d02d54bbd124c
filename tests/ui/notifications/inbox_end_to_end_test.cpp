// Notifications in two real dovu programs on one Xvfb display, driven with
// real clicks and keys and found over AT-SPI: A hosts a folder; B joins and
// A's bell counts the join request, whose entry opens the members page. A
// approves B, B mentions A in a comment on line 2 of a shared note, and A's
// bell counts it within the refresh interval; opening the inbox leaves the
// count as it is, A's click on the entry opens the note with that comment,
// and the count goes to 0. After A restarts and
// hosts the folder again, the entry is there and still read.

#include <gtest/gtest.h>

#include <thread>

#include "store/store.hpp"
#include "ui/hosting/two_programs.hpp"

// Its own names, apart from the other test files built with it.
namespace inbox_end_to_end_test {

using namespace dovu::testing::two_program_names;

namespace {

constexpr const char* kInner = "DOVU_INBOX_END_TO_END";

QString unread(int count) { return en("collaboration.notifications_unread").replace("{unread}", QString::number(count)); }

struct InboxEndToEndInner : dovu::testing::TwoPrograms {
    const char* inner() const override { return kInner; }

    fs::path shared;

    // A's note store holds plan.md with three paragraphs before A starts.
    void seed() {
        const fs::path data = folder.path() / "host-data";
        shared = fs::canonical(folder.path()) / "Team";
        fs::create_directories(data);
        fs::create_directories(shared);
        auto store = open_note_store(data);
        ASSERT_TRUE(store) << store.error().one_line();
        std::ofstream(shared / "plan.md") << "";
        auto created = create_note_for_path(*store, (shared / "plan.md").string());
        ASSERT_TRUE(created) << created.error().one_line();
        Document document;
        for (const char* text : {"zero", "one", "two"})
            document.blocks.push_back(new_text_block(TextStyle{}, text, {}, {}));
        ASSERT_TRUE(save_note_document(*store, created->id, std::move(document)));
    }

    void start_hosting() {
        click(host, en("common.sharing"), "push button");
        click(host, en("hosting.start_hosting"));
        type_into(host, en("hosting.host_folder_placeholder"), shared.string());
        click(host, en("hosting.address_and_port_settings"));
        type_into(host, en("hosting.address_placeholder"), "127.0.0.1");
        type_into(host, en("hosting.port_placeholder"), "0");
        click(host, en("hosting.start_sharing"));
        ASSERT_TRUE(wait_for(host, en("hosting.copy_invitation_code"))) << "hosting did not start" << shown(host);
    }

    // The bell of A, once its name is `name` (the refresh runs every 5 s).
    std::optional<AccessibleNode> bell_says(const QString& name) {
        return wait_for(host, name, "push button", std::chrono::seconds(40));
    }

    // Whether A's bell, with its inbox open, still says `count` unread: the
    // inbox's own refresh has run by the time its rows are shown.
    bool still_counts(int count) {
        return wait_for(host, unread(count), "push button", std::chrono::seconds(5)).has_value();
    }

    // The row of A's open inbox whose name starts with `header`.
    std::optional<AccessibleNode> inbox_row(const QString& header) {
        return wait_for_text(host, [&](const QString& n) { return n.startsWith(header + ". "); },
                             std::chrono::seconds(20));
    }
    void click_node(const Program& p, const AccessibleNode& node) {
        front(p);
        ASSERT_TRUE(xdo({"mousemove", std::to_string(node.centre_x()), std::to_string(node.centre_y())}));
        ASSERT_TRUE(xdo({"click", "1"}));
    }
};

TEST_F(InboxEndToEndInner, AMentionAndAJoinRequestReachTheHostsBellAndOpenWhereTheyPoint) {
    ASSERT_NO_FATAL_FAILURE(seed());
    ASSERT_NO_FATAL_FAILURE(start(host, "host-data"));
    ASSERT_NO_FATAL_FAILURE(start(guest, "guest-data"));
    ASSERT_TRUE(bell_says(en("collaboration.notifications"))) << shown(host);
    ASSERT_NO_FATAL_FAILURE(start_hosting());
    ASSERT_NO_FATAL_FAILURE(copy_invitation_code());

    // B asks to join: A's bell counts the request.
    ASSERT_NO_FATAL_FAILURE(ask_to_join());
    ASSERT_TRUE(bell_says(unread(1))) << shown(host);

    // Its entry opens the members page with B waiting there.
    click(host, unread(1), "push button");
    auto request = inbox_row(en("collaboration.member_join_request"));
    ASSERT_TRUE(request) << shown(host);
    // Open, the inbox still counts the request: it counts until it is opened.
    ASSERT_TRUE(still_counts(1)) << "opening the inbox marked the request read" << shown(host);
    ASSERT_NO_FATAL_FAILURE(click_node(host, *request));
    ASSERT_TRUE(wait_for_text(host, [](const QString& t) { return t.startsWith(en("members.pending_approval")); }))
        << "no pending member on A" << shown(host);
    ASSERT_TRUE(bell_says(en("collaboration.notifications"))) << "the request still counts" << shown(host);
    ASSERT_NO_FATAL_FAILURE(approve_guest({en("common.edit")}));
    ASSERT_NO_FATAL_FAILURE(reconnect_guest());

    // B opens plan.md and mentions A in a comment on its line 2.
    click(guest, QStringLiteral("plan.md"));
    ASSERT_TRUE(wait_for(guest, "Line 2", "push button", std::chrono::seconds(30))) << shown(guest);
    click(guest, "Line 2", "push button");
    ASSERT_TRUE(wait_for(guest, en("comments.shared_placeholder"))) << shown(guest);
    // The input takes the keyboard once it is enabled (the comments have come).
    ASSERT_TRUE(wait_for_enabled(guest, en("comments.shared_placeholder")))
        << "the comment input stays disabled" << shown(guest);
    xdo({"type", "--delay", "40", "look @host here"});
    xdo({"key", "Return"});
    ASSERT_TRUE(wait_for_text(guest, [](const QString& n) { return n.endsWith(QStringLiteral(": look @host here")); }))
        << "B's comment was not posted" << shown(guest);

    // A's bell counts the mention within the refresh interval; its entry
    // opens the note with the comment on its line.
    ASSERT_TRUE(bell_says(unread(1))) << shown(host);
    click(host, unread(1), "push button");
    const QString mention_header = en("common.mention_from").replace("{0}", "");
    auto mention = wait_for_text(host, [&](const QString& n) {
        return n.startsWith(mention_header) && n.contains(QStringLiteral("look @host here"));
    });
    ASSERT_TRUE(mention) << shown(host);
    ASSERT_TRUE(still_counts(1)) << "opening the inbox marked the mention read" << shown(host);
    ASSERT_NO_FATAL_FAILURE(click_node(host, *mention));
    ASSERT_TRUE(wait_for_text(host, [](const QString& n) { return n.endsWith(QStringLiteral(": look @host here")); }))
        << "A's panel does not show the comment" << shown(host);
    EXPECT_TRUE(wait_for_text(host, [](const QString& n) { return n == en("collaboration.line").replace("{0}", "2"); }))
        << "the comment is not shown on its line" << shown(host);
    EXPECT_TRUE(wait_for(host, "Line 2", "push button")) << shown(host);
    ASSERT_TRUE(bell_says(en("collaboration.notifications"))) << "the mention still counts" << shown(host);

    // A restarts and hosts the folder again: the mention is listed, read.
    ASSERT_TRUE(close_window(host.window));
    ASSERT_EQ(host.process->wait(std::chrono::seconds(20)), 0) << host.process->read_stderr();
    host.window.clear();
    host.service.clear();
    ASSERT_NO_FATAL_FAILURE(start(host, "host-data"));
    ASSERT_NO_FATAL_FAILURE(start_hosting());
    click(host, en("collaboration.notifications"), "push button");
    ASSERT_TRUE(wait_for_text(host, [&](const QString& n) {
        return n.startsWith(mention_header) && n.contains(QStringLiteral("look @host here"));
    })) << shown(host);
    // Refreshes come and go: the count stays 0. The idle time is what is
    // tested: more than one refresh interval (5 s) passes before the look.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_TRUE(wait_for(host, en("collaboration.notifications"), "push button", std::chrono::seconds(2))) << shown(host);
    EXPECT_FALSE(wait_for(host, unread(1), "push button", std::chrono::seconds(1)));
    xdo({"key", "Escape"});
    close_both();
}

}  // namespace

// The test above, in a process of its own with a D-Bus session and an AT-SPI
// bus of its own, told that a screen reader wants it.
TEST(InboxEndToEnd, TwoProgramsOnOneDisplay) {
    dovu::testing::run_on_own_atspi_bus(kInner, "InboxEndToEndInner.*", std::chrono::seconds(280));
}

}  // namespace inbox_end_to_end_test
