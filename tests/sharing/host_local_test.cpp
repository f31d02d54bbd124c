/*
 * Checks what reaches the collaboration store and the members' inboxes when the host comments on,
 * saves, deletes or moves a note, and how an open editor window should react when the stored note
 * changes beneath it. Most tests share a fixture that adds two members to a hosted folder. The
 * usual order is to change the note in the store, call the matching sharing function, then read
 * the result back through a member's inbox or a row count. Where the old state matters, it is
 * captured before the change, because the change replaces it. The last test needs no store and
 * compares plain block lists.
 */
#include <gtest/gtest.h>

#include "i18n/i18n.hpp"
#include "sharing/collaboration/comments.hpp"
#include "sharing/host_local.hpp"
#include "sharing/host_support.hpp"

namespace dovu {
namespace {

namespace fs = std::filesystem;
using Kind = ActivityMessage::Kind;

class HostLocal : public test::HostFixture {
protected:
    // A fatal assertion in the base SetUp returns only from that function, so the check stops
    // members from being added to a half-built fixture.
    void SetUp() override {
        HostFixture::SetUp();
        if (HasFatalFailure()) return;
        kim = member("kim");
        lee = member("lee");
    }

    // The member's activities as (kind, text), newest first.
    std::vector<std::pair<Kind, std::string>> activities(const Member& who) {
        std::vector<std::pair<Kind, std::string>> found;
        auto inbox = sharing::list_activities(*collaboration, store->notes(), folder, who.id);
        EXPECT_TRUE(inbox.has_value()) << inbox.error().one_line();
        for (const Notification& entry : *inbox) {
            // Entries that carry no message are skipped, so the result can be shorter than the
            // inbox.
            if (entry.message) found.emplace_back(entry.message->kind, entry.message->text);
        }
        return found;
    }

    // The table name is joined into the SQL because a table name cannot be bound as a parameter;
    // callers pass literals. A count without grouping yields exactly one row, so a single step is
    // enough, even for an empty table.
    std::int64_t rows(const std::string& table) {
        auto stmt = collaboration->connection().prepare("SELECT count(*) FROM " + table);
        EXPECT_TRUE(stmt.has_value());
        EXPECT_TRUE(*stmt->step());
        return *stmt->column_int64(0);
    }

    Member kim, lee;
};

TEST_F(HostLocal, HostCommentsNotifyMentionsAndRecordNoActivity) {
    LanguageOverrideScope english(Language::English);
    const Uuid plan = add_note("plan.md", test::document_of({"Plan"}));
    fs::create_directories(dir.path() / "elsewhere");
    test::write_all(dir.path() / "elsewhere" / "x.md", "x");
    auto outside = create_note_for_path(*store, (dir.path() / "elsewhere" / "x.md").string());
    ASSERT_TRUE(outside.has_value());

    // Taken after the note was added, so the comparison at the end covers just the refused and the
    // accepted comment.
    const std::int64_t activities_before = rows("activities");
    auto refused = sharing::add_host_comment(folder, *collaboration, store->notes(), outside->id, 0, std::nullopt,
                                             std::nullopt, "hello");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "This note is outside the shared folder.");
    // The refusal must come before anything is written, so no comment row may be left behind.
    EXPECT_EQ(rows("comments"), 0);

    // The handle ends the text and still counts as a mention: a posted comment is finished, unlike
    // a paragraph of a note that is still being typed.
    auto posted = sharing::add_host_comment(folder, *collaboration, store->notes(), plan, 0, 0, std::nullopt,
                                            "For @kim");
    ASSERT_TRUE(posted.has_value()) << posted.error().one_line();
    EXPECT_EQ(posted->author_id, sharing::kHostMemberId);
    EXPECT_EQ(posted->author_name, "Team");
    auto notified = sharing::list_notifications(*collaboration, store->notes(), folder, kim.id);
    ASSERT_TRUE(notified.has_value());
    ASSERT_EQ(notified->size(), 1u);
    EXPECT_EQ((*notified)[0].comment_id, posted->id);
    EXPECT_EQ(rows("activities"), activities_before);
    // The comment itself carries the name "Team"; local_author_name swaps in "Me" for display on
    // the host's side.
    EXPECT_EQ(sharing::local_author_name(*posted).author_name, "Me") << "the host's own comments show as Me";
}

TEST_F(HostLocal, LocalCommentsShowTheLocalUserInTheLanguageInForce) {
    // Optional, so that the store can be opened inside the short English scope and still outlive
    // it. The language at opening then differs from the one in force when the comments are posted.
    std::optional<sharing::CollaborationStore> local;
    {
        LanguageOverrideScope english(Language::English);
        auto opened = sharing::open_local_collaboration(data, clock.clock());
        ASSERT_TRUE(opened.has_value()) << opened.error().one_line();
        local.emplace(std::move(*opened));
    }
    // Built in memory and never added to the store, since add_local_comment is given the note
    // itself.
    Note unshared;
    unshared.id = platform::new_uuid_v4();
    unshared.document = test::document_of({"Line one\nLine two"});
    LanguageOverrideScope korean(Language::Korean);
    // The pair is block index and line index, both counted from zero: {0, 1} is "Line two" of the
    // single block.
    auto anchored = sharing::add_local_comment(*local, unshared, std::pair<std::uint64_t, std::uint64_t>{0, 1},
                                               std::nullopt, "메모");
    ASSERT_TRUE(anchored.has_value()) << anchored.error().one_line();
    EXPECT_EQ(anchored->author_name, translate_in(Language::Korean, "activity.local_author"));
    EXPECT_EQ(anchored->block_index, std::optional<std::uint64_t>(0));
    EXPECT_EQ(anchored->line_index, std::optional<std::uint64_t>(1));
    auto whole = sharing::add_local_comment(*local, unshared, std::nullopt, std::nullopt, "on the note");
    ASSERT_TRUE(whole.has_value()) << whole.error().one_line();
    EXPECT_FALSE(whole->block_index.has_value());
    EXPECT_FALSE(whole->line_index.has_value());

    // Declared while the Korean scope is still alive; the scopes unwind in reverse order when the
    // test ends.
    LanguageOverrideScope english(Language::English);
    auto listed = sharing::list_note_comments(*local, unshared.id, unshared.document.unpack());
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].author_name, "Me") << "stored under the name of the first opening";
    EXPECT_EQ(sharing::local_author_name((*listed)[0]).author_name, "Me");
    // A copy given a member's id and name must keep that name: the replacement is meant for the
    // local user's comments alone.
    Comment guests = (*listed)[0];
    guests.author_id = kim.id;
    guests.author_name = "Kim";
    EXPECT_EQ(sharing::local_author_name(guests).author_name, "Kim");
}

TEST_F(HostLocal, SavesAndCreationsOfSharedNotesReachTheMembers) {
    LanguageOverrideScope english(Language::English);
    const Uuid plan = add_note("plan.md", test::document_of({"Plan"}));
    // A null pointer for the previous blocks marks a note with no earlier content, which is
    // recorded as Added rather than Edited.
    sharing::record_local_edit_activity(folder, *collaboration, store->notes(), plan, nullptr);
    EXPECT_EQ(activities(kim), (std::vector<std::pair<Kind, std::string>>{{Kind::Added, "plan.md"}}));

    // Two saves without reading leave one unread Edited row; a handle still
    // being typed at the end of a paragraph is no mention yet.
    const std::vector<Block> first = note(plan).document.blocks();
    ASSERT_TRUE(save_note_document(*store, plan, test::document_of({"Plan for @kim"})).has_value());
    sharing::record_local_edit_activity(folder, *collaboration, store->notes(), plan, &first);
    EXPECT_EQ(activities(kim), (std::vector<std::pair<Kind, std::string>>{{Kind::Edited, "plan.md"}}))
        << "the unread Added row became Edited; no mention yet";
    const std::vector<Block> second = note(plan).document.blocks();
    // Now text follows both handles, so both count. @kim was already in the previous blocks but
    // had not been reported, so it must be reported here along with the new @lee.
    ASSERT_TRUE(save_note_document(*store, plan, test::document_of({"Plan for @kim and @lee soon"})).has_value());
    sharing::record_local_edit_activity(folder, *collaboration, store->notes(), plan, &second);
    const std::vector<std::pair<Kind, std::string>> edited_and_mentioned{{Kind::Mention, "plan.md"},
                                                                         {Kind::Edited, "plan.md"}};
    EXPECT_EQ(activities(kim), edited_and_mentioned) << "one unread Edited row for two saves";
    // One save names both members, yet each inbox shows a single Mention.
    EXPECT_EQ(activities(lee), edited_and_mentioned);

    // A note outside the share records nothing.
    fs::create_directories(dir.path() / "elsewhere");
    test::write_all(dir.path() / "elsewhere" / "x.md", "x");
    auto outside = create_note_for_path(*store, (dir.path() / "elsewhere" / "x.md").string());
    const std::int64_t before = rows("activities");
    sharing::record_local_edit_activity(folder, *collaboration, store->notes(), outside->id, nullptr);
    // An id that belongs to no note is ignored in the same way as a note outside the folder.
    sharing::record_local_edit_activity(folder, *collaboration, store->notes(), platform::new_uuid_v4(), nullptr);
    EXPECT_EQ(rows("activities"), before);
}

TEST_F(HostLocal, DeletionsRecordDeletedAndTagsButNoMentions) {
    LanguageOverrideScope english(Language::English);
    const Uuid plan = add_note("plan.md", test::document_of({"#todo for @kim"}));
    // The summary and the last blocks must be read before the deletion, since afterwards the note
    // can no longer be looked up by its id.
    auto summary = sharing::shared_note_summary(note(plan), folder);
    ASSERT_TRUE(summary.has_value());
    const std::vector<Block> last = note(plan).document.blocks();
    ASSERT_TRUE(delete_note(*store, plan).has_value());
    sharing::record_local_delete_activity(*collaboration, *summary, last);
    auto inbox = sharing::list_activities(*collaboration, store->notes(), folder, kim.id);
    ASSERT_TRUE(inbox.has_value());
    std::vector<Kind> kinds;
    for (const Notification& entry : *inbox) kinds.push_back(entry.message->kind);
    // Newest first, so Tags was recorded after Deleted. Both rows reach the member although the
    // note itself is gone.
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Tags, Kind::Deleted}));
}

TEST_F(HostLocal, PathChangesByWhereTheNoteWasAndIs) {
    LanguageOverrideScope english(Language::English);
    fs::create_directories(dir.path() / "elsewhere");
    const Uuid id = platform::new_uuid_v4();
    // Every note built here has the same id, so before and after are two states of one note.
    auto note_at = [&](std::vector<fs::path> paths) {
        Note n;
        n.id = id;
        n.paths.assign(paths.begin(), paths.end());
        n.document = test::document_of({"Body #tag"});
        return n;
    };
    const fs::path out = dir.path() / "elsewhere" / "x.md";
    struct Case {
        const char* name;
        std::vector<fs::path> before, after;
        // In inbox order, newest first: a note entering the folder gets Added and then Tags,
        // listed as Tags, Added.
        std::vector<std::pair<Kind, std::string>> recorded;
    };
    // Only paths inside the folder matter. In the last case a.md stays while the outside path
    // changes from x.md to y.md, so nothing is recorded. The text is the new path relative to the
    // folder, except for MovedOutside, which has no new shared path and uses the old one.
    const Case cases[] = {
        {"inside to inside", {folder / "a.md"}, {folder / "b.md"}, {{Kind::PathChanged, "b.md"}}},
        {"inside to outside", {folder / "a.md"}, {out}, {{Kind::MovedOutside, "a.md"}}},
        {"outside to inside", {out}, {folder / "c.md"}, {{Kind::Tags, "c.md"}, {Kind::Added, "c.md"}}},
        {"outside to outside", {out}, {dir.path() / "y.md"}, {}},
        {"same paths", {folder / "a.md", out}, {folder / "a.md", dir.path() / "y.md"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database and one note id, so rows left by an earlier case would show
        // up in the next inbox.
        ASSERT_TRUE(collaboration->connection().execute("DELETE FROM activities").has_value());
        const Note before = note_at(c.before);
        const Note after = note_at(c.after);
        auto recorded =
            sharing::record_path_change_activity(folder, *collaboration, after, sharing::shared_note_summary(before, folder));
        EXPECT_TRUE(recorded.has_value()) << recorded.error().one_line();
        // Listed against the note as it is now, or as it was when it left.
        const Note& listed = c.recorded.empty() || c.recorded[0].first != Kind::MovedOutside ? after : before;
        // These notes are never put in the store, so a list holding just this one stands in for
        // the store's notes.
        auto inbox = sharing::list_activities(*collaboration, {listed}, folder, kim.id);
        ASSERT_TRUE(inbox.has_value());
        std::vector<std::pair<Kind, std::string>> found;
        for (const Notification& entry : *inbox) found.emplace_back(entry.message->kind, entry.message->text);
        EXPECT_EQ(found, c.recorded);
    }
}

TEST_F(HostLocal, AFailedPathChangeRecordIsReturnedForTheCallerToReport) {
    LanguageOverrideScope english(Language::English);
    Note before;
    before.id = platform::new_uuid_v4();
    before.paths = {folder / "a.md"};
    before.document = test::document_of({"Body"});
    Note after = before;
    after.paths = {folder / "b.md"};
    // Without the table the write must fail, which forces the error path.
    ASSERT_TRUE(collaboration->connection().execute("DROP TABLE activities").has_value());
    // Captured to show that the function prints nothing itself and leaves reporting to its caller.
    testing::internal::CaptureStderr();
    auto recorded =
        sharing::record_path_change_activity(folder, *collaboration, after, sharing::shared_note_summary(before, folder));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(recorded.has_value());
    EXPECT_TRUE(recorded.error().message().starts_with("Could not record the path change. ")) << recorded.error().message();
    // The underlying database error must be kept in the message; it is recognised here by the name
    // of the missing table.
    EXPECT_NE(recorded.error().message().find("activities"), std::string::npos) << recorded.error().message();
}

// Two comparisons against the last saved blocks decide the result: a different stored note means a
// guest changed it, and a different editor means unsaved typing. With "guest's" stored and "saved
// and typing" in the window both differ, so the local edits are kept; with a clean window the note
// is reloaded.
TEST(HostNoteRefresh, UnsavedEditsInTheWindowAreNeverDiscarded) {
    const std::vector<Block> saved = test::document_of({"saved"}).blocks;
    const std::vector<Block> guest = test::document_of({"guest's"}).blocks;
    const std::vector<Block> typing = test::document_of({"saved and typing"}).blocks;
    Note stored;
    using R = sharing::HostNoteRefresh;
    struct Case {
        const char* name;
        // Empty stands for a deleted note and is passed on as a null pointer.
        std::optional<std::vector<Block>> stored;
        std::vector<Block> editor;
        R expected;
    };
    const Case cases[] = {
        {"nothing changed", saved, saved, R::Unchanged},
        {"only the window has edits", saved, typing, R::Unchanged},
        {"a guest saved, the window is clean", guest, saved, R::Reload},
        {"a guest saved under the window's edits", guest, typing, R::KeepLocalEdits},
        {"a guest deleted the note", std::nullopt, typing, R::Deleted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The note is reused between cases. In the deleted case it still holds the previous case's
        // blocks, but the null pointer is passed instead, so they are not read.
        if (c.stored) stored.document = Document{*c.stored};
        EXPECT_EQ(sharing::host_note_refresh(c.stored ? &stored : nullptr, saved, c.editor), c.expected);
    }
}

}  // namespace
}  // namespace dovu
