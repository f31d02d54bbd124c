/*
 * Checks the guest-side request functions by handing each one a GuestTransport, a callable that
 * takes a Request and gives back a Result<Reply>. Some tests use transport(), which passes the
 * request straight to the host's handler working on the fixture's store, so one call runs both
 * sides. Others use a small lambda with a fixed reply or failure to force a single path. The
 * exchange counter shows how many requests one call sent, which is how the tests tell a fetched
 * image from one already on disk. The guest's images have a folder of their own, apart from the
 * host's attachments folder, so a file found there was either fetched or written by the test.
 */
#include <gtest/gtest.h>

#include "document/document_json.hpp"
#include "i18n/i18n.hpp"
#include "records/base64.hpp"
#include "sharing/guest_requests.hpp"
#include "sharing/host_support.hpp"

namespace dovu {
namespace {

namespace fs = std::filesystem;
using test::kAllPermissions;

// The guest's requests answered by the host's handler in memory, the way the
// pump answers them: the outermost message of a failure is what comes back.
class GuestRequests : public test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        // A fatal assertion inside HostFixture::SetUp returns from that function alone, so without
        // this check the lines below would go on with a half-built host.
        if (HasFatalFailure()) return;
        guest = member("guest");
        kim = member("kim");
        // This is the one note the host shares at the start. The counts below build on it: one
        // note in the first listing, two once a test adds another.
        plan = add_note("plan.md", test::document_of({"Plan"}));
    }

    // Builds a transport that speaks for one member. The fingerprint is looked up now and copied
    // into the lambda, so the member must already be known to the fixture; at() throws otherwise.
    // The lambda also holds this, so it must not outlive the fixture.
    sharing::GuestTransport transport(const Member& who, Language language = Language::English) {
        return [this, fingerprint = fingerprints.at(who.id), language](Request request) -> Result<Reply> {
            // Counted before the handler runs, so a request the host refuses counts as an exchange
            // too.
            ++exchanges;
            // The handler needs somewhere to report whether shared data changed. These tests look
            // at the guest's side, so the value is dropped here.
            bool changed = false;
            auto reply = sharing::answer_guest_request(context(), fingerprint, language, std::move(request), changed);
            if (!reply) return fail(reply.error().message());
            return reply;
        };
    }

    // Writes an image file into the host's attachments folder under a fresh id. The image belongs
    // to no note yet: the caller has to put the returned Attachment into a document before a guest
    // can ask for it.
    Attachment host_image(const std::string& name) {
        Attachment image;
        image.id = platform::new_uuid_v4();
        image.name = name;
        fs::create_directories(store->attachments_dir());
        test::write_all(attachment_path(image, store->attachments_dir()), test::tiny_png());
        return image;
    }

    Member guest, kim;
    Uuid plan;
    // Runs on through a whole test unless the test sets it back to 0, so an expected value may
    // include earlier calls.
    int exchanges = 0;
    // Just a path, built from the base class's folder, which is constructed before this member.
    // Nothing creates the folder here, so a test that writes a file into it by hand makes it
    // first.
    fs::path guest_attachments = dir.path() / "guest" / "attachments";
};

// Each request function accepts one kind of reply and turns another kind into a failure with its
// own text. One wrong reply serves nearly the whole table.
TEST_F(GuestRequests, AReplyOfAnotherKindIsTheCallsOwnFailure) {
    LanguageOverrideScope english(Language::English);
    // A list of comments is the wrong kind for all the calls but request_comments, which would
    // accept it. That row ignores its argument and uses answers_comment instead, where a single
    // comment is the wrong kind.
    const Reply wrong = reply::Comments{{Comment{}}};
    const sharing::GuestTransport answers_wrong = [&](Request) -> Result<Reply> { return wrong; };
    const Reply comment_reply = reply::Comment{};
    const sharing::GuestTransport answers_comment = [&](Request) -> Result<Reply> { return comment_reply; };
    const fs::path folder = guest_attachments;
    struct Case {
        const char* expected;
        std::function<Status(const sharing::GuestTransport&)> call;
    };
    // The calls return results of different types. This drops the value and keeps the error, so
    // that they fit one table of Status functions; the calls passed without it return a Status
    // already.
    auto status_of = [](const auto& result) -> Status {
        if (result) return {};
        return fail(result.error());
    };
    const Case cases[] = {
        {"Could not read the shared notes list.", [&](auto& t) { return status_of(sharing::request_list(t)); }},
        {"Could not search shared notes.", [&](auto& t) { return status_of(sharing::request_search(t, "x")); }},
        {"Could not open the shared note.",
         [&](auto& t) { return status_of(sharing::request_note(t, request::Open{{"a.md"}}, folder)); }},
        {"Could not open the shared note.",
         [&](auto& t) { return status_of(sharing::request_open_existing(t, plan, folder)); }},
        {"Could not sync the shared notes.",
         [&](auto& t) { return status_of(sharing::request_synchronize(t, std::nullopt, folder)); }},
        {"Could not save the shared note.",
         [&](auto& t) { return status_of(sharing::request_save(t, SharedNote{}, Document{}, true, folder)); }},
        {"Could not delete the shared note.", [&](auto& t) { return sharing::request_delete(t, plan); }},
        {"Could not read comments on the shared note.",
         [&](auto&) { return status_of(sharing::request_comments(answers_comment, plan)); }},
        {"Could not change the comment resolution status.",
         [&](auto& t) { return sharing::request_resolve_comment(t, plan, plan, true); }},
        {"Could not read the notifications.", [&](auto& t) { return status_of(sharing::request_notifications(t)); }},
        {"Could not load shared activity.", [&](auto& t) { return status_of(sharing::request_activity_inbox(t)); }},
        {"Could not change the notification's read status.",
         [&](auto& t) { return sharing::request_mark_notification_read(t, plan); }},
        {"Could not save member settings.",
         [&](auto& t) { return status_of(sharing::request_set_profile(t, "Name", "name")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        auto result = c.call(answers_wrong);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), c.expected);
        EXPECT_TRUE(result.error().causes().empty()) << "nothing of the reply is appended";
    }
    // Adding a comment is checked both ways: a single Comment is the right kind and is accepted,
    // while the list of comments, close as it is, is refused.
    auto comment = sharing::request_add_comment(answers_comment, plan, 0, std::nullopt, std::nullopt, "hi", std::nullopt);
    EXPECT_TRUE(comment.has_value());
    auto refused = sharing::request_add_comment(answers_wrong, plan, 0, std::nullopt, std::nullopt, "hi", std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "Could not add the comment.");

    // A failure of the exchange passes through as it is.
    const sharing::GuestTransport refuses = [](Request) -> Result<Reply> {
        return fail("Waiting for the host to approve access.");
    };
    auto listed = sharing::request_list(refuses);
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().message(), "Waiting for the host to approve access.");
}

TEST_F(GuestRequests, ListSearchAndProfileAgainstTheHost) {
    LanguageOverrideScope english(Language::English);
    auto send = transport(guest);
    auto listed = sharing::request_list(send);
    ASSERT_TRUE(listed.has_value()) << listed.error().one_line();
    EXPECT_EQ(listed->alias, "Team");
    ASSERT_EQ(listed->notes.size(), 1u);
    // The note says "Plan" and the query is in capitals, so this match depends on the search
    // ignoring case.
    auto found = sharing::request_search(send, "PLAN");
    ASSERT_TRUE(found.has_value()) << found.error().one_line();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].id, plan);
    // Finding nothing is a success with an empty list, not a failure.
    auto none = sharing::request_search(send, "absent");
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    // The handle is normalized on the host: "@Person" loses its leading @ and is lower-cased to
    // "person". The display name is kept as typed.
    auto profile = sharing::request_set_profile(send, "Guest Person", "@Person");
    ASSERT_TRUE(profile.has_value()) << profile.error().one_line();
    EXPECT_EQ(profile->display_name, "Guest Person");
    EXPECT_EQ(profile->handle, "person");
    // Kim was registered in SetUp, so this handle is taken by another member.
    auto clash = sharing::request_set_profile(send, "Other", "kim");
    ASSERT_FALSE(clash.has_value());
    EXPECT_EQ(clash.error().message(), "This handle is already in use.");
}

TEST_F(GuestRequests, OpeningFetchesOnlyTheMissingImages) {
    LanguageOverrideScope english(Language::English);
    const Attachment first = host_image("one.png");
    const Attachment second = host_image("two.png");
    // Two images with a text block between them, so the fetch has to look through all the blocks
    // and not stop at the first image or the first text.
    const Uuid pictured = add_note("pictures/pictured.md", Document{{Block(first), test::text_block("between"), Block(second)}});
    auto send = transport(guest);

    auto opened = sharing::request_open_existing(send, pictured, guest_attachments);
    ASSERT_TRUE(opened.has_value()) << opened.error().one_line();
    EXPECT_EQ(opened->first, (sharing::RelativePath{"pictures", "pictured.md"}));
    EXPECT_EQ(opened->second.document, note(pictured).document);
    EXPECT_EQ(exchanges, 3) << "the note and its two images";
    for (const Attachment& image : {first, second}) {
        EXPECT_EQ(test::read_all(attachment_path(image, guest_attachments)), test::tiny_png());
    }

    // Set back so that the next count covers one call. The image files from the first open stay on
    // disk, which leaves the note itself as the single exchange.
    exchanges = 0;
    auto again = sharing::request_note(send, request::Open{{"pictures", "pictured.md"}}, guest_attachments);
    ASSERT_TRUE(again.has_value()) << again.error().one_line();
    EXPECT_EQ(exchanges, 1) << "images present as files are not fetched again";

    // A folder where an image file belongs: fetched, then the move fails.
    fs::remove(attachment_path(first, guest_attachments));
    // A folder at the image's path is not an image file, so the image counts as missing and is
    // requested. The count of 2 is the note and this image; the second image is still on disk from
    // the first open.
    fs::create_directories(attachment_path(first, guest_attachments));
    exchanges = 0;
    auto blocked = sharing::request_open_existing(send, pictured, guest_attachments);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(exchanges, 2);

    // The host no longer has the file: the host's text, and the images
    // before it stay.
    fs::remove(attachment_path(first, guest_attachments));
    fs::remove(attachment_path(second, guest_attachments));
    // The host's note still lists both images, but the file of the second is gone. The first is
    // fetched and written before the second fails, so a failed open can leave some images behind
    // for the next try.
    fs::remove(attachment_path(second, store->attachments_dir()));
    auto missing = sharing::request_open_existing(send, pictured, guest_attachments);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "Could not read the attached image.");
    EXPECT_TRUE(fs::is_regular_file(attachment_path(first, guest_attachments)));
}

TEST_F(GuestRequests, ANoteWithoutALinkedPathFailsAfterItsImages) {
    LanguageOverrideScope english(Language::English);
    SharedNote pathless;
    // Only the id is set, so the note has no paths and no image blocks. The result of
    // request_open_existing pairs a path with the note, and with no path to give it must fail even
    // though the reply is of the right kind.
    pathless.summary.id = plan;
    const Reply answer = reply::Note{pathless};
    const sharing::GuestTransport send = [&](Request) -> Result<Reply> { return answer; };
    auto opened = sharing::request_open_existing(send, plan, guest_attachments);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), "The shared note has no linked path.");
}

TEST_F(GuestRequests, SynchronizeFetchesTheImagesOfAChangedNoteOnly) {
    LanguageOverrideScope english(Language::English);
    const Attachment image = host_image("one.png");
    const Uuid pictured = add_note("pictured.md", Document{{Block(image)}});
    auto send = transport(guest);
    // The guest names the version it holds by this revision, which is worked out from the
    // document. The host compares it with its own to decide whether to send the note.
    const std::string current = document_revision(note(pictured).document);

    // The revisions agree, so the answer carries the directory without the note. The image is
    // missing on the guest's side, yet it is not fetched, because no note came back to look
    // through.
    auto same = sharing::request_synchronize(send, std::pair{pictured, current}, guest_attachments);
    ASSERT_TRUE(same.has_value()) << same.error().one_line();
    EXPECT_FALSE(same->note.has_value());
    EXPECT_EQ(same->directory.notes.size(), 2u);
    EXPECT_EQ(exchanges, 1);
    EXPECT_FALSE(fs::exists(attachment_path(image, guest_attachments)));

    // A revision that differs brings the note along. The counter was not set back: 1 exchange from
    // the call before, then the snapshot and one image make 3.
    auto changed = sharing::request_synchronize(send, std::pair{pictured, std::string("old")}, guest_attachments);
    ASSERT_TRUE(changed.has_value()) << changed.error().one_line();
    ASSERT_TRUE(changed->note.has_value());
    EXPECT_EQ(changed->note->revision, current);
    EXPECT_EQ(exchanges, 3);
    EXPECT_TRUE(fs::is_regular_file(attachment_path(image, guest_attachments)));
}

TEST_F(GuestRequests, SavingUploadsNewImagesAndTellsStaleFromSaved) {
    LanguageOverrideScope english(Language::English);
    auto send = transport(guest);
    // The note as the guest first received it. Its revision is what the saves below are measured
    // against, so it is kept unchanged while the host's copy moves on.
    auto base = sharing::request_note(send, request::OpenExisting{plan}, guest_attachments);
    ASSERT_TRUE(base.has_value()) << base.error().one_line();

    Attachment added;
    added.id = platform::new_uuid_v4();
    added.name = "new.png";
    fs::create_directories(guest_attachments);
    // A new image has to be a file in the guest's folder before the save, since the upload is read
    // from there.
    test::write_all(attachment_path(added, guest_attachments), test::tiny_png());
    Document edited = base->document;
    edited.blocks.push_back(added);
    // The image block is in the edited document but not in the base, so its file travels with the
    // save. Afterwards the host has the same bytes under the same id.
    auto saved = sharing::request_save(send, *base, edited, false, guest_attachments);
    ASSERT_TRUE(saved.has_value()) << saved.error().one_line();
    ASSERT_TRUE(std::holds_alternative<reply::Saved>(*saved));
    EXPECT_EQ(std::get<reply::Saved>(*saved).revision, document_revision(edited));
    EXPECT_EQ(note(plan).document, edited);
    EXPECT_EQ(test::read_all(attachment_path(added, store->attachments_dir())), test::tiny_png());

    // Kim still holds the first version.
    auto kim_send = transport(kim);
    Document kims = base->document;
    kims.blocks.push_back(test::text_block("Kim's line"));
    // Both of Kim's saves start from the old revision and differ in the flag alone. With true,
    // staleness is an ordinary reply the caller can act on; with false it is a refusal with a
    // text.
    auto stale = sharing::request_save(kim_send, *base, kims, true, guest_attachments);
    ASSERT_TRUE(stale.has_value()) << stale.error().one_line();
    EXPECT_TRUE(std::holds_alternative<reply::Stale>(*stale));
    auto refused = sharing::request_save(kim_send, *base, kims, false, guest_attachments);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "The host has updated this note. Reload it before applying your changes.");

    // An image file the guest no longer has ends the save before anything is sent.
    Attachment lost = added;
    // The fresh id gives the image a path where no file was written.
    lost.id = platform::new_uuid_v4();
    Document with_lost = edited;
    with_lost.blocks.push_back(lost);
    exchanges = 0;
    // The base is rebuilt to match what the host stores now. The save is then not stale, and the
    // image from the earlier save is in the base already, which leaves the lost image as the sole
    // cause of the failure.
    SharedNote current = *base;
    current.document = edited;
    current.revision = document_revision(edited);
    auto unread = sharing::request_save(send, current, with_lost, false, guest_attachments);
    ASSERT_FALSE(unread.has_value());
    EXPECT_EQ(unread.error().message(), "Could not read the attached image.");
    EXPECT_EQ(exchanges, 0);
}

TEST_F(GuestRequests, CommentsMentionsAndTheInbox) {
    LanguageOverrideScope english(Language::English);
    auto send = transport(guest);
    auto kim_send = transport(kim);
    auto posted = sharing::request_add_comment(send, plan, 0, 0, std::nullopt, "Ping @kim",
                                               document_revision(note(plan).document));
    ASSERT_TRUE(posted.has_value()) << posted.error().one_line();
    EXPECT_EQ(posted->author_id, guest.id);
    auto listed = sharing::request_comments(kim_send, plan);
    ASSERT_TRUE(listed.has_value()) << listed.error().one_line();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].body, "Ping @kim");

    auto notified = sharing::request_notifications(kim_send);
    ASSERT_TRUE(notified.has_value()) << notified.error().one_line();
    ASSERT_EQ(notified->size(), 1u);
    EXPECT_EQ((*notified)[0].comment_id, posted->id);
    auto inbox = sharing::request_activity_inbox(kim_send);
    ASSERT_TRUE(inbox.has_value()) << inbox.error().one_line();
    ASSERT_FALSE(inbox->entries.empty());
    EXPECT_EQ(inbox->entries[0].comment_id, posted->id);
    // The handles cover the host and both members, the asking member included, in alphabetical
    // order.
    EXPECT_EQ(inbox->handles, (std::vector<std::string>{"guest", "host", "kim"}));
    // The notification has an id of its own, which is what is marked here, not the id of the
    // comment it points to.
    ASSERT_TRUE(sharing::request_mark_notification_read(kim_send, (*notified)[0].id).has_value());
    EXPECT_TRUE((*sharing::request_notifications(kim_send))[0].read);

    ASSERT_TRUE(sharing::request_resolve_comment(send, plan, posted->id, true).has_value());
    // The guest wrote the comment and could resolve it. Kim is neither its author nor the host, so
    // Kim cannot reopen it.
    auto not_author = sharing::request_resolve_comment(kim_send, plan, posted->id, false);
    ASSERT_FALSE(not_author.has_value());
    EXPECT_EQ(not_author.error().message(), "The thread author or host can change its resolution status.");

    ASSERT_TRUE(sharing::request_delete(send, plan).has_value());
    EXPECT_EQ(note_by_id(*store, plan), nullptr);
}

TEST_F(GuestRequests, AKoreanGuestReadsTheHostsRefusalsInKorean) {
    // The program's own language is English here while the transport names Korean for the guest. A
    // refusal in Korean therefore shows that the handler used the guest's language.
    LanguageOverrideScope host(Language::English);
    const Member pending = member("waiting", kAllPermissions, MemberStatus::Pending);
    auto listed = sharing::request_list(transport(pending, Language::Korean));
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().message(), translate_in(Language::Korean, "sharing.waiting_for_the_host_to_approve_access"));
    // Its own failures are in its own interface language.
    const Reply wrong = reply::Done{};
    // Nested inside the English override, which stays in place underneath until the end of the
    // test. From here on, texts made by the guest's own code come out in Korean.
    LanguageOverrideScope korean(Language::Korean);
    auto own = sharing::request_list([&](Request) -> Result<Reply> { return wrong; });
    ASSERT_FALSE(own.has_value());
    EXPECT_EQ(own.error().message(), translate_in(Language::Korean, "sharing.could_not_read_the_shared_notes_list"));
}

}  // namespace
}  // namespace dovu
