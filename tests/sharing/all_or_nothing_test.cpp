// Every write of several statements to the collaboration database is whole
// or absent: a later statement made to fail for real (a trigger that aborts
// it inside the database) leaves no row of the earlier ones behind, and the
// connection has no transaction left open.

#include <gtest/gtest.h>

#include "i18n/i18n.hpp"
#include "records/connection.hpp"
#include "sharing/collaboration/comments.hpp"
#include "sharing/collaboration/inbox.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/collaboration_support.hpp"
#include "sharing/shared_folder.hpp"

namespace dovu {
namespace all_or_nothing_test {
namespace {

// The blocks of a note's document, held for the rest of the statement.
const std::vector<Block>* blocks_of(const PackedDocument& document, std::vector<Block>&& held = {}) {
    held = document.blocks();
    return &held;
}

using test::document_of;

constexpr std::string_view kRefused = "refused by the test";

class AllOrNothing : public test::CollaborationFixture {
protected:
    // Makes every `op` ("INSERT", "UPDATE", "DELETE") on `table` through the
    // store's connection fail from inside the database, when `when` holds.
    void refuse(const std::string& op, const std::string& table, const std::string& when = "1") {
        const std::string name = "refuse_" + op + "_" + table;
        auto made = store->connection().execute(("CREATE TEMP TRIGGER " + name + " BEFORE " + op + " ON " + table +
                                                 " WHEN " + when + " BEGIN SELECT RAISE(ABORT, '" +
                                                 std::string(kRefused) + "'); END;")
                                                    .c_str());
        ASSERT_TRUE(made.has_value()) << made.error().one_line();
    }
    void allow_all() {
        auto triggers = store->connection().prepare("SELECT name FROM temp.sqlite_schema WHERE type = 'trigger'");
        ASSERT_TRUE(triggers.has_value());
        std::vector<std::string> names;
        while (*triggers->step()) names.push_back(*triggers->column_text(0));
        for (const std::string& name : names) {
            ASSERT_TRUE(store->connection().execute(("DROP TRIGGER temp." + name).c_str()).has_value());
        }
    }
    template <class T>
    void expect_refused(const Result<T>& result) {
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().one_line().find(kRefused), std::string::npos) << result.error().one_line();
        EXPECT_FALSE(store->connection().in_transaction());
    }
};

const std::string kFingerprint = "feedc0de" + std::string(56, 'a');

TEST_F(AllOrNothing, RegisteringANewDeviceLeavesNoPartOfTheMember) {
    // The member row comes first, then the device, then the host's join
    // request: a failure of either later one takes the member back.
    for (const char* later : {"devices", "activities"}) {
        SCOPED_TRACE(later);
        refuse("INSERT", later);
        expect_refused(sharing::register_device(*store, kFingerprint));
        EXPECT_EQ(count("SELECT count(*) FROM members"), 1);  // the host alone
        EXPECT_EQ(count("SELECT count(*) FROM devices"), 0);
        EXPECT_EQ(count("SELECT count(*) FROM activities WHERE kind <> 'members'"), 0);
        allow_all();
    }
    auto registered = sharing::register_device(*store, kFingerprint);
    ASSERT_TRUE(registered.has_value()) << registered.error().one_line();
    EXPECT_TRUE(registered->created);
    EXPECT_EQ(count("SELECT count(*) FROM members"), 2);
}

TEST_F(AllOrNothing, LinkingAPendingDeviceMovesNothingWhenTheMemberStays) {
    const Member target = approved_member("kim");
    auto pending = sharing::register_device(*store, kFingerprint);
    ASSERT_TRUE(pending.has_value());
    // The devices move first; the pending member's row cannot go.
    refuse("DELETE", "members");
    expect_refused(sharing::link_pending_device(*store, pending->member.id, target.id));
    auto still = sharing::get_member(*store, pending->member.id);
    ASSERT_TRUE(still.has_value());
    ASSERT_EQ(still->devices.size(), 1u);
    EXPECT_EQ(still->devices[0].fingerprint, kFingerprint);
    EXPECT_EQ(sharing::get_member(*store, target.id)->devices.size(), 1u);

    allow_all();
    ASSERT_TRUE(sharing::link_pending_device(*store, pending->member.id, target.id).has_value());
    EXPECT_EQ(sharing::get_member(*store, target.id)->devices.size(), 2u);
}

TEST_F(AllOrNothing, ACommentIsStoredWithAllItsRowsOrNotAtAll) {
    const Member kim = approved_member("kim");
    const Member lee = approved_member("lee");
    const Uuid note = platform::new_uuid_v4();
    const Document doc = document_of({"first line\nsecond line"});
    // A root comment on a line with a mention writes the comment, its
    // paragraph anchor, its line and the notification, in that order.
    for (const char* table : {"comment_anchors", "comment_lines", "notifications"}) {
        SCOPED_TRACE(table);
        refuse("INSERT", table);
        expect_refused(sharing::add_comment(*store, kim, note, doc, 0, 1, std::nullopt, "look @lee"));
        EXPECT_EQ(count("SELECT count(*) FROM comments"), 0);
        EXPECT_EQ(count("SELECT count(*) FROM comment_anchors"), 0);
        EXPECT_EQ(count("SELECT count(*) FROM comment_lines"), 0);
        EXPECT_EQ(count("SELECT count(*) FROM notifications"), 0);
        allow_all();
    }
    auto root = sharing::add_comment(*store, kim, note, doc, 0, 1, std::nullopt, "look @lee");
    ASSERT_TRUE(root.has_value()) << root.error().one_line();

    // A reply with a mention: the reply row, then the notification.
    refuse("INSERT", "notifications");
    expect_refused(sharing::add_comment(*store, lee, note, doc, std::nullopt, std::nullopt, root->id, "thanks @kim"));
    EXPECT_EQ(count("SELECT count(*) FROM comments"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM notifications"), 1);  // the root's own
    allow_all();
    EXPECT_TRUE(sharing::add_comment(*store, lee, note, doc, std::nullopt, std::nullopt, root->id, "thanks @kim"));
    EXPECT_EQ(count("SELECT count(*) FROM comments"), 2);
}

TEST_F(AllOrNothing, TheActivitiesOfOneChangeAreRecordedTogether) {
    const Member kim = approved_member("kim");
    approved_member("lee");
    const Note note = test::shared_note("a.md", document_of({"plain"}));
    const Document after = document_of({"now #tagged for @lee"});
    const Summary summary = *sharing::shared_note_summary(note, folder);
    // (The join requests of kim and lee are "members" rows of their own.)
    // The "shared" row comes first, then "tags" and "mention".
    for (const char* kind : {"tags", "mention"}) {
        SCOPED_TRACE(kind);
        refuse("INSERT", "activities", std::string("NEW.kind = '") + kind + "'");
        expect_refused(sharing::try_record_shared_activity(*store, kim, summary, blocks_of(note.document), &after.blocks,
                                                           true));
        EXPECT_EQ(count("SELECT count(*) FROM activities WHERE kind <> 'members'"), 0);
        allow_all();
    }
    ASSERT_TRUE(
        sharing::try_record_shared_activity(*store, kim, summary, blocks_of(note.document), &after.blocks, true));
    EXPECT_EQ(count("SELECT count(DISTINCT kind) FROM activities WHERE kind <> 'members'"), 3);
}

TEST_F(AllOrNothing, AnActivityThatCannotBeRecordedIsKeptForTheOwnerOfTheOutput) {
    const Member kim = approved_member("kim");
    const Note note = test::shared_note("a.md", document_of({"plain"}));
    const Document after = document_of({"now #tagged"});
    const Summary summary = *sharing::shared_note_summary(note, folder);
    refuse("INSERT", "activities", "NEW.kind = 'tags'");
    // The change itself stands: the caller is not failed, and nothing is
    // written to standard error from here.
    testing::internal::CaptureStderr();
    sharing::record_shared_activity(*store, kim, summary, blocks_of(note.document), &after.blocks, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(count("SELECT count(*) FROM activities WHERE kind <> 'members'"), 0);
    const std::vector<std::string> notices = store->take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].starts_with("Could not record shared activity. ")) << notices[0];
    EXPECT_NE(notices[0].find(kRefused), std::string::npos) << notices[0];
    EXPECT_TRUE(store->take_notices().empty());
}

}  // namespace
}  // namespace all_or_nothing_test
}  // namespace dovu
