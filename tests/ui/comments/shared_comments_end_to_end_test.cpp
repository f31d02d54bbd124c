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

// Its own names, apart from the other test files built with it.
namespace shared_comments_end_to_end_test {

using namespace dovu::testing::two_program_names;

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
    ASSERT_NO_FATAL_FAILURE(host_and_join(shared, {en("common.edit")}));

    // B opens A's note and comments on its second line from the gutter.
    ASSERT_TRUE(wait_for(guest, QStringLiteral("plan.md"))) << shown(guest);
    click(guest, QStringLiteral("plan.md"));
    ASSERT_TRUE(wait_for(guest, "Line 2", "push button")) << shown(guest);
    click(guest, "Line 2", "push button");
    ASSERT_TRUE(wait_for(guest, en("comments.shared_placeholder"))) << shown(guest);
    // The input takes the keyboard once the comments have come from A: it
    // is enabled then.
    ASSERT_TRUE(wait_for_enabled(guest, en("comments.shared_placeholder")))
        << "the comment input stays disabled" << shown(guest);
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

}  // namespace shared_comments_end_to_end_test
