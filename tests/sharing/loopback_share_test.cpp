// Two instances in one process over 127.0.0.1: a real host with its request
// handler, and guests of their own data folders speaking to it through the
// guest exchange; the test thread is the host's UI thread running the pump.

#include <gtest/gtest.h>

#include "document/document.hpp"
#include "platform/random.hpp"
#include "records/base64.hpp"
#include "sharing/collaboration/inbox.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/collaboration_support.hpp"
#include "sharing/host_support.hpp"
#include "sharing/hosting_support.hpp"
#include "sharing/shared_folder.hpp"

namespace dovu {
namespace {

using test::HostHarness;

using test::tiny_png;

Document paragraphs(std::initializer_list<std::string> texts) { return test::document_of(texts); }

class LoopbackShare : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h.session);
        // A note of the host inside the shared folder.
        const auto path = h.shared_folder / "plan.md";
        test::write_all(path, "x");
        auto created = create_note_for_path(*h.store, path.string());
        ASSERT_TRUE(created.has_value()) << created.error().one_line();
        plan = created->id;
        ASSERT_TRUE(save_note_document(*h.store, plan, paragraphs({"Plan", "first line"})).has_value());
    }

    Result<Reply> ask(const sharing::GuestConnection& guest, Request request) {
        return h.send(guest, std::move(request), sharing::host_request_answer());
    }
    Result<Reply> ask(Request request) { return ask(*h.guest, std::move(request)); }

    Member host_member(const Uuid& id) { return *sharing::get_member(h.session->collaboration(), id); }
    void approve(const Uuid& id, const std::string& handle) {
        ASSERT_TRUE(sharing::update_member(h.session->collaboration(), id, handle, handle, MemberStatus::Approved,
                                           permissions_from_bits(15))
                        .has_value());
    }
    std::vector<Notification> activities(const Uuid& member) {
        auto listed = sharing::list_activities(h.session->collaboration(), h.store->notes(), h.shared_folder, member);
        EXPECT_TRUE(listed.has_value()) << listed.error().one_line();
        return listed ? *listed : std::vector<Notification>{};
    }

    HostHarness h;
    Uuid plan;
};

std::string error_of(const Result<Reply>& result) {
    return result ? "<reply " + std::to_string(result->index()) + ">" : result.error().one_line();
}

TEST_F(LoopbackShare, AGuestJoinsIsApprovedAndWorksOnTheSharedNotes) {
    LanguageOverrideScope english(Language::English);

    // The first request registers a pending member with a join request.
    auto joined = h.with_pump([&] { return sharing::fetch_membership(*h.guest, h.guest_options); },
                              sharing::host_request_answer());
    ASSERT_TRUE(joined.has_value()) << joined.error().one_line();
    ASSERT_TRUE(joined->has_value());
    const Member me = **joined;
    EXPECT_EQ(me.status, MemberStatus::Pending);
    ASSERT_EQ(me.devices.size(), 1u);
    EXPECT_EQ(me.devices[0].fingerprint, h.guest->device->fingerprint());
    EXPECT_TRUE(h.changed);
    auto host_feed = activities(sharing::kHostMemberId);
    ASSERT_EQ(host_feed.size(), 1u);
    ASSERT_TRUE(host_feed[0].message.has_value());
    EXPECT_EQ(host_feed[0].message->kind, ActivityMessage::Kind::JoinRequest);

    // Nothing but the membership until the host approves.
    EXPECT_EQ(error_of(ask(Request{request::List{}})), "Waiting for the host to approve access.");
    approve(me.id, "lee");
    auto listed = ask(Request{request::List{}});
    ASSERT_TRUE(listed.has_value()) << error_of(listed);
    const Directory& directory = std::get<reply::Directory>(*listed).directory;
    EXPECT_EQ(directory.alias, "Team notes");
    ASSERT_EQ(directory.notes.size(), 1u);
    EXPECT_EQ(directory.notes[0].id, plan);

    // Open by path returns the note.
    auto opened = ask(Request{request::Open{{"plan.md"}}});
    ASSERT_TRUE(opened.has_value()) << error_of(opened);
    const SharedNote base = std::get<reply::Note>(*opened).note;
    EXPECT_EQ(base.summary.id, plan);
    EXPECT_EQ(base.document, paragraphs({"Plan", "first line"}));

    // Save against the base revision is stored; a second save against the
    // same, now old, revision is stale.
    request::Save save{true, plan, base.revision, paragraphs({"Plan", "edited by lee"}), {}};
    auto saved = ask(Request{save});
    ASSERT_TRUE(saved.has_value()) << error_of(saved);
    const std::string revision = std::get<reply::Saved>(*saved).revision;
    EXPECT_NE(revision, base.revision);
    EXPECT_EQ(note_by_id(*h.store, plan)->document, save.document);
    h.changed = false;
    request::Save late{true, plan, base.revision, paragraphs({"Plan", "someone else"}), {}};
    auto stale = ask(Request{late});
    ASSERT_TRUE(stale.has_value()) << error_of(stale);
    EXPECT_TRUE(std::holds_alternative<reply::Stale>(*stale));
    EXPECT_FALSE(h.changed);
    late.distinguish_stale = false;
    EXPECT_EQ(error_of(ask(Request{late})),
              "The host has updated this note. Reload it before applying your changes.");

    // An image goes up with a save and comes back by its attachment.
    Attachment image;
    image.id = platform::new_uuid_v4();
    image.name = "sketch.png";
    Document pictured = paragraphs({"Plan", "edited by lee"});
    pictured.blocks.emplace_back(image);
    const std::string data = encode_base64(tiny_png());
    auto uploaded = ask(Request{request::Save{false, plan, revision, pictured, {ImageUpload{image.id, data}}}});
    ASSERT_TRUE(uploaded.has_value()) << error_of(uploaded);
    EXPECT_EQ(test::read_all(attachment_path(image, h.store->attachments_dir())), tiny_png());
    auto fetched = ask(Request{request::Image{plan, image}});
    ASSERT_TRUE(fetched.has_value()) << error_of(fetched);
    EXPECT_EQ(std::get<reply::Image>(*fetched).data, data);

    // A comment that mentions another member notifies them and shows in
    // their activity.
    auto kim = sharing::register_device(h.session->collaboration(), std::string(64, 'b'));
    ASSERT_TRUE(kim.has_value());
    approve(kim->member.id, "kim");
    h.changed = false;
    request::AddComment comment;
    comment.note_id = plan;
    comment.block_index = 1;
    comment.body = "Look @kim";
    auto commented = ask(Request{comment});
    ASSERT_TRUE(commented.has_value()) << error_of(commented);
    const Comment posted = std::get<reply::Comment>(*commented).comment;
    EXPECT_EQ(posted.body, "Look @kim");
    EXPECT_TRUE(h.changed);
    auto notified = sharing::list_notifications(h.session->collaboration(), h.store->notes(), h.shared_folder,
                                                kim->member.id);
    ASSERT_TRUE(notified.has_value()) << notified.error().one_line();
    ASSERT_EQ(notified->size(), 1u);
    EXPECT_EQ((*notified)[0].comment_id, posted.id);
    bool in_feed = false;
    for (const Notification& entry : activities(kim->member.id)) in_feed = in_feed || entry.comment_id == posted.id;
    EXPECT_TRUE(in_feed);
}

TEST_F(LoopbackShare, AKoreanGuestReadsTheHostsRefusalsInKorean) {
    LanguageOverrideScope english(Language::English);  // the host's interface
    auto korean_call = [&](Request request) {
        return h.with_pump([&, request]() mutable {
            LanguageOverrideScope korean(Language::Korean);
            return sharing::send_guest_request(*h.guest, std::move(request), h.guest_options);
        }, sharing::host_request_answer());
    };
    ASSERT_TRUE(korean_call(Request{request::Membership{}}).has_value());
    EXPECT_EQ(error_of(korean_call(Request{request::List{}})),
              translate_in(Language::Korean, "sharing.waiting_for_the_host_to_approve_access"));

    auto member = sharing::register_device(h.session->collaboration(), h.guest->device->fingerprint());
    ASSERT_TRUE(member.has_value());
    ASSERT_TRUE(sharing::update_member(h.session->collaboration(), member->member.id, "lee", "lee",
                                       MemberStatus::Approved, permissions_from_bits(1))
                    .has_value());
    EXPECT_EQ(error_of(korean_call(Request{request::Open{{"..", "outside.md"}}})),
              translate_in(Language::Korean, "sharing.choose_a_path_relative_to_the_shared_folder"));
    EXPECT_EQ(error_of(korean_call(Request{request::Delete{plan}})),
              translate_in(Language::Korean, "sharing.you_do_not_have_permission_to_delete_this"));
    // The host's own language is untouched.
    EXPECT_EQ(language_override(), Language::English);
}

TEST_F(LoopbackShare, ASaveWhoseColourSpansLieOutsideTheTextIsStoredWithinItAndTheHostServesOn) {
    LanguageOverrideScope english(Language::English);
    auto joined = ask(Request{request::Membership{}});
    ASSERT_TRUE(joined.has_value()) << error_of(joined);
    approve(std::get<reply::Membership>(*joined).member.id, "lee");
    auto opened = ask(Request{request::Open{{"plan.md"}}});
    ASSERT_TRUE(opened.has_value()) << error_of(opened);
    const SharedNote base = std::get<reply::Note>(*opened).note;

    Document hostile = paragraphs({"Plan", "abc"});
    hostile.blocks[1].as_text()->colors.push_back(
        ColorSpan{Range{2, 4'000'000'000}, TextColors{PaletteColor::Red, std::nullopt}});
    // The document reader puts the spans back onto the text before the
    // handler sees them: what is stored ends at the text's end.
    auto saved = ask(Request{request::Save{false, plan, base.revision, hostile, {}}});
    ASSERT_TRUE(saved.has_value()) << error_of(saved);
    const std::vector<Block> stored_blocks = note_by_id(*h.store, plan)->document.blocks();
    const TextBlock* stored = stored_blocks[1].as_text();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->text, "abc");
    for (const ColorSpan& span : stored->colors) EXPECT_LE(span.range.end, stored->text.size());

    auto listed = ask(Request{request::List{}});
    EXPECT_TRUE(listed.has_value()) << error_of(listed);
}

TEST_F(LoopbackShare, ImagesAndMentionsTravelThroughTheGuestRequests) {
    LanguageOverrideScope english(Language::English);
    // Two guests, each with its own data folder and device, both approved.
    test::TempDir second_dir;
    auto second = sharing::parse_invitation(second_dir.path(), h.session->invitation_code());
    ASSERT_TRUE(second.has_value()) << second.error().one_line();
    auto lee = sharing::network_transport(h.guest, h.guest_options);
    auto kim = sharing::network_transport(*second, h.guest_options);
    for (const auto& [transport, handle] : {std::pair{&lee, "lee"}, std::pair{&kim, "kim"}}) {
        auto joined = h.with_pump([&] { return (*transport)(Request{request::Membership{}}); },
                                  sharing::host_request_answer());
        ASSERT_TRUE(joined.has_value()) << error_of(joined);
        approve(std::get<reply::Membership>(*joined).member.id, handle);
    }
    const auto lee_attachments = h.guest_dir.path() / "attachments";
    const auto kim_attachments = second_dir.path() / "attachments";
    std::filesystem::create_directories(lee_attachments);
    std::filesystem::create_directories(kim_attachments);

    // Lee adds an image from its own attachments folder and saves.
    auto opened = h.with_pump([&] { return sharing::request_open_existing(lee, plan, lee_attachments); },
                              sharing::host_request_answer());
    ASSERT_TRUE(opened.has_value()) << opened.error().one_line();
    EXPECT_EQ(opened->first, (sharing::RelativePath{"plan.md"}));
    Attachment image;
    image.id = platform::new_uuid_v4();
    image.name = "sketch.png";
    test::write_all(attachment_path(image, lee_attachments), tiny_png());
    Document edited = opened->second.document;
    edited.blocks.emplace_back(image);
    auto saved = h.with_pump([&] { return sharing::request_save(lee, opened->second, edited, true, lee_attachments); },
                             sharing::host_request_answer());
    ASSERT_TRUE(saved.has_value()) << saved.error().one_line();
    ASSERT_TRUE(std::holds_alternative<reply::Saved>(*saved));

    // Kim opens the note and gets the image file.
    auto kim_note = h.with_pump(
        [&] { return sharing::request_note(kim, Request{request::Open{{"plan.md"}}}, kim_attachments); },
        sharing::host_request_answer());
    ASSERT_TRUE(kim_note.has_value()) << kim_note.error().one_line();
    EXPECT_EQ(kim_note->revision, std::get<reply::Saved>(*saved).revision);
    EXPECT_EQ(test::read_all(attachment_path(image, kim_attachments)), tiny_png());

    // Lee mentions Kim; Kim's notifications hold the comment.
    auto comment = h.with_pump([&] {
        return sharing::request_add_comment(lee, plan, 1, std::nullopt, std::nullopt, "Look @kim", std::nullopt);
    }, sharing::host_request_answer());
    ASSERT_TRUE(comment.has_value()) << comment.error().one_line();
    auto notifications = h.with_pump([&] { return sharing::request_notifications(kim); },
                                     sharing::host_request_answer());
    ASSERT_TRUE(notifications.has_value()) << notifications.error().one_line();
    ASSERT_EQ(notifications->size(), 1u);
    EXPECT_EQ((*notifications)[0].comment_id, comment->id);
}

}  // namespace
}  // namespace dovu
