/*
 * Puts requests to the host's handler and checks the reply, the refusal text, the store and the
 * activity recorded for members. Most tests go through the fixture's ask(); those that need the
 * guest's language or the changed flag call sharing::answer_guest_request directly. Many are
 * tables whose rows run in order against one store, so a row that writes affects the rows after
 * it. A row that expects a refusal is built so that the text tells which check answered, which
 * fixes the order of the checks as well as their wording. The host's open note, the member records
 * and the kept tags are fixture state that tests change between calls.
 */
#include <gtest/gtest.h>

#include "discovery/tags.hpp"
#include "document/document_json.hpp"
#include "i18n/i18n.hpp"
#include "records/base64.hpp"
#include "sharing/collaboration/comments.hpp"
#include "sharing/host_support.hpp"

namespace dovu {
namespace {

namespace fs = std::filesystem;
using test::error_text;
using test::kAllPermissions;
using test::kReadOnly;

// Each permission is a bit of its own, so one can be taken out of a set with a mask:
// kAllPermissions & ~kRead is a member who may do all but read.
constexpr std::int64_t kRead = 1, kCreate = 2, kEdit = 4, kDelete = 8;

class HostHandler : public test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        if (HasFatalFailure()) return;
        plan = add_note("plan.md", test::document_of({"First line\nSecond line", "Budget"}));
        other = add_note("sub/other.md", test::document_of({"Other"}));
    }

    // Builds a save that is up to date at the moment of the call, because the revision is read
    // from the store here. If the note is saved again before the request is sent, the request has
    // become stale. Tests that want staleness straight away overwrite the revision.
    request::Save save_of(const Uuid& id, Document document, bool distinguish_stale = false) {
        request::Save save;
        save.distinguish_stale = distinguish_stale;
        save.id = id;
        save.revision = document_revision(note(id).document);
        save.document = std::move(document);
        return save;
    }

    // A comment on the whole first block: no line, no parent and no expected revision. Tests add
    // those fields where they matter.
    request::AddComment comment_on(const Uuid& id, std::string body) {
        request::AddComment add;
        add.note_id = id;
        add.block_index = 0;
        add.body = std::move(body);
        return add;
    }

    Uuid plan, other;
};

// The member's status and read permission are checked ahead of the request itself. Membership is
// answered for a banned member too, and a pending member may already set a profile.
TEST_F(HostHandler, StatusAndReadPermissionComeBeforeTheRequest) {
    LanguageOverrideScope english(Language::English);
    const Member banned = member("banned", kAllPermissions, MemberStatus::Banned);
    const Member pending = member("pending", kAllPermissions, MemberStatus::Pending);
    const Member blind = member("blind", kAllPermissions & ~kRead);
    const std::string blocked = "This member is blocked.";
    const std::string waiting = "Waiting for the host to approve access.";
    const std::string no_read = "Read permission is required for this shared folder.";
    struct Case {
        const Member* who;
        Request request;
        std::string error;  // empty: answered
    };
    // The rows pair the same requests with different members. For example, List gives three
    // different refusals: blocked, waiting, and no read permission. The delete by the member
    // without read permission would be allowed by its delete bit, so its refusal shows that
    // reading is asked for first.
    const Case cases[] = {
        {&banned, request::Membership{}, ""},
        {&banned, request::SetProfile{"Banned", "banned2"}, blocked},
        {&banned, request::List{}, blocked},
        {&pending, request::Membership{}, ""},
        {&pending, request::SetProfile{"Pending", "pending2"}, ""},
        {&pending, request::List{}, waiting},
        {&pending, request::OpenExisting{plan}, waiting},
        {&blind, request::Membership{}, ""},
        {&blind, request::SetProfile{"Blind", "blind2"}, ""},
        {&blind, request::List{}, no_read},
        {&blind, request::Notifications{}, no_read},
        {&blind, request::Delete{plan}, no_read},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who->handle + " " + std::to_string(c.request.index()));
        auto answered = ask(*c.who, c.request);
        if (c.error.empty()) {
            EXPECT_TRUE(answered.has_value()) << error_text(answered);
        } else {
            EXPECT_EQ(error_text(answered), c.error);
        }
    }
    // A blocked member can still learn that it is blocked, since the reply carries its status.
    auto own = ask(banned, request::Membership{});
    ASSERT_TRUE(std::holds_alternative<reply::Membership>(*own));
    EXPECT_EQ(std::get<reply::Membership>(*own).member.status, MemberStatus::Banned);
    EXPECT_TRUE(note_by_id(*store, plan) != nullptr) << "the refused Delete left the note";
}

TEST_F(HostHandler, EachRequestChecksItsPermissionThenTheHostEditsThenTheNote) {
    LanguageOverrideScope english(Language::English);
    fs::create_directories(dir.path() / "elsewhere");
    test::write_all(dir.path() / "elsewhere" / "x.md", "x");
    test::write_all(dir.path() / "secret.md", "secret");
    // A link inside the shared folder that leads to a file outside it. The name looks like any
    // other in the folder, so the refusal depends on following the link.
    fs::create_symlink(dir.path() / "secret.md", folder / "link.md");
    // A file in the shared folder that has no note yet. Opening it would have to add one, which is
    // what the create permission covers.
    test::write_all(folder / "unlinked.md", "y");
    // This note exists in the host's store, but its one path lies outside the shared folder.
    // Knowing its id must not be enough to reach it.
    auto outside = create_note_for_path(*store, (dir.path() / "elsewhere" / "x.md").string());
    ASSERT_TRUE(outside.has_value());
    const Uuid both = add_note("both.md");
    test::write_all(dir.path() / "elsewhere" / "both.md", "z");
    // A second link for a note that already has one inside the shared folder. A guest can see this
    // note, but deleting it would also affect the path outside.
    ASSERT_TRUE(link_path(*store, both, (dir.path() / "elsewhere" / "both.md").string()).has_value());

    Attachment image;
    image.id = platform::new_uuid_v4();
    image.name = "a.png";
    // Same id, other name. An image request has to match the note's attachment in both.
    Attachment renamed = image;
    renamed.name = "b.png";
    const Uuid pictured = add_note("pictured.md", Document{{Block(image)}});

    const Member full = member("full");
    const Member reader = member("reader", kReadOnly);
    const Member no_create = member("nocreate", kAllPermissions & ~kCreate);
    request::Save stale = save_of(plan, test::document_of({"Mine"}));
    stale.revision = std::string(64, '0');
    request::AddComment old_line = comment_on(plan, "On an old line");
    old_line.line_index = 1;
    old_line.expected_revision = std::string(64, '0');

    struct Case {
        const char* name;
        const Member* who;
        // The note the host has open with unsaved edits while the row runs, or none.
        std::optional<Uuid> held;
        Request request;
        std::string error;
    };
    const std::string unsaved = "The host has unsaved edits in this note.";
    const std::string outside_text = "This note is outside the shared folder.";
    // Several rows would fail more than one check, and the expected text shows which comes first.
    // The first row is a save by a reader of a note the host is holding: the missing edit
    // permission is reported, not the unsaved edits. Likewise the resolve row names a comment that
    // does not exist, yet hears about permission.
    const Case cases[] = {
        {"save without edit, held", &reader, plan, save_of(plan, test::document_of({"x"})),
         "You do not have permission to edit this note."},
        {"save of the held note", &full, plan, save_of(plan, test::document_of({"x"})), unsaved},
        {"save outside", &full, std::nullopt, save_of(outside->id, test::document_of({"x"})), outside_text},
        {"save of an old revision", &full, std::nullopt, stale,
         "The host has updated this note. Reload it before applying your changes."},
        {"delete without delete", &reader, std::nullopt, request::Delete{plan},
         "You do not have permission to delete this note."},
        {"delete of the held note", &full, plan, request::Delete{plan}, unsaved},
        {"delete outside", &full, std::nullopt, request::Delete{outside->id}, outside_text},
        {"delete with a link outside", &full, std::nullopt, request::Delete{both},
         "This note also has links outside the shared folder. Ask the host to delete it."},
        {"comment without edit", &reader, std::nullopt, comment_on(plan, "hi"),
         "You do not have permission to post comments."},
        {"comment outside", &full, std::nullopt, comment_on(outside->id, "hi"), outside_text},
        {"comment on a line of an old revision", &full, std::nullopt, old_line,
         "The note has changed. Select the line again in the latest version."},
        {"resolve without edit", &reader, std::nullopt, request::ResolveComment{plan, platform::new_uuid_v4(), true},
         "You do not have permission to edit comments."},
        {"image under another name", &full, std::nullopt, request::Image{pictured, renamed},
         "This image is not attached to the note."},
        {"image of another note", &full, std::nullopt, request::Image{plan, image},
         "This image is not attached to the note."},
        {"open without create", &no_create, std::nullopt, request::Open{{"unlinked.md"}},
         "You do not have permission to add notes."},
        {"open of a missing file", &full, std::nullopt, request::Open{{"missing.md"}},
         "The host does not have this file or folder."},
        {"open through a link out", &full, std::nullopt, request::Open{{"link.md"}},
         "Paths outside the shared folder cannot be opened."},
        {"open of a parent", &full, std::nullopt, request::Open{{".."}},
         "Choose a path relative to the shared folder."},
        {"open existing outside", &full, std::nullopt, request::OpenExisting{outside->id}, outside_text},
        {"comments outside", &full, std::nullopt, request::Comments{outside->id}, outside_text},
    };
    // Counted after the setup above, so the comparison below shows that no refused request, such
    // as opening the unlinked file without permission, left a new note behind.
    const std::size_t notes_before = store->notes().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each row, also to none, so a note held in one row does not carry over into the
        // next.
        host_editing = c.held;
        EXPECT_EQ(error_text(ask(*c.who, c.request)), c.error);
    }
    EXPECT_EQ(store->notes().size(), notes_before);
    EXPECT_EQ(note(plan).document, test::document_of({"First line\nSecond line", "Budget"}));

    // The held note does not stop work on another note.
    host_editing = plan;
    auto saved = ask(full, save_of(other, test::document_of({"Changed"})));
    ASSERT_TRUE(saved.has_value()) << error_text(saved);
    EXPECT_TRUE(std::holds_alternative<reply::Saved>(*saved));
}

TEST_F(HostHandler, SaveWritesMatchesOrIsStale) {
    LanguageOverrideScope english(Language::English);
    const Member lee = member("lee");
    const Member kim = member("kim");
    // A separate copy of the first version, since the stored note is about to be replaced and the
    // test still needs the old text and its revision.
    const Document original = note(plan).document.unpack();
    const std::string old_revision = document_revision(original);

    // Identical to the stored document: Saved with its revision whatever
    // revision the guest names.
    request::Save same = save_of(plan, original);
    same.revision = "old";
    auto unchanged = ask(lee, same);
    ASSERT_TRUE(unchanged.has_value()) << error_text(unchanged);
    EXPECT_EQ(std::get<reply::Saved>(*unchanged).revision, old_revision);
    EXPECT_TRUE(activity_kinds(kim.id).empty());

    const Document edited = test::document_of({"First line\nSecond line", "Budget 2"});
    auto saved = ask(lee, save_of(plan, edited));
    ASSERT_TRUE(saved.has_value()) << error_text(saved);
    EXPECT_EQ(std::get<reply::Saved>(*saved).revision, document_revision(edited));
    EXPECT_EQ(note(plan).document, edited);
    // Exactly one entry. Had the identical save above been recorded as an edit, there would be
    // two.
    EXPECT_EQ(activity_kinds(kim.id), std::vector<ActivityMessage::Kind>{ActivityMessage::Kind::Edited});
    EXPECT_TRUE(activity_kinds(lee.id).empty()) << "the author is not told of its own change";

    // Against the revision it started from, once the note moved on.
    request::Save late = save_of(plan, test::document_of({"Late"}), true);
    late.revision = old_revision;
    auto stale = ask(kim, late);
    ASSERT_TRUE(stale.has_value()) << error_text(stale);
    EXPECT_TRUE(std::holds_alternative<reply::Stale>(*stale));
    // The same request without the flag: staleness now comes back as an error text instead of a
    // Stale reply. In both cases the stored note keeps Lee's version.
    late.distinguish_stale = false;
    EXPECT_EQ(error_text(ask(kim, late)), "The host has updated this note. Reload it before applying your changes.");
    EXPECT_EQ(note(plan).document, edited);
}

// Colour spans are byte offsets into the UTF-8 text and must be in order, apart from each other,
// inside the text and on character borders.
TEST_F(HostHandler, SaveRefusesColourSpansOutsideTheirText) {
    LanguageOverrideScope english(Language::English);
    const Member lee = member("lee");
    const Document before = note(plan).document.unpack();
    struct Case {
        const char* name;
        ColorSpans spans;
    };
    const TextColors red{PaletteColor::Red, std::nullopt};
    // In "한글 text" each Hangul syllable takes 3 bytes, so the characters start at 0, 3, 6 and then
    // every byte, and the text ends at 11. A span from 1 to 2 therefore lies within the first
    // syllable, and one reaching 400 runs past the end.
    const Case cases[] = {
        {"past the end", {{{2, 400}, red}}},
        {"far past the end", {{{1ull << 62, (1ull << 62) + 5}, red}}},
        {"reversed", {{{3, 1}, red}}},
        {"overlapping", {{{0, 3}, red}, {{2, 4}, red}}},
        {"inside a character", {{{1, 2}, red}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document document = test::document_of({"한글 text"});
        document.blocks[0].as_text()->colors = c.spans;
        // All of these get the same general text, and the note is compared each time to show that
        // nothing of the document was stored.
        EXPECT_EQ(error_text(ask(lee, save_of(plan, document))), "Could not save the shared note.");
        EXPECT_EQ(note(plan).document, before);
    }
    Document fine = test::document_of({"한글 text"});
    // Both spans fall on character borders: 0 to 3 is the first syllable and 7 to 11 is the word
    // "text". The gap between them is allowed.
    fine.blocks[0].as_text()->colors = {{{0, 3}, red}, {{7, 11}, red}};
    auto saved = ask(lee, save_of(plan, fine));
    ASSERT_TRUE(saved.has_value()) << error_text(saved);
    EXPECT_EQ(note(plan).document, fine);
}

TEST_F(HostHandler, OpenFindsOrCreatesNotesByPath) {
    LanguageOverrideScope english(Language::English);
    const Member lee = member("lee");
    // Written as a file without a note, so that opening it below has to create one.
    test::write_all(folder / "new.md", "new");
    auto existing = ask(lee, request::Open{{"plan.md"}});
    ASSERT_TRUE(existing.has_value()) << error_text(existing);
    // Refers into the reply, so the reply has to stay in scope for as long as this is used.
    const SharedNote& opened = std::get<reply::Note>(*existing).note;
    EXPECT_EQ(opened.summary.id, plan);
    EXPECT_EQ(opened.revision, document_revision(note(plan).document));
    // Taken before the next open. The host's activity may hold other entries, so the check looks
    // for the Added kind and not for an empty list.
    const auto before = activity_kinds(sharing::kHostMemberId);
    EXPECT_EQ(std::find(before.begin(), before.end(), ActivityMessage::Kind::Added), before.end())
        << "opening an existing note records nothing";

    auto created = ask(lee, request::Open{{"new.md"}});
    ASSERT_TRUE(created.has_value()) << error_text(created);
    const SharedNote& made = std::get<reply::Note>(*created).note;
    // The guest sees the path relative to the shared folder, not where the folder lies on the
    // host's disk.
    EXPECT_EQ(made.summary.paths, (std::vector<sharing::RelativePath>{{"new.md"}}));
    ASSERT_NE(note_by_id(*store, made.summary.id), nullptr);
    const auto host_kinds = activity_kinds(sharing::kHostMemberId);
    EXPECT_NE(std::find(host_kinds.begin(), host_kinds.end(), ActivityMessage::Kind::Added), host_kinds.end());

    // The path comes back split into its parts, so sub/other.md is two elements and does not
    // depend on a separator character.
    auto by_id = ask(lee, request::OpenExisting{other});
    ASSERT_TRUE(by_id.has_value()) << error_text(by_id);
    EXPECT_EQ(std::get<reply::Note>(*by_id).note.summary.paths, (std::vector<sharing::RelativePath>{{"sub", "other.md"}}));
}

TEST_F(HostHandler, ListSynchronizeAndSearch) {
    LanguageOverrideScope english(Language::English);
    const Member lee = member("lee");
    auto listed = ask(lee, request::List{});
    ASSERT_TRUE(listed.has_value()) << error_text(listed);
    const Directory& directory = std::get<reply::Directory>(*listed).directory;
    EXPECT_EQ(directory.alias, "Team");
    ASSERT_EQ(directory.notes.size(), 2u);

    const std::string current = document_revision(note(plan).document);
    struct Case {
        const char* name;
        std::optional<std::pair<Uuid, std::string>> current;
        bool carries_note;
    };
    // The note travels along only when the guest names a note the host shares and its revision
    // differs. An unknown id is not an error: the directory is still sent, without a note, and the
    // guest can see from the list that the note is not there.
    const Case cases[] = {
        {"no open note", std::nullopt, false},
        {"current revision", std::pair{plan, current}, false},
        {"older revision", std::pair{plan, std::string("old")}, true},
        {"unknown note", std::pair{platform::new_uuid_v4(), current}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto synced = ask(lee, request::Synchronize{c.current});
        ASSERT_TRUE(synced.has_value()) << error_text(synced);
        const ShareSnapshot& snapshot = std::get<reply::Snapshot>(*synced).snapshot;
        // The snapshot's directory is the same as the one List gives, whatever the guest says it
        // has open.
        EXPECT_EQ(snapshot.directory, directory);
        EXPECT_EQ(snapshot.note.has_value(), c.carries_note);
        if (snapshot.note) {
            EXPECT_EQ(snapshot.note->revision, current);
        }
    }

    // Added directly to the collaboration records. After this, "budget" occurs in the text of one
    // note and only in a comment of the other, which lets the search below tell the two sources
    // apart.
    auto commented = sharing::add_comment(*collaboration, lee, other, note(other).document.unpack(), 0, std::nullopt,
                                          std::nullopt, "About the BUDGET");
    ASSERT_TRUE(commented.has_value()) << commented.error().one_line();
    // Gives the ids in the order the reply lists them. It returns a value, so it has to use
    // EXPECT_TRUE: a fatal assertion can be used only in a function that returns void.
    auto ids = [&](const std::string& text) {
        std::vector<Uuid> found;
        auto searched = ask(lee, request::Search{text});
        EXPECT_TRUE(searched.has_value()) << error_text(searched);
        if (searched) {
            for (const Summary& s : std::get<reply::Directory>(*searched).directory.notes) found.push_back(s.id);
        }
        return found;
    };
    // The query has plain spaces in front and an ideographic space, U+3000, behind. Both have to
    // be trimmed, and case ignored, for it to match.
    EXPECT_EQ(ids("  BUDGET\u3000"), (std::vector<Uuid>{plan, other})) << "text of one, comment of the other";
    EXPECT_EQ(ids("second"), std::vector<Uuid>{plan});
    EXPECT_EQ(ids(" "), (std::vector<Uuid>{plan, other})) << "an empty text matches every note";
    EXPECT_TRUE(ids("nowhere").empty());
}

TEST_F(HostHandler, ImagesAreServedByIdNameAndFormat) {
    LanguageOverrideScope english(Language::English);
    const Member lee = member("lee");
    Attachment image;
    image.id = platform::new_uuid_v4();
    image.name = "a.png";
    image.caption = "stored caption";
    const Uuid pictured = add_note("pictured.md", Document{{Block(image)}});
    fs::create_directories(store->attachments_dir());
    // The file is needed for the served case: the note's block says that the image is attached,
    // while the bytes are read from here.
    test::write_all(attachment_path(image, store->attachments_dir()), test::tiny_png());

    Attachment asked = image;
    // Caption and size belong to how the image is shown, and the guest may have changed them
    // without saving. They play no part in matching the request to the attachment.
    asked.caption = "another caption";
    asked.size_percent = 50;
    auto served = ask(lee, request::Image{pictured, asked});
    ASSERT_TRUE(served.has_value()) << error_text(served);
    EXPECT_EQ(std::get<reply::Image>(*served).data, encode_base64(test::tiny_png()));

    // Id and name still match, so the format alone causes this refusal, and it comes before any
    // file is sent.
    Attachment jpeg = image;
    jpeg.format = ImageFormat::Jpeg;
    EXPECT_EQ(error_text(ask(lee, request::Image{pictured, jpeg})), "This image is not attached to the note.");
}

TEST_F(HostHandler, DeleteRemovesTheNoteAndTellsTheMembers) {
    LanguageOverrideScope english(Language::English);
    const Member lee = member("lee");
    const Member kim = member("kim");
    auto deleted = ask(lee, request::Delete{other});
    ASSERT_TRUE(deleted.has_value()) << error_text(deleted);
    EXPECT_TRUE(std::holds_alternative<reply::Done>(*deleted));
    // The note is gone from the host's store, not merely taken out of the guests' listing.
    EXPECT_EQ(note_by_id(*store, other), nullptr);
    EXPECT_EQ(activity_kinds(kim.id), std::vector<ActivityMessage::Kind>{ActivityMessage::Kind::Deleted});
    // A deleted id gets the same text as a note that is not shared, so the reply does not tell the
    // guest which of the two it is.
    EXPECT_EQ(error_text(ask(lee, request::OpenExisting{other})), "This note is outside the shared folder.");
}

TEST_F(HostHandler, CommentsMentionsNotificationsAndReadMarks) {
    LanguageOverrideScope english(Language::English);
    const Member lee = member("lee");
    const Member kim = member("kim");
    const Member reader = member("reader", kReadOnly);

    // On the second line of the first block, mentioning one member with full permissions and one
    // who may only read. Both are notified.
    request::AddComment on_line = comment_on(plan, "Look @kim and @reader");
    on_line.line_index = 1;
    on_line.expected_revision = document_revision(note(plan).document);
    auto posted = ask(lee, on_line);
    ASSERT_TRUE(posted.has_value()) << error_text(posted);
    // Copied out of the reply, because its id is used through the rest of the test.
    const Comment comment = std::get<reply::Comment>(*posted).comment;
    EXPECT_EQ(comment.author_id, lee.id);
    EXPECT_EQ(comment.line_index, std::optional<std::uint64_t>(1));

    // Replies and comments on a whole paragraph are not held to a revision.
    request::AddComment reply_to = comment_on(plan, "Agreed");
    // This one names a line and an outdated revision and is still accepted. With a parent set, it
    // follows the thread it answers, so the line does not have to be checked against the latest
    // text.
    reply_to.parent_id = comment.id;
    reply_to.line_index = 1;
    reply_to.expected_revision = "old";
    ASSERT_TRUE(ask(kim, reply_to).has_value());
    request::AddComment paragraph = comment_on(plan, "On the paragraph");
    paragraph.expected_revision = "old";
    ASSERT_TRUE(ask(kim, paragraph).has_value());

    auto listed = ask(reader, request::Comments{plan});
    ASSERT_TRUE(listed.has_value()) << error_text(listed);
    // Three are the comment on the line, the reply and the comment on the paragraph. Reading them
    // takes no more than the read permission.
    EXPECT_EQ(std::get<reply::Comments>(*listed).comments.size(), 3u);

    for (const Member* mentioned : {&kim, &reader}) {
        SCOPED_TRACE(mentioned->handle);
        auto notified = ask(*mentioned, request::Notifications{});
        ASSERT_TRUE(notified.has_value()) << error_text(notified);
        const auto& list = std::get<reply::Notifications>(*notified).notifications;
        // One entry each, though three comments were posted: the reply and the paragraph comment
        // mention no one.
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].comment_id, comment.id);
        EXPECT_FALSE(list[0].read);
        auto inbox = ask(*mentioned, request::ActivityInbox{});
        ASSERT_TRUE(inbox.has_value()) << error_text(inbox);
        const auto& activity = std::get<reply::ActivityInbox>(*inbox);
        ASSERT_FALSE(activity.entries.empty());
        EXPECT_EQ(activity.entries[0].comment_id, comment.id);
        // Every member receives the same sorted list, with the host and the member itself in it.
        EXPECT_EQ(activity.handles, (std::vector<std::string>{"host", "kim", "lee", "reader"}));
    }
    auto notified = ask(kim, request::Notifications{});
    const Uuid entry = std::get<reply::Notifications>(*notified).notifications[0].id;
    // Lee gives an id that exists but belongs to Kim. The answer is the same as for an id that
    // does not exist, and Kim's entry is still unread when Kim marks it next.
    EXPECT_EQ(error_text(ask(lee, request::MarkNotificationRead{entry})), "Could not find the notification.")
        << "only the member's own entries";
    ASSERT_TRUE(ask(kim, request::MarkNotificationRead{entry}).has_value());
    EXPECT_TRUE(std::get<reply::Notifications>(*ask(kim, request::Notifications{})).notifications[0].read);

    auto resolved = ask(lee, request::ResolveComment{plan, comment.id, true});
    ASSERT_TRUE(resolved.has_value()) << error_text(resolved);
    EXPECT_TRUE(std::get<reply::Comments>(*ask(lee, request::Comments{plan})).comments[0].resolved);
    // Kim wrote a reply in this thread, but that does not make Kim its author. The right to reopen
    // it stays with the one who posted the first comment, and with the host.
    EXPECT_EQ(error_text(ask(kim, request::ResolveComment{plan, comment.id, false})),
              "The thread author or host can change its resolution status.");
}

TEST_F(HostHandler, ProfileChangesKeepStatusAndPermissions) {
    LanguageOverrideScope english(Language::English);
    const Member pending = member("pending", kReadOnly, MemberStatus::Pending);
    // Registered just to occupy the handle that the last request asks for.
    const Member taken = member("taken");
    // The request has a name and a handle and nothing else, so the stored status, permissions and
    // device must come from the existing record. A pending member must not come out approved by
    // changing its profile.
    auto changed = ask(pending, request::SetProfile{"New Name", "@Fresh"});
    ASSERT_TRUE(changed.has_value()) << error_text(changed);
    const Member& stored = std::get<reply::Membership>(*changed).member;
    EXPECT_EQ(stored.display_name, "New Name");
    EXPECT_EQ(stored.handle, "fresh");
    EXPECT_EQ(stored.status, MemberStatus::Pending);
    EXPECT_EQ(stored.permissions, permissions_from_bits(kReadOnly));
    EXPECT_EQ(stored.devices.size(), 1u);
    EXPECT_EQ(error_text(ask(pending, request::SetProfile{"Other", "taken"})), "This handle is already in use.");
}

TEST_F(HostHandler, RefusalsAreInTheGuestsLanguage) {
    const Member pending = member("pending", kAllPermissions, MemberStatus::Pending);
    const Member reader = member("reader", kReadOnly);
    struct Case {
        const Member* who;
        Request request;
        const char* key;
    };
    const Case cases[] = {
        {&pending, request::List{}, "sharing.waiting_for_the_host_to_approve_access"},
        {&reader, request::Delete{plan}, "sharing.you_do_not_have_permission_to_delete_this"},
        {&reader, request::OpenExisting{platform::new_uuid_v4()}, "sharing.this_note_is_outside_the_shared_folder"},
    };
    // The host's language stays English for the whole table, so a Korean text can come only from
    // the language passed with the request.
    LanguageOverrideScope host(Language::English);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string korean(translate_in(Language::Korean, c.key));
        // If the two translations were equal, the comparison below would pass whichever language
        // the handler used.
        ASSERT_NE(korean, translate_in(Language::English, c.key));
        bool changed = false;
        auto answered = sharing::answer_guest_request(context(), fingerprints.at(c.who->id), Language::Korean,
                                                      c.request, changed);
        EXPECT_EQ(error_text(answered), korean);
        // A refused request reports no change, so the flag keeps the value it was given.
        EXPECT_FALSE(changed);
        // The handler changes the language for the length of one request. If it did not put the
        // override back, the host's own interface would go on in the guest's language.
        EXPECT_EQ(language_override(), std::optional<Language>(Language::English)) << "the host's own is back";
        auto in_english = sharing::answer_guest_request(context(), fingerprints.at(c.who->id), Language::English,
                                                        c.request, changed);
        EXPECT_EQ(error_text(in_english), translate_in(Language::English, c.key));
    }
}

TEST_F(HostHandler, AFirstRequestRegistersAPendingMemberUntilTheHostApproves) {
    LanguageOverrideScope english(Language::English);
    // A fingerprint that no member has, which is what makes the first request register a new one.
    const std::string device = test::new_fingerprint();
    bool changed = false;
    auto first = sharing::answer_guest_request(context(), device, Language::English, request::Membership{}, changed);
    ASSERT_TRUE(first.has_value()) << error_text(first);
    // A copy, because the id is needed later to approve the member.
    const Member joined = std::get<reply::Membership>(*first).member;
    EXPECT_EQ(joined.status, MemberStatus::Pending);
    ASSERT_EQ(joined.devices.size(), 1u);
    EXPECT_EQ(joined.devices[0].fingerprint, device);
    EXPECT_TRUE(changed) << "a new device changes shared data even for Membership";
    // Joining leaves one entry for the host, which is how the host hears that someone is waiting.
    EXPECT_EQ(activity_kinds(sharing::kHostMemberId), std::vector<ActivityMessage::Kind>{ActivityMessage::Kind::JoinRequest});

    // Set back so that the check after the call speaks for this request and not for the
    // registration before it.
    changed = false;
    auto waiting = sharing::answer_guest_request(context(), device, Language::English, request::List{}, changed);
    EXPECT_EQ(error_text(waiting), "Waiting for the host to approve access.");
    EXPECT_FALSE(changed);

    // Approval as the host gives it, directly on the member records. The device is untouched, so
    // the same fingerprint is let in on its next request.
    ASSERT_TRUE(sharing::update_member(*collaboration, joined.id, "Guest", "guest", MemberStatus::Approved,
                                       permissions_from_bits(kAllPermissions))
                    .has_value());
    auto listed = sharing::answer_guest_request(context(), device, Language::English, request::List{}, changed);
    ASSERT_TRUE(listed.has_value()) << error_text(listed);
    EXPECT_EQ(std::get<reply::Directory>(*listed).directory.notes.size(), 2u);
    EXPECT_FALSE(changed);
    // Still the one join request from the start: neither of the two later requests registered the
    // device again.
    EXPECT_EQ(activity_kinds(sharing::kHostMemberId).size(), 1u) << "a known device registers nothing";
}

TEST_F(HostHandler, WhatMarksSharedDataChanged) {
    LanguageOverrideScope english(Language::English);
    const Member lee = member("lee");
    const std::string& device = fingerprints.at(lee.id);
    // With the flag set, staleness comes back as a successful reply. This gives a row where the
    // request is answered and yet nothing changed.
    request::Save stale = save_of(plan, test::document_of({"Late"}), true);
    stale.revision = "old";
    struct Case {
        const char* name;
        Request request;
        bool changed;
    };
    // The rows run in order on the same store. The revision for the save row is read while the
    // table is built, and it still holds when the row runs because no row before it writes that
    // note.
    const Case cases[] = {
        {"list", request::List{}, false},
        {"notifications", request::Notifications{}, false},
        {"open of an existing note", request::Open{{"plan.md"}}, true},
        {"stale save", stale, false},
        {"save", save_of(plan, test::document_of({"Now"})), true},
        {"refused delete", request::Delete{platform::new_uuid_v4()}, false},
        {"comment", comment_on(other, "hello"), true},
        {"profile", request::SetProfile{"Lee", "lee"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool changed = false;
        auto answered = sharing::answer_guest_request(context(), device, Language::English, c.request, changed);
        EXPECT_EQ(changed, c.changed) << error_text(answered);
        // request_changes_shared_state judges a request together with its reply, so it can be
        // asked only when there is one. It has to agree with the flag; a refused request is
        // covered by the flag alone.
        if (answered) {
            EXPECT_EQ(sharing::request_changes_shared_state(c.request, *answered), c.changed);
        }
    }
}

// A text of `count` distinct tags ("#t00000" ...).
std::string many_tags(std::size_t count, std::size_t first = 0) {
    std::string text;
    for (std::size_t i = first; i < first + count; ++i) {
        // Room for the longest possible number: "#t", 20 digits of a 64-bit count, the space and
        // the closing zero make 24 characters.
        char tag[32];
        // Five digits with leading zeros make alphabetical order the same as numeric order up to
        // 99999. The tests below rely on this when they look at the first or last tag of a sorted
        // map. The trailing space keeps neighbouring tags apart.
        std::snprintf(tag, sizeof tag, "#t%05zu ", i);
        text += tag;
    }
    return text;
}

TEST_F(HostHandler, WhatOneRequestMayCarryIsBoundedWithATextOfItsOwn) {
    LanguageOverrideScope english(Language::English);
    const Member lee = member("lee");
    const Document before = note(plan).document.unpack();
    // A document just above the bound as compact JSON.
    Document huge = test::document_of({std::string(sharing::kMaxSharedDocumentBytes, 'x')});
    // The document has no image block at all, so neither upload belongs to it. Each upload is a
    // valid image in itself, which leaves the mismatch as the reason for the refusal.
    request::Save with_images = save_of(plan, test::document_of({"Two uploads, no image"}));
    with_images.images = {ImageUpload{platform::new_uuid_v4(), encode_base64(test::tiny_png())},
                          ImageUpload{platform::new_uuid_v4(), encode_base64(test::tiny_png())}};
    // The name would be three characters long once trimmed. It is refused because the length is
    // bounded before the padding is taken off.
    request::SetProfile padded_name{std::string(2'000, ' ') + "Lee", "lee"};
    struct Case {
        const char* name;
        Request request;
        std::string refusal;
    };
    // Each refusal has a text that names the limit concerned, so the guest can tell what to
    // change. The padded rows differ from an ordinary long text: what remains after trimming would
    // be short enough.
    const Case cases[] = {
        {"search of 201 characters", request::Search{std::string(201, 'a')},
         "Search text can be up to 200 characters."},
        {"search of a megabyte that grows when lower-cased", request::Search{[] {
             std::string text;
             // Two bytes each, so the text is 1,000,000 bytes long. Full lower-casing turns this
             // character into an i and a combining dot, three bytes, so the text would grow to
             // half as much again.
             for (int i = 0; i < 500'000; ++i) text += "\xc4\xb0";  // U+0130
             return text;
         }()},
         "Search text can be up to 200 characters."},
        {"a note above 4 MB", save_of(plan, huge), "Shared notes can be up to 4 MB each."},
        {"more uploads than image blocks", with_images, "An image was received that is not attached to the note."},
        {"a comment padded far beyond its length", comment_on(plan, std::string(40'000, ' ') + "x"),
         "Enter a comment of 1 to 8,000 characters."},
        {"a display name padded far beyond its length", padded_name, "Enter a display name of 1 to 80 characters."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto answered = ask(lee, c.request);
        EXPECT_EQ(error_text(answered), c.refusal);
    }
    EXPECT_EQ(note(plan).document, before);

    // At the bounds the requests are served.
    auto searched = ask(lee, request::Search{" " + std::string(200, 'a') + " "});
    EXPECT_TRUE(searched.has_value()) << error_text(searched);
    // Finds the longest text that still fits. The document is first written with a text as long as
    // the limit, so the JSON exceeds it by exactly the size of everything around the text. Cutting
    // the text by that excess brings the JSON to the limit: with 40 bytes around it, 40 letters
    // would go. This works because an x is written as one byte, without escaping.
    std::string largest_text(sharing::kMaxSharedDocumentBytes, 'x');
    std::string json;
    write_document(json, test::document_of({largest_text}));
    largest_text.resize(largest_text.size() - (json.size() - sharing::kMaxSharedDocumentBytes));
    auto saved = ask(lee, save_of(plan, test::document_of({largest_text})));
    EXPECT_TRUE(saved.has_value()) << error_text(saved);
}

TEST_F(HostHandler, ASummaryListsEveryTagOfTheNoteWithItsCount) {
    LanguageOverrideScope english(Language::English);
    const Member lee = member("lee");
    const std::string long_tag = "#" + std::string(100, 'a');
    const std::string longer_tag = "#" + std::string(1'000, 'b');
    // The long tag stands in both blocks, the longer one only in the first. Distinct tags are
    // therefore 1 + 1 + 1,000 = 1,002, with a count of 2 for the long tag.
    const Document document = test::document_of({long_tag + " " + longer_tag + " " + many_tags(1'000), long_tag});
    const Uuid tagged = add_note("tagged.md", document);
    auto listed = ask(lee, request::List{});
    ASSERT_TRUE(listed.has_value()) << error_text(listed);
    // Points into the reply held by listed, so it is valid only while that is in scope.
    const Summary* summary = nullptr;
    for (const Summary& s : std::get<reply::Directory>(*listed).directory.notes) {
        if (s.id == tagged) summary = &s;
    }
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->tags, document_tags(document.blocks));
    EXPECT_EQ(summary->tags.size(), 1'002u);
    // Tags are kept without their #, hence the substr.
    EXPECT_EQ(summary->tags.at(long_tag.substr(1)), 2u);
    EXPECT_EQ(summary->tags.at(longer_tag.substr(1)), 1u);
    // The tags are sorted, and t00999 comes after the tags made of a and b. Finding it at the end
    // shows that the list was not cut off.
    EXPECT_EQ(std::prev(summary->tags.end())->first, "t00999");
}

TEST_F(HostHandler, ANotesTagsAreScannedOnceAfterEachChangeNotForEveryListing) {
    LanguageOverrideScope english(Language::English);
    const Member lee = member("lee");
    const Member kim = member("kim", kReadOnly);
    const Uuid tagged = add_note("tagged.md", test::document_of({many_tags(10'000)}));
    const Uuid plain = add_note("plain.md", test::document_of({"#one"}));
    // Makes one List request and picks out the tags of one note. A note that is not in the listing
    // gives an empty map, which the end of the test uses to see that the deleted note is gone.
    auto tags_of = [&](const Member& who, const Uuid& id) {
        auto listed = ask(who, request::List{});
        EXPECT_TRUE(listed.has_value()) << error_text(listed);
        std::map<std::string, std::uint64_t> tags;
        if (!listed) return tags;
        for (const Summary& s : std::get<reply::Directory>(*listed).directory.notes) {
            if (s.id == id) tags = s.tags;
        }
        return tags;
    };
    // The first listing scans every note (the fixture's two and these two);
    // every guest's listing after it finds their tags kept.
    const std::size_t notes = store->notes().size();
    // The scan counts below are built on this number, so a change to the fixture's notes shows up
    // here first.
    ASSERT_EQ(notes, 4u);
    // Different members and a repeated one: the tags are kept per note, not per member, so none of
    // these listings after the first adds a scan.
    for (const Member& who : {lee, kim, lee}) {
        const auto tags = tags_of(who, tagged);
        ASSERT_EQ(tags.size(), 10'000u);
        EXPECT_EQ(tags.begin()->first, "t00000");
        // 4 after the first listing and still 4 after the third. Scanning for each listing would
        // give 8 and then 12.
        EXPECT_EQ(summary_tags.scans(), notes) << "a listing scanned a note that had not changed";
    }
    // A change of the note is scanned once, and listed as it is now.
    ASSERT_TRUE(save_note_document(*store, tagged, test::document_of({many_tags(10'000, 1)})).has_value());
    for (const Member& who : {kim, lee}) {
        const auto tags = tags_of(who, tagged);
        ASSERT_FALSE(tags.empty());
        EXPECT_EQ(tags.begin()->first, "t00001");
        // One more scan for the one changed note, making 5. The other three are not scanned again,
        // and the second member's listing adds nothing.
        EXPECT_EQ(summary_tags.scans(), notes + 1);
    }
    EXPECT_EQ(tags_of(lee, plain), (std::map<std::string, std::uint64_t>{{"one", 1}}));
    // A note that is gone is not kept.
    ASSERT_TRUE(delete_note(*store, tagged).has_value());
    EXPECT_TRUE(tags_of(lee, tagged).empty());
    // Checked after a listing has run without the note. Three entries are left, so tags of deleted
    // notes do not pile up.
    EXPECT_EQ(summary_tags.kept(), notes - 1);
}

TEST_F(HostHandler, AHundredPendingMembersAreTheMostThatWait) {
    LanguageOverrideScope english(Language::English);
    // Fills the waiting list directly through registration. Each round uses a new fingerprint,
    // because a known device would not add a member.
    for (std::size_t i = 0; i < sharing::kMaxPendingMembers; ++i) {
        ASSERT_TRUE(sharing::register_device(*collaboration, test::new_fingerprint()).has_value());
    }
    // Counts the members afresh on each call, so the same expression can be used before and after
    // a request.
    auto members = [&] { return sharing::list_members(*collaboration)->size(); };
    const std::size_t before = members();
    bool changed = false;
    auto refused = sharing::answer_guest_request(context(), test::new_fingerprint(), Language::English,
                                                 Request{request::Membership{}}, changed);
    EXPECT_EQ(error_text(refused), "Too many devices are waiting for approval. Try again later.");
    // The refusal happens while registering, so no member is added and the flag stays false,
    // unlike the registration of a device that gets in.
    EXPECT_FALSE(changed);
    EXPECT_EQ(members(), before);
    // Known devices are still answered, and once the host blocks one of the
    // waiting members a new device gets in.
    auto pending = sharing::list_members(*collaboration);
    ASSERT_TRUE(pending.has_value());
    const Member& first = pending->front();
    // The rest of the test frees one waiting place, which works only if this member is one of
    // those waiting.
    ASSERT_EQ(first.status, MemberStatus::Pending);
    // Only the status differs from what is stored; name, handle and permissions are passed back as
    // they are. A banned member no longer counts as waiting.
    ASSERT_TRUE(sharing::update_member(*collaboration, first.id, first.display_name, first.handle,
                                       MemberStatus::Banned, first.permissions)
                    .has_value());
    auto joined = sharing::answer_guest_request(context(), test::new_fingerprint(), Language::Korean,
                                                Request{request::Membership{}}, changed);
    EXPECT_TRUE(joined.has_value()) << error_text(joined);
    // The device that just joined took the freed place, so the list is full again and the next one
    // is refused, this time in the guest's language.
    auto korean = sharing::answer_guest_request(context(), test::new_fingerprint(), Language::Korean,
                                                Request{request::Membership{}}, changed);
    EXPECT_EQ(error_text(korean),
              translate_in(Language::Korean, "collaboration.too_many_devices_are_waiting_for_approval_try"));
}

// Every number a request carries, at and far past what the host holds: the
// guest is told in its own language, in the host's own words, and no text
// of the program's insides (a conversion's, a database's) reaches it.
TEST_F(HostHandler, AnOutOfRangeNumberOfAnyRequestGetsTheHostsOwnText) {
    const Member lee = member("lee");
    // Values chosen for what a careless conversion would make of them. Cut to 32 bits, 2^32
    // becomes 0 and 2^32 + 1 becomes 1, both of which are real lines of the note. Read as signed,
    // 2^63 is negative and the largest value is -1.
    constexpr std::uint64_t k2to32 = 1ull << 32;
    constexpr std::uint64_t k2to63 = 1ull << 63;
    constexpr std::uint64_t kMax = ~0ull;
    struct Case {
        std::string name;
        // A function and not a finished request, so each language gets a request built anew from
        // the state of the note at that time.
        std::function<Request()> request;
        const char* key;
    };
    std::vector<Case> cases;
    auto on_line = [&](std::optional<std::uint64_t> block, std::optional<std::uint64_t> line) {
        // Block and line are captured by value, because the function is kept in the table and runs
        // long after on_line has returned.
        return [this, block, line] {
            request::AddComment add = comment_on(plan, "Here");
            add.block_index = block;
            add.line_index = line;
            return Request{add};
        };
    };
    for (const std::uint64_t line : {std::uint64_t{2}, k2to32 - 1, k2to32, k2to32 + 1, k2to63, kMax}) {
        cases.push_back({"line " + std::to_string(line) + " of a paragraph of two", on_line(0, line),
                         "collaboration.could_not_find_this_line_in_the_note"});
        cases.push_back({"line " + std::to_string(line) + " with no paragraph", on_line(std::nullopt, line),
                         "collaboration.could_not_find_this_line_in_the_note"});
    }
    // Blocks 0 and 1 exist, so 2 is the first that does not. When a line is given too, the text
    // speaks of the line, even though the paragraph is what is missing.
    for (const std::uint64_t block : {std::uint64_t{2}, k2to32, k2to63, kMax}) {
        cases.push_back({"paragraph " + std::to_string(block), on_line(block, std::nullopt),
                         "collaboration.could_not_find_this_paragraph_in_the_note"});
        cases.push_back({"line 0 of paragraph " + std::to_string(block), on_line(block, 0),
                         "collaboration.could_not_find_this_line_in_the_note"});
    }
    // The text "short" is 5 bytes, so each of these spans starts past its end. Every span is one
    // byte long, and the last one ends at the largest value a 64-bit number can hold, so the end
    // does not wrap around to 0.
    for (const std::uint64_t at : {std::uint64_t{12}, k2to32, k2to63, kMax - 1}) {
        cases.push_back({"a colour span from " + std::to_string(at),
                         [this, at] {
                             Document document = test::document_of({"short"});
                             document.blocks[0].as_text()->colors = {
                                 {{at, at == kMax - 1 ? kMax : at + 1}, TextColors{PaletteColor::Red, std::nullopt}}};
                             return Request{save_of(plan, document)};
                         },
                         "sharing.could_not_save_the_shared_note"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Language language : {Language::English, Language::Korean}) {
            // Lasts for one round, so each language is set and put back before the next begins.
            LanguageOverrideScope in(language);
            const std::string text = error_text(ask(lee, c.request()));
            EXPECT_EQ(text, translate_in(language, c.key));
            EXPECT_EQ(text.find("range"), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace dovu
