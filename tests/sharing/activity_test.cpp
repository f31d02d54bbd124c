/*
 * Checks how edits to shared notes turn into inbox entries. record_shared_activity takes the
 * acting member, the note's summary, the blocks before and after, and a flag for handles that run
 * to the end of a block; it writes rows of the kinds shared, tags and mention for the other
 * members. The fixture reads those rows back with plain SQL, or through list_activities where the
 * inbox's order and filtering matter. Unread rows are reused, so some tests mark them as read
 * before the next step. Sentences are compared in English, which a language scope fixes.
 */
#include <gtest/gtest.h>

#include "i18n/i18n.hpp"
#include "sharing/collaboration/comments.hpp"
#include "sharing/collaboration/inbox.hpp"
#include "sharing/collaboration_support.hpp"
#include "sharing/shared_folder.hpp"

namespace dovu {
namespace {

// The blocks of a note's document, held for the rest of the statement.
const std::vector<Block>* blocks_of(const PackedDocument& document, std::vector<Block>&& held = {}) {
    // The default for held is a temporary that lives until the end of the full expression
    // containing the call. The pointer can go straight into another call's arguments, but kept in
    // a variable it would dangle in the next statement.
    held = document.blocks();
    return &held;
}

using sharing::collect_mentions;
using sharing::record_shared_activity;
using test::document_of;

TEST(Mentions, AtSignBoundaries) {
    struct Case {
        std::string text;
        bool trailing;
        std::set<std::string> handles;
    };
    // A handle starts only where the @ does not follow a letter, a digit, a hyphen, an underscore
    // or another @, and it is collected in lower case, also beyond ASCII. One that runs to the end
    // of the block counts only when trailing is true; in "see @kim." the dot ends it, so it counts
    // without the flag.
    const Case cases[] = {
        {"see @kim", false, {}},
        {"see @kim.", false, {"kim"}},
        {"see @kim", true, {"kim"}},
        {"mail@kim.com", true, {}},
        {"@@kim here", true, {}},
        {"x-@kim _@lee 1@a é@b", true, {}},
        {"(@Kim)", true, {"kim"}},
        {"@kim_lee-2!", true, {"kim_lee-2"}},
        {"@ alone @", true, {}},
        {"@김민 @ÉVA.", false, {"김민", "éva"}},
        {"@kim and @KIM.", false, {"kim"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(collect_mentions(document_of({c.text}).blocks, c.trailing), c.handles);
    }
    Document skipped = document_of({});
    skipped.blocks.push_back(test::text_block("@kim.", TextStyle::Kind::Code));
    Attachment image;
    image.caption = "@kim.";
    skipped.blocks.push_back(image);
    // Both texts would give kim in an ordinary paragraph, so the empty result comes from where
    // they stand: a code block and an image caption.
    EXPECT_TRUE(collect_mentions(skipped.blocks, true).empty());
}

class Activity : public test::CollaborationFixture {
protected:
    Summary summary_of(const Note& note) { return *sharing::shared_note_summary(note, folder); }
    struct Row {
        std::string member;
        std::string kind;
        std::string author;
        std::string excerpt;
        friend bool operator==(const Row&, const Row&) = default;
        friend std::ostream& operator<<(std::ostream& os, const Row& r) {
            return os << r.member << "|" << r.kind << "|" << r.author << "|" << r.excerpt;
        }
    };
    // The condition is pasted into the SQL as it is, with a for activities and m for members; the
    // default 1 lets every row through. Rows of the kind members are left out, and ordering by
    // rowid gives the order of insertion, which the expected lists rely on.
    std::vector<Row> rows(const std::string& where = "1") {
        auto stmt = store->connection().prepare(
            "SELECT m.handle, a.kind, a.author, a.excerpt FROM activities a JOIN members m ON m.space = a.space AND "
            "m.id = a.member_id WHERE a.kind <> 'members' AND " + where + " ORDER BY a.rowid");
        std::vector<Row> out;
        while (*stmt->step()) out.push_back({*stmt->column_text(0), *stmt->column_text(1), *stmt->column_text(2), *stmt->column_text(3)});
        return out;
    }
};

TEST_F(Activity, EditsCoalesceIntoOneUnreadRowThatKeepsItsPlace) {
    LanguageOverrideScope english(Language::English);
    const Member kim = approved_member("kim");
    const Member lee = approved_member("lee");
    Note note = test::shared_note("a.md", document_of({"v1"}));
    const Document v2 = document_of({"v2"});
    record_shared_activity(*store, kim, summary_of(note), blocks_of(note.document), &v2.blocks, true);
    const std::string first = "SELECT rowid, hex(id), created_at FROM activities WHERE member_id = x'" +
                              lee.id.simple() + "'";
    // Rowid, id and creation time in one string: if it stays the same after the clock has moved,
    // the old row was updated in place, not deleted and written again.
    auto snapshot = [&] {
        auto stmt = store->connection().prepare(first);
        EXPECT_TRUE(*stmt->step());
        return std::to_string(*stmt->column_int64(0)) + *stmt->column_text(1) + std::to_string(*stmt->column_int64(2));
    };
    const std::string before = snapshot();
    clock.advance(std::chrono::seconds(5));
    record_shared_activity(*store, kim, summary_of(note), &v2.blocks, blocks_of(note.document), true);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(rows(), (std::vector<Row>{{"host", "shared", "kim", "Edited “a.md”"}, {"lee", "shared", "kim", "Edited “a.md”"}}));
    // Another author: only the author moves, for the others.
    record_shared_activity(*store, lee, summary_of(note), &v2.blocks, blocks_of(note.document), true);
    EXPECT_EQ(snapshot(), before);
    // The host's row now names lee. Lee's own row still names kim, because the acting member gets
    // no entry for their own edit, and kim, who had no row until now, gets the first one at the
    // end.
    EXPECT_EQ(rows(), (std::vector<Row>{{"host", "shared", "lee", "Edited “a.md”"},
                                        {"lee", "shared", "kim", "Edited “a.md”"},
                                        {"kim", "shared", "lee", "Edited “a.md”"}}));
    // Once read, the next event starts a new row.
    auto inbox = sharing::list_activities(*store, {note}, folder, lee.id);
    ASSERT_TRUE(sharing::mark_read(*store, lee.id, (*inbox)[0].id).has_value());
    record_shared_activity(*store, kim, summary_of(note), &v2.blocks, blocks_of(note.document), true);
    EXPECT_EQ(rows("m.handle = 'lee'").size(), 2u);
}

TEST_F(Activity, RecipientsTagsAndMentions) {
    LanguageOverrideScope english(Language::English);
    const Member kim = approved_member("kim");
    approved_member("lee");
    // 2 | 4 leaves out the read bit, 1, so this member gets no entries although approved.
    approved_member("noread", 2 | 4);
    const Member banned = approved_member("banned");
    ASSERT_TRUE(sharing::update_member(*store, banned.id, "B", "banned", MemberStatus::Banned, {}).has_value());
    ASSERT_TRUE(sharing::register_device(*store, std::string(64, 'p')).has_value());  // pending

    Note note = test::shared_note("n.md", document_of({"#a here"}));
    note.alias = "Plan";
    // The tag a was there once and is now there twice. The set of names is the same, so the tags
    // rows expected below show that the number of uses matters too.
    const Document twice = document_of({"#a here #a @lee. @kim."});
    record_shared_activity(*store, kim, summary_of(note), blocks_of(note.document), &twice.blocks, false);
    EXPECT_EQ(rows(), (std::vector<Row>{{"host", "shared", "kim", "Edited “Plan”"},
                                        {"lee", "shared", "kim", "Edited “Plan”"},
                                        {"host", "tags", "kim", "Updated tags in “Plan”"},
                                        {"lee", "tags", "kim", "Updated tags in “Plan”"},
                                        {"lee", "mention", "kim", "Mentioned @lee in “Plan”"}}))
        << "the author, pending, banned and unreadable members get nothing; the author's own mention neither";

    // Unread rows would be reused by the next call; once all are marked, a.read = 0 selects just
    // the rows that call adds.
    ASSERT_TRUE(store->connection().execute("UPDATE activities SET read = 1").has_value());
    // A mention already there is not announced again; one typed to the end
    // of a block counts only with the trailing handle included.
    const Document trailing = document_of({"#a here #a @lee. @kim. @host"});
    record_shared_activity(*store, kim, summary_of(note), &twice.blocks, &trailing.blocks, false);
    EXPECT_TRUE(rows("a.read = 0 AND a.kind = 'mention'").empty());
    record_shared_activity(*store, kim, summary_of(note), &twice.blocks, &trailing.blocks, true);
    EXPECT_EQ(rows("a.read = 0 AND a.kind = 'mention'"),
              (std::vector<Row>{{"host", "mention", "kim", "Mentioned @host in “Plan”"}}));

    ASSERT_TRUE(store->connection().execute("UPDATE activities SET read = 1").has_value());
    // A null pointer for the blocks after the change stands for a deleted note: the sentence
    // becomes Deleted, and the tags count as changed because both uses are gone.
    record_shared_activity(*store, kim, summary_of(note), &trailing.blocks, nullptr, true);
    EXPECT_EQ(rows("a.read = 0 AND m.handle = 'lee'"),
              (std::vector<Row>{{"lee", "shared", "kim", "Deleted “Plan”"}, {"lee", "tags", "kim", "Updated tags in “Plan”"}}));
}

TEST_F(Activity, PeerTextsFillTemplatesInOnePass) {
    LanguageOverrideScope english(Language::English);
    const Member kim = approved_member("kim");
    ASSERT_TRUE(sharing::update_member(*store, kim.id, "{0} {title}", "kim", MemberStatus::Approved,
                                       permissions_from_bits(15)).has_value());
    // kim is a copy from before the rename, so the member is read again to pass the new display
    // name on.
    const Member renamed = *sharing::get_member(*store, kim.id);
    Note note = test::shared_note("{handle}.md", document_of({""}));
    const Document after = document_of({"@host."});
    record_shared_activity(*store, renamed, summary_of(note), blocks_of(note.document), &after.blocks, true);
    auto inbox = sharing::list_activities(*store, {note}, folder, sharing::kHostMemberId);
    ASSERT_TRUE(inbox.has_value()) << inbox.error().one_line();
    std::vector<std::string> excerpts;
    for (const Notification& entry : *inbox) {
        excerpts.push_back(entry.excerpt);
        if (entry.kind != NotificationKind::MembershipRequest) {
            EXPECT_EQ(entry.author_name, "{0} {title}");
        }
    }
    // The words before the device code, with the blank after them, are 25 characters long. The
    // code itself is taken from the entry, so only the text in front of it is really compared.
    EXPECT_EQ(excerpts, (std::vector<std::string>{"Mentioned @host in “{handle}.md”", "Edited “{handle}.md”",
                                                  "Join request from device " + std::string(excerpts.back()).substr(25)}));
}

TEST_F(Activity, InboxListsNotificationsFirstAndOldRowsByTheirExcerpt) {
    LanguageOverrideScope english(Language::English);
    const Member kim = approved_member("kim");
    Note inside = test::shared_note("a.md", document_of({"x"}));
    Note gone = test::shared_note("b.md", document_of({"x"}));
    gone.paths = {"/outside/b.md"};
    auto comment = sharing::add_comment(*store, kim, inside.id, inside.document.unpack(), std::nullopt, std::nullopt,
                                        std::nullopt, "@host look");
    ASSERT_TRUE(comment.has_value());
    const Document mention = document_of({"@host."});
    record_shared_activity(*store, kim, *sharing::shared_note_summary(inside, folder), blocks_of(inside.document),
                           &mention.blocks, true);
    // The copy has a path under /share for the moment of recording. The list further down gets
    // gone with its outside path, as if the note had left the folder in between.
    Note gone_inside = gone;
    gone_inside.paths = {"/share/b.md"};
    record_shared_activity(*store, kim, *sharing::shared_note_summary(gone_inside, folder), blocks_of(gone.document),
                           &mention.blocks, true);
    // A row of an older version: no message.
    ASSERT_TRUE(store->connection().execute(
        "INSERT INTO activities (id, space, member_id, kind, subject, author, excerpt) VALUES "
        "(x'0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f', 'space-a', zeroblob(16), 'tags', randomblob(16), 'old', 'Old text')").has_value());
    // A row of an unknown kind must not make the whole list fail, nor take the second place, which
    // belongs to the old row inserted before it.
    ASSERT_TRUE(store->connection().execute(
        "INSERT INTO activities (id, space, member_id, kind, subject, author, excerpt) VALUES "
        "(x'0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e', 'space-a', zeroblob(16), 'unknown', randomblob(16), 'old', 'skipped')").has_value());
    auto inbox = sharing::list_activities(*store, {inside, gone}, folder, sharing::kHostMemberId);
    ASSERT_TRUE(inbox.has_value()) << inbox.error().one_line();
    std::vector<std::pair<NotificationKind, std::string>> seen;
    for (const Notification& entry : *inbox) seen.emplace_back(entry.kind, entry.excerpt);
    // ASSERT, because the lines below index into the lists.
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen[0], std::make_pair(NotificationKind::CommentMention, std::string("@host look")));
    EXPECT_EQ(seen[1], std::make_pair(NotificationKind::TagChange, std::string("Old text")));
    EXPECT_FALSE((*inbox)[1].message.has_value());
    // The mention of the note that left the folder is not listed; its
    // "shared" activity is, with an empty path.
    int mentions = 0;
    for (const Notification& entry : *inbox) {
        if (entry.kind == NotificationKind::NoteMention) {
            ++mentions;
            EXPECT_EQ(entry.note_id, inside.id);
            EXPECT_EQ(entry.path, (std::vector<std::string>{"a.md"}));
        }
        if (entry.kind == NotificationKind::SharedChange) {
            EXPECT_TRUE(entry.path.empty());
        }
    }
    EXPECT_EQ(mentions, 1);
    auto handles = sharing::list_mention_handles(*store);
    EXPECT_EQ(*handles, (std::vector<std::string>{"host", "kim"}));
}

}  // namespace
}  // namespace dovu
