/*
 * Checks comments from being added to being deleted: which bodies and places are accepted, where a
 * comment is shown once its note has changed, whom a mention notifies, and when a kept listing
 * must be made anew. A comment belongs to a note's id, and its place is worked out at each listing
 * from the document passed in, so the placement tests add comments to one document and then list
 * them against altered copies. Some tests go to the tables directly, to count rows or to set up
 * states that the calls themselves do not produce.
 */
#include <gtest/gtest.h>

#include <functional>

#include "i18n/i18n.hpp"
#include "records/connection.hpp"
#include "sharing/collaboration/comments.hpp"
#include "sharing/collaboration/inbox.hpp"
#include "sharing/collaboration/text_rules.hpp"
#include "sharing/collaboration_support.hpp"

namespace dovu {
namespace {

using sharing::add_comment;
using sharing::list_note_comments;
using test::document_of;

class Comments : public test::CollaborationFixture {
protected:
    // Only an id, with no note behind it: add_comment and list_note_comments are given the
    // document separately.
    const Uuid note = platform::new_uuid_v4();

    // Where a listing puts a comment. Both fields are empty when the comment is still listed but
    // its text can no longer be placed.
    struct Place {
        std::optional<std::uint64_t> block;
        std::optional<std::uint64_t> line;
        friend bool operator==(const Place&, const Place&) = default;
    };
    // Lists the note against the given document and picks out one comment. A comment missing from
    // the listing is reported as a failure, because the empty place returned for it would
    // otherwise look like a comment that has lost its place.
    Place place_of(const Uuid& id, const Document& now) {
        auto listed = list_note_comments(*store, note, now);
        EXPECT_TRUE(listed.has_value());
        for (const Comment& c : *listed) {
            if (c.id == id) return {c.block_index, c.line_index};
        }
        ADD_FAILURE() << "comment not listed";
        return {};
    }
};

TEST_F(Comments, BodiesAndAnchorsAreChecked) {
    // The errors are compared by their text, which depends on the language.
    LanguageOverrideScope english(Language::English);
    const Document doc = document_of({"one\ntwo", "ends with a feed\n"});
    Document with_image = doc;
    Attachment image;
    image.id = platform::new_uuid_v4();
    with_image.blocks.push_back(image);
    struct Case {
        const char* name;
        std::optional<std::uint64_t> block;
        std::optional<std::uint64_t> line;
        std::string body;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {"only spaces", std::nullopt, std::nullopt, "   \n", "Enter a comment of 1 to 8,000 characters."},
        {"8001 characters", std::nullopt, std::nullopt, std::string(8001, 'x'), "Enter a comment of 1 to 8,000 characters."},
        {"8000 characters and spaces", std::nullopt, std::nullopt, " " + std::string(8000, 'x') + " ", ""},
        {"8000 two-byte characters", std::nullopt, std::nullopt, [] { std::string s; for (int i = 0; i < 8000; ++i) s += "é"; return s; }(), ""},
        {"line past the last", 0, 2, "x", "Could not find this line in the note."},
        {"line without a block", std::nullopt, 0, "x", "Could not find this line in the note."},
        {"empty last line", 1, 1, "x", ""},
        {"paragraph past the end", 3, std::nullopt, "x", "Could not find this paragraph in the note."},
        {"image line 0", 2, 0, "x", ""},
        {"image line 1", 2, 1, "x", "Could not find this line in the note."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted afresh for each case, since the accepted ones add rows; a refused comment must
        // leave the count as it was.
        const std::int64_t before = count("SELECT count(*) FROM comments");
        auto added = add_comment(*store, host(), note, with_image, c.block, c.line, std::nullopt, c.body);
        if (!c.error.empty()) {
            ASSERT_FALSE(added.has_value());
            EXPECT_EQ(added.error().message(), c.error);
            EXPECT_EQ(count("SELECT count(*) FROM comments"), before);
        } else {
            ASSERT_TRUE(added.has_value()) << added.error().one_line();
            EXPECT_EQ(added->body, std::string(trim_unicode_white_space(c.body)));
            EXPECT_EQ(added->block_index, c.block);
            EXPECT_EQ(added->line_index, c.line);
        }
    }
    // The image's line fingerprint is its block fingerprint.
    EXPECT_EQ(count("SELECT count(*) FROM comment_lines l JOIN comment_anchors a USING (comment_id) "
                    "WHERE l.fingerprint = a.fingerprint"),
              1);
}

TEST_F(Comments, CommentsFollowTheirParagraphAndLine) {
    const Document doc = document_of({"intro", "alpha\nbeta\ngamma", "same", "same"});
    auto paragraph = add_comment(*store, host(), note, doc, 1, std::nullopt, std::nullopt, "on the paragraph");
    auto line = add_comment(*store, host(), note, doc, 1, 2, std::nullopt, "on gamma");
    auto second_same = add_comment(*store, host(), note, doc, 3, std::nullopt, std::nullopt, "second same");
    auto reply = add_comment(*store, host(), note, doc, 0, 0, line->id, "reply");
    auto reply_to_reply = add_comment(*store, host(), note, doc, std::nullopt, std::nullopt, reply->id, "deeper");
    ASSERT_TRUE(paragraph && line && second_same && reply && reply_to_reply);
    EXPECT_EQ(reply->block_index, 1u) << "a reply sits where its parent sits";
    EXPECT_EQ(reply->line_index, 2u);
    EXPECT_EQ(count("SELECT count(*) FROM comment_lines"), 1) << "a reply stores no line";

    // Another paragraph edited: nothing moves.
    Document edited = doc;
    edited.blocks[0].as_text()->text = "intro, longer";
    EXPECT_EQ(place_of(paragraph->id, edited), (Place{1, std::nullopt}));
    EXPECT_EQ(place_of(line->id, edited), (Place{1, 2}));
    // A paragraph inserted before: the comment moves down by one.
    Document inserted = doc;
    // The blocks are now new, intro, alpha, same, same. The comment was stored at index 3, where a
    // "same" still stands, so it stays at 3 even though the paragraph it was written on has moved
    // to 4.
    inserted.blocks.insert(inserted.blocks.begin(), test::text_block("new"));
    EXPECT_EQ(place_of(paragraph->id, inserted), (Place{2, std::nullopt}));
    EXPECT_EQ(place_of(second_same->id, inserted), (Place{3, std::nullopt}))
        << "the stored index still points at an identical paragraph";
    // Now index 3 holds the alpha paragraph and "same" stands at 4 and 5. With nothing to choose
    // between them, the comment gets no place rather than a guessed one.
    Document two_inserted = inserted;
    two_inserted.blocks.insert(two_inserted.blocks.begin(), test::text_block("newer"));
    EXPECT_EQ(place_of(second_same->id, two_inserted), (Place{std::nullopt, std::nullopt}))
        << "two identical paragraphs and a stored index that no longer points at one";
    // Listing against other documents has not changed the stored anchor, so the original document
    // gives the original place again.
    EXPECT_EQ(place_of(second_same->id, doc), (Place{3, std::nullopt}));
    // Lines added above the commented line: it follows its text.
    Document lines_added = doc;
    lines_added.blocks[1].as_text()->text = "zero\nalpha\nbeta\ngamma";
    EXPECT_EQ(place_of(line->id, lines_added), (Place{1, 3}));
    EXPECT_EQ(place_of(reply_to_reply->id, lines_added), (Place{1, 3})) << "replies take the root's place";
    EXPECT_EQ(place_of(paragraph->id, lines_added), (Place{std::nullopt, std::nullopt}));
    // The line moved to another paragraph.
    Document moved = doc;
    moved.blocks[1].as_text()->text = "alpha\nbeta";
    moved.blocks[0].as_text()->text = "intro\ngamma";
    EXPECT_EQ(place_of(line->id, moved), (Place{0, 1}));
    // The line's text now twice: no place.
    Document twice = moved;
    twice.blocks[2].as_text()->text = "gamma";
    EXPECT_EQ(place_of(line->id, twice), (Place{std::nullopt, std::nullopt}));
}

TEST_F(Comments, AStoredLinePastItsParagraphIsFoundByItsText) {
    // A file written by something else: the line row names a line the
    // (unchanged) paragraph does not have. No listed line may lie outside
    // its paragraph.
    const Document doc = document_of({"intro", "alpha\nbeta\ngamma"});
    Document with_image = doc;
    Attachment image;
    image.id = platform::new_uuid_v4();
    with_image.blocks.push_back(image);
    auto line = add_comment(*store, host(), note, with_image, 1, 2, std::nullopt, "on gamma");
    auto on_image = add_comment(*store, host(), note, with_image, 2, 0, std::nullopt, "on the image");
    ASSERT_TRUE(line && on_image);
    ASSERT_TRUE(store->connection().execute("UPDATE comment_lines SET line_index = line_index + 7"));
    EXPECT_EQ(place_of(line->id, with_image), (Place{1, 2})) << "found again by the line's fingerprint";
    EXPECT_EQ(place_of(on_image->id, with_image), (Place{2, 0}));
    // Now neither the index nor the text leads to a line. The block is given up along with it,
    // although the paragraph and the image themselves are unchanged.
    ASSERT_TRUE(store->connection().execute("UPDATE comment_lines SET fingerprint = 'line:unknown'"));
    EXPECT_EQ(place_of(line->id, with_image), (Place{std::nullopt, std::nullopt}));
    EXPECT_EQ(place_of(on_image->id, with_image), (Place{std::nullopt, std::nullopt}));
}

TEST_F(Comments, MentionsNotifyApprovedReadersOnce) {
    const Member kim = approved_member("kim");
    const Member writer = approved_member("writer", 1 | 4);
    const Member no_read = approved_member("noread", 2 | 4);
    const Member banned = approved_member("banned");
    // The handle stays in place, so "@banned" still names an existing member and only the status
    // and the emptied permissions can keep the notification away.
    ASSERT_TRUE(sharing::update_member(*store, banned.id, "B", "banned", MemberStatus::Banned, {}).has_value());
    const Document doc = document_of({"text"});
    auto comment = add_comment(*store, writer, note, doc, std::nullopt, std::nullopt, std::nullopt,
                               "@HOST and @kim, @kim again, @writer @noread @banned @nobody mail@kim (@kim)");
    ASSERT_TRUE(comment.has_value()) << comment.error().one_line();
    auto recipients = [&] {
        // There is one row for each notification, so a second one for kim would show up as a
        // repeated handle. Sorting makes the result independent of the order of the mentions.
        auto stmt = store->connection().prepare(
            "SELECT m.handle FROM notifications n JOIN members m ON m.space = n.space AND m.id = n.member_id "
            "ORDER BY m.handle");
        std::vector<std::string> out;
        while (*stmt->step()) out.push_back(*stmt->column_text(0));
        return out;
    };
    // "@HOST" reaches the handle "host", so case does not matter. The writer gets nothing for a
    // mention in their own comment, and noread, whose bits lack the 1 that the writer has, is left
    // out too.
    EXPECT_EQ(recipients(), (std::vector<std::string>{"host", "kim"}));
    // A handle running to the very end of the body counts.
    ASSERT_TRUE(add_comment(*store, host(), note, doc, std::nullopt, std::nullopt, std::nullopt, "thanks @writer").has_value());
    // Two notifications from before and one for the writer, who was passed over earlier only as
    // the comment's own author.
    EXPECT_EQ(count("SELECT count(*) FROM notifications"), 3);
}

TEST_F(Comments, ResolvingAndDeleting) {
    LanguageOverrideScope english(Language::English);
    const Member kim = approved_member("kim");
    const Member lee = approved_member("lee");
    const Document doc = document_of({"text"});
    auto root = add_comment(*store, kim, note, doc, 0, std::nullopt, std::nullopt, "@lee look");
    auto reply = add_comment(*store, lee, note, doc, std::nullopt, std::nullopt, root->id, "ok @kim");
    ASSERT_TRUE(root && reply);
    // lee has replied in the thread but did not start it, and is not the host. Below, kim is
    // refused as well when naming the reply, because the resolved state is changed through the
    // thread's root comment.
    auto refused = sharing::set_comment_resolved(*store, lee.id, note, root->id, true);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "The thread author or host can change its resolution status.");
    auto by_reply = sharing::set_comment_resolved(*store, kim.id, note, reply->id, true);
    ASSERT_FALSE(by_reply.has_value());
    EXPECT_EQ(by_reply.error().message(), "Could not find the comment thread.");
    ASSERT_TRUE(sharing::set_comment_resolved(*store, kim.id, note, root->id, true).has_value());
    EXPECT_TRUE((*list_note_comments(*store, note, doc))[0].resolved);
    ASSERT_TRUE(sharing::set_comment_resolved(*store, sharing::kHostMemberId, note, root->id, false).has_value());
    EXPECT_FALSE((*list_note_comments(*store, note, doc))[0].resolved);

    auto missing_parent = add_comment(*store, kim, note, doc, std::nullopt, std::nullopt, platform::new_uuid_v4(), "x");
    ASSERT_FALSE(missing_parent.has_value());
    EXPECT_EQ(missing_parent.error().message(), "Could not find the comment to reply to.");

    ASSERT_TRUE(sharing::upsert_activity(*store, "shared", note, kim, ActivityMessage{}).has_value());
    // Both comments carried a mention, so this also shows that notifications go together with the
    // comments they point to.
    ASSERT_TRUE(sharing::delete_note_comments(*store, note).has_value());
    EXPECT_EQ(count("SELECT count(*) FROM comments"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM comment_anchors"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM notifications"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM activities WHERE kind = 'shared'"), 2) << "activities stay";
}

TEST_F(Comments, NotificationsListSearchAndMarkRead) {
    LanguageOverrideScope english(Language::English);
    const Member kim = approved_member("kim");
    const Member lee = approved_member("lee");
    Note inside = test::shared_note("a.md", document_of({"text"}));
    Note outside = inside;
    outside.id = platform::new_uuid_v4();
    outside.paths = {"/elsewhere/b.md"};
    std::vector<Note> notes{inside, outside};
    // Five characters of "@kim " and 300 emoji are longer than an excerpt. The first 160
    // characters are those five and 155 emoji, 625 bytes in all, so a cut counted in bytes would
    // give a different text.
    std::string emoji_body = "@kim ";
    for (int i = 0; i < 300; ++i) emoji_body += "😀";
    auto first = add_comment(*store, lee, inside.id, inside.document.unpack(), std::nullopt, std::nullopt, std::nullopt, "@kim one ÜBERBLICK");
    auto second = add_comment(*store, lee, inside.id, inside.document.unpack(), std::nullopt, std::nullopt, std::nullopt, emoji_body);
    auto third = add_comment(*store, lee, outside.id, outside.document.unpack(), std::nullopt, std::nullopt, std::nullopt, "@kim out");
    ASSERT_TRUE(first && second && third);
    auto listed = sharing::list_notifications(*store, notes, folder, kim.id);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 2u) << "the note outside the folder is left out";
    EXPECT_EQ((*listed)[0].comment_id, second->id) << "newest first";
    EXPECT_EQ((*listed)[0].excerpt, std::string(sharing::first_scalars(emoji_body, 160)));
    EXPECT_EQ((*listed)[0].path, (std::vector<std::string>{"a.md"}));
    EXPECT_EQ((*listed)[0].author_name, "lee");
    EXPECT_TRUE((*listed)[0].created_at.has_value());

    // Marks the newest notification, which then has to move behind the older unread one. The
    // indexes below therefore differ between the two listings: entry 0 of the first is entry 1 of
    // the second.
    ASSERT_TRUE(sharing::mark_read(*store, kim.id, (*listed)[0].id).has_value());
    ASSERT_TRUE(sharing::mark_read(*store, kim.id, (*listed)[0].id).has_value()) << "twice succeeds";
    auto relisted = sharing::list_notifications(*store, notes, folder, kim.id);
    EXPECT_EQ((*relisted)[0].comment_id, first->id) << "unread before read";
    EXPECT_TRUE((*relisted)[1].read);
    // The notification exists but is kim's, and lee gets the same answer as for one that does not
    // exist.
    auto foreign = sharing::mark_read(*store, lee.id, (*listed)[1].id);
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error().message(), "Could not find the notification.");

    // The body says "ÜBERBLICK", so the search ignores case beyond ASCII too. It returns the ids
    // of the notes, and takes no folder: the empty text below also matches the note outside
    // "/share".
    auto found = sharing::list_space_comment_bodies(*store, "über");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, (std::unordered_set<Uuid>{inside.id}));
    EXPECT_EQ(*sharing::list_space_comment_bodies(*store, ""), (std::unordered_set<Uuid>{inside.id, outside.id}));
}

// A kept listing is given again only while nothing that it shows can have
// changed: every kind of write below comes between two listings of the memo,
// whose second answer must be what the store holds now.
TEST_F(Comments, AKeptListingNeverOutlivesAWrite) {
    LanguageOverrideScope english(Language::English);
    const Member kim = approved_member("kim");
    const Document doc = document_of({"first", "second"});
    auto root = add_comment(*store, kim, note, doc, 0, std::nullopt, std::nullopt, "root");
    ASSERT_TRUE(root.has_value());
    // A second connection to the same file and space: another writer.
    auto other = sharing::open_collaboration_store(dir.path(), "space-a", "Host", clock.clock());
    ASSERT_TRUE(other.has_value()) << other.error().one_line();
    // The writes capture this by reference, so a change to the document made by one case stays in
    // force for the cases after it.
    Document now = doc;

    struct Case {
        const char* name;
        // A failed ASSERT inside the function returns only from the function, which is also why it
        // has to return void.
        std::function<void()> write;
    };
    sharing::CommentListMemo memo;
    const Case cases[] = {
        {"this connection adds a reply",
         [&] { ASSERT_TRUE(add_comment(*store, kim, note, now, std::nullopt, std::nullopt, root->id, "mine")); }},
        {"another connection adds a comment",
         [&] { ASSERT_TRUE(add_comment(*other, host(), note, now, 1, std::nullopt, std::nullopt, "theirs")); }},
        {"another connection resolves the thread",
         [&] { ASSERT_TRUE(sharing::set_comment_resolved(*other, sharing::kHostMemberId, note, root->id, true)); }},
        {"this connection reopens it",
         [&] { ASSERT_TRUE(sharing::set_comment_resolved(*store, kim.id, note, root->id, false)); }},
        {"another connection renames the author",
         [&] {
             // The comment rows stay untouched here, but a listing shows the author's name, so a
             // change to a member must renew it as well.
             ASSERT_TRUE(sharing::update_member(*other, kim.id, "Kim Lee", "kim", MemberStatus::Approved,
                                                permissions_from_bits(15)));
         }},
        {"the paragraphs swap places", [&] { std::swap(now.blocks[0], now.blocks[1]); }},
        {"a write inside a transaction is listed, then rolled back",
         [&] {
             // The transaction is never committed, so leaving the function rolls it back. The memo
             // is asked in between and sees "undone"; the listing it made then must not be given
             // out after the rollback.
             auto transaction = sqlite::Transaction::begin(store->connection());
             ASSERT_TRUE(transaction.has_value());
             ASSERT_TRUE(store->connection().execute("UPDATE comments SET body = 'undone'"));
             auto listed = memo.list(*store, note, now);
             ASSERT_TRUE(listed.has_value());
             EXPECT_EQ(listed->front().body, "undone");
         }},
        {"the store is closed and opened again in its place",
         [&] {
             ASSERT_TRUE(add_comment(*other, host(), note, now, std::nullopt, std::nullopt, std::nullopt, "late"));
             // The new store is built inside the same optional and so has the address of the old
             // one. A memo that told stores apart by address alone would miss the comment "late",
             // which was added just before.
             store.reset();
             auto again = sharing::open_collaboration_store(dir.path(), "space-a", "Host", clock.clock());
             ASSERT_TRUE(again.has_value());
             store.emplace(std::move(*again));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes the memo hold the current listing, so that the write which follows has something
        // to make stale.
        auto before = memo.list(*store, note, now);
        ASSERT_TRUE(before.has_value());
        EXPECT_EQ(*before, *list_note_comments(*store, note, now)) << "nothing changed";
        c.write();
        auto after = memo.list(*store, note, now);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(*after, *list_note_comments(*store, note, now));
    }
    // The same memo asked about another note or another space.
    const Uuid elsewhere = platform::new_uuid_v4();
    EXPECT_TRUE(memo.list(*store, elsewhere, now)->empty());
    auto other_space = sharing::open_collaboration_store(dir.path(), "space-b", "Host", clock.clock());
    ASSERT_TRUE(other_space.has_value());
    // Puts a filled listing of this note back into the memo, after the question about another
    // note. The next call then differs in nothing but the space, and must still come back empty.
    ASSERT_FALSE(memo.list(*store, note, now)->empty());
    EXPECT_TRUE(memo.list(*other_space, note, now)->empty());
}

}  // namespace
}  // namespace dovu
