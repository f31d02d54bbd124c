#include <gtest/gtest.h>

#include "records/messages.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/host_support.hpp"
#include "sharing/hosting_support.hpp"
#include "sharing/kept_listing.hpp"
#include "sharing/reply_buffer.hpp"
#include "sharing/synced_listing.hpp"

namespace dovu {
namespace {

namespace fs = std::filesystem;

// The listing's bytes are read by every guest as the Directory record: they
// must be exactly what the codec writes for the listing built the old way.
class KeptListingBytes : public test::HostFixture {
protected:
    std::shared_ptr<const sharing::Listing> build(sharing::KeptListing& kept, std::string_view name) {
        kept.build(*store, folder, name);
        return kept.current();
    }
    std::string expected_bytes(std::string_view name) {
        return write_directory(sharing::build_directory_reply(store->notes(), folder, name, std::nullopt, {}));
    }
};

TEST_F(KeptListingBytes, AreTheDirectoryTheCodecWritesForEveryShareName) {
    const Uuid plan = add_note("plan.md", test::document_of({"Plan #work #home", "more #work"}));
    add_note("docs/deep/notes.md", test::document_of({"Nothing tagged"}));
    const Uuid both = add_note("two.md", test::document_of({"#x"}));
    test::write_all(folder / "docs" / "second.md", "x");
    ASSERT_TRUE(link_path(*store, both, (folder / "docs" / "second.md").string()).has_value());
    ASSERT_TRUE(set_alias_and_icon(*store, plan, std::string("Plan \"A\" \\ 계획"), std::string("📝")).has_value());
    // A note outside the folder is not listed.
    const fs::path outside = dir.path() / "outside.md";
    test::write_all(outside, "x");
    ASSERT_TRUE(create_note_for_path(*store, outside.string()).has_value());

    const std::string names[] = {"Team", "say \"notes\":[] here", "back\\slash", "공유 폴더", "tab\there"};
    for (const std::string& name : names) {
        sharing::KeptListing kept;
        auto listing = build(kept, name);
        ASSERT_TRUE(listing) << name;
        EXPECT_EQ(*listing->bytes, expected_bytes(name)) << name;
        EXPECT_EQ(listing->directory(), sharing::build_directory_reply(store->notes(), folder, name, std::nullopt, {}))
            << name;
    }
}

// The frame around the summaries is found in the writer's own writing, not
// assumed of its form: a writer that puts the notes first, or spaces around
// their brackets, is parted right; one whose form does not part that way (a
// space after each comma between summaries, no notes at all) gives none, and
// the listing is then written whole.
TEST(DirectoryFrame, IsFoundInTheWritersOwnFormOrNotAtAll) {
    auto summary = [](const char* path, std::map<std::string, std::uint64_t> tags) {
        Summary s;
        s.id = platform::new_uuid_v4();
        s.paths = {{"docs", path}};
        s.tags = std::move(tags);
        return s;
    };
    const std::vector<Summary> notes{summary("a.md", {{"x", 1}}), summary("b.md", {}), summary("c.md", {{"y", 2}})};
    auto listing = [&](const std::string& name) {
        Directory d;
        d.alias = name;
        d.notes = notes;
        d.supports_search = d.supports_collaboration = d.supports_activity = d.supports_live_editing = true;
        return d;
    };
    auto joined = [](const Directory& d, const char* comma) {
        std::string out;
        for (const Summary& s : d.notes) out += (out.empty() ? "" : comma) + write_summary(s);
        return out;
    };
    struct Case {
        const char* what;
        sharing::DirectoryWriter write;
        bool parted;
    };
    const Case cases[] = {
        {"the codec", [](const Directory& d) { return write_directory(d); }, true},
        {"the notes first",
         [&](const Directory& d) { return "{\"notes\":[" + joined(d, ",") + "],\"alias\":\"" + d.alias + "\"}"; }, true},
        {"spaces around the brackets",
         [&](const Directory& d) { return "{\"alias\":\"" + d.alias + "\",\"notes\": [ " + joined(d, ",") + " ] }"; },
         true},
        {"a space after each comma",
         [&](const Directory& d) { return "{\"alias\":\"" + d.alias + "\",\"notes\":[" + joined(d, ", ") + "]}"; },
         false},
        {"no notes", [](const Directory& d) { return "{\"alias\":\"" + d.alias + "\"}"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto frame = sharing::directory_frame("Team", c.write);
        ASSERT_EQ(frame.has_value(), c.parted);
        if (!frame) continue;
        const Directory listed = listing("Team");
        EXPECT_EQ(frame->head + joined(listed, ",") + frame->tail, c.write(listed));
    }
    // The codec's own frame, for share names that hold what a frame looks for.
    for (const std::string name : {"say \"notes\":[] here", "{\"id\":\"x\"}", "back\\slash"}) {
        SCOPED_TRACE(name);
        const Directory listed = listing(name);
        const auto frame = sharing::directory_frame(name);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->head + joined(listed, ",") + frame->tail, write_directory(listed));
    }
}

TEST_F(KeptListingBytes, AChangeMakesOnlyTheChangedNoteAgainAndKeepsTheBytesRight) {
    const Uuid plan = add_note("plan.md", test::document_of({"Plan"}));
    const Uuid other = add_note("other.md", test::document_of({"Other"}));
    sharing::KeptListing kept;
    auto first = build(kept, "Team");
    ASSERT_TRUE(first);

    ASSERT_TRUE(save_note_document(*store, plan, test::document_of({"Plan #new"})).has_value());
    kept.observe(*store);
    EXPECT_FALSE(kept.current()) << "a saved note makes the kept listing old";
    auto second = build(kept, "Team");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second->bytes, expected_bytes("Team"));
    EXPECT_NE(second->find(plan), first->find(plan)) << "the saved note is made again";
    EXPECT_EQ(second->find(other), first->find(other)) << "the other note's entry is taken over";

    // A change outside the folder changes nothing listed: the bytes are
    // taken over as they are.
    const fs::path outside = dir.path() / "outside.md";
    test::write_all(outside, "x");
    ASSERT_TRUE(create_note_for_path(*store, outside.string()).has_value());
    auto third = build(kept, "Team");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->bytes, second->bytes);
    EXPECT_EQ(*third->bytes, expected_bytes("Team"));

    // Deleting a listed note lists it no more.
    ASSERT_TRUE(delete_note(*store, other).has_value());
    auto fourth = build(kept, "Team");
    ASSERT_TRUE(fourth);
    EXPECT_EQ(*fourth->bytes, expected_bytes("Team"));
}

// A reply written with the kept listing in three parts is byte for byte the
// reply written whole.
TEST_F(KeptListingBytes, AReplyFrameWithTheListingIsTheWholeReplysFrame) {
    const Uuid plan = add_note("plan.md", test::document_of({"Plan #a"}));
    sharing::KeptListing kept;
    auto listing = build(kept, "Team");
    ASSERT_TRUE(listing);
    const Directory directory = listing->directory();
    auto shared = sharing::ensure_note_in_shared_folder(store->notes(), folder, plan);
    ASSERT_TRUE(shared.has_value());
    const SharedNote note = sharing::make_shared_note(*shared, "rev");

    struct Case {
        const char* what;
        Reply with_listing;  // its directory left empty
        Reply whole;
    };
    const Case cases[] = {
        {"Directory", reply::Directory{}, reply::Directory{directory}},
        {"Snapshot without a note", reply::Snapshot{}, reply::Snapshot{ShareSnapshot{directory, std::nullopt}}},
        {"Snapshot with a note", reply::Snapshot{ShareSnapshot{Directory{}, note}},
         reply::Snapshot{ShareSnapshot{directory, note}}},
    };
    for (const Case& c : cases) {
        auto frame = sharing::reply_frame(sharing::HostReply{c.with_listing, listing->bytes});
        ASSERT_TRUE(frame.has_value()) << c.what << ": " << frame.error().one_line();
        const std::string written = frame->head + *frame->listing + frame->tail;
        std::string expected = sharing::begin_frame();
        write_reply(c.whole, expected);
        ASSERT_TRUE(sharing::seal_frame(expected).has_value());
        EXPECT_EQ(written, expected) << c.what;
    }
    // A plain reply is its own frame.
    auto plain = sharing::reply_frame(sharing::HostReply{Reply{reply::Done{}}});
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE(plain->listing);
    EXPECT_EQ(plain->head.substr(4) + plain->tail, write_reply(Reply{reply::Done{}}));
}

// A real host and a real guest over loopback: the host's builds are
// counted, the guest's reads of the listing through the hook.
class ListingSync : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h.session && h.guest);
        plan = add_note("plan.md", "Plan");
        add_note("docs/other.md", "Other");
        // The guest becomes a member who may read.
        auto joined = h.send(*h.guest, Request{request::Membership{}}, sharing::host_request_answer());
        ASSERT_TRUE(joined.has_value()) << joined.error().one_line();
        const Member& member = std::get<reply::Membership>(*joined).member;
        ASSERT_TRUE(sharing::update_member(h.session->collaboration(), member.id, "guest", "guest",
                                           MemberStatus::Approved, permissions_from_bits(test::kAllPermissions))
                        .has_value());
    }

    Uuid add_note(const std::string& relative, const std::string& text) {
        const fs::path path = h.shared_folder / relative;
        fs::create_directories(path.parent_path());
        test::write_all(path, "x");
        auto created = create_note_for_path(*h.store, path.string());
        EXPECT_TRUE(created.has_value());
        EXPECT_TRUE(save_note_document(*h.store, created->id, test::document_of({text})).has_value());
        return created->id;
    }

    Result<sharing::SyncedSnapshot> sync(const std::optional<sharing::ListingHash>& held,
                                         sharing::ReplyBuffer* room = nullptr) {
        return h.with_pump(
            [&] {
                return sharing::request_synchronize(sharing::network_raw_transport(h.guest, h.guest_options),
                                                    std::nullopt, h.guest_dir.path() / "images", held,
                                                    [this] { ++listing_reads; }, room);
            },
            sharing::host_request_answer());
    }

    Directory hosts_listing() const {
        return sharing::build_directory_reply(h.store->notes(), h.shared_folder, "Team notes", std::nullopt, {});
    }

    test::HostHarness h;
    Uuid plan;
    int listing_reads = 0;
};

TEST_F(ListingSync, AnUnchangedShareIsNotListedAgainAndAChangedOneIsOnce) {
    const std::size_t before = h.session->listing().builds();
    auto first = sync(std::nullopt);
    ASSERT_TRUE(first.has_value()) << first.error().one_line();
    ASSERT_TRUE(first->directory);
    EXPECT_EQ(first->directory->notes.size(), 2u);
    EXPECT_EQ(h.session->listing().builds(), before + 1);

    for (int i = 0; i < 3; ++i) {
        auto again = sync(first->listing);
        ASSERT_TRUE(again.has_value()) << again.error().one_line();
        EXPECT_EQ(h.session->listing().builds(), before + 1) << "sync " << i << " of an unchanged share";
    }

    // One save on the host: one build, and the guest sees the change.
    ASSERT_TRUE(save_note_document(*h.store, plan, test::document_of({"Plan #changed"})).has_value());
    auto changed = sync(first->listing);
    ASSERT_TRUE(changed.has_value()) << changed.error().one_line();
    EXPECT_EQ(h.session->listing().builds(), before + 2);
    ASSERT_TRUE(changed->directory) << "the changed listing is read";
    const auto listed = std::find_if(changed->directory->notes.begin(), changed->directory->notes.end(),
                                     [&](const Summary& s) { return s.id == plan; });
    ASSERT_NE(listed, changed->directory->notes.end());
    EXPECT_EQ(listed->tags, (std::map<std::string, std::uint64_t>{{"changed", 1}}));
    auto after = sync(changed->listing);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(h.session->listing().builds(), before + 2);
}

TEST_F(ListingSync, TheGuestDoesNotReadAnUnchangedListing) {
    auto first = sync(std::nullopt);
    ASSERT_TRUE(first.has_value()) << first.error().one_line();
    ASSERT_TRUE(first->directory && first->listing);
    EXPECT_EQ(listing_reads, 1);

    auto same = sync(first->listing);
    ASSERT_TRUE(same.has_value()) << same.error().one_line();
    EXPECT_FALSE(same->directory) << "an unchanged listing comes back unread";
    EXPECT_EQ(same->listing, first->listing);
    EXPECT_EQ(listing_reads, 1);

    // Another guest's listing (a hash that is not this one's) is read.
    sharing::ListingHash other = *first->listing;
    other.digest[0] ^= 1;
    auto foreign = sync(other);
    ASSERT_TRUE(foreign.has_value());
    EXPECT_TRUE(foreign->directory);
    EXPECT_EQ(listing_reads, 2);

    // A listing changed on the host is read, and equals the host's.
    ASSERT_TRUE(set_alias_and_icon(*h.store, plan, std::string("Plan"), std::nullopt).has_value());
    auto changed = sync(first->listing);
    ASSERT_TRUE(changed.has_value());
    ASSERT_TRUE(changed->directory);
    EXPECT_EQ(listing_reads, 3);
    EXPECT_NE(changed->listing, first->listing);
    EXPECT_EQ(*changed->directory,
              sharing::build_directory_reply(h.store->notes(), h.shared_folder, "Team notes", std::nullopt, {}));
}

// The guest's syncs read into the one buffer its session keeps: a listing
// after a longer one, and a listing changed in place to bytes of the same
// length, are each read as the host has them now, never with what the
// buffer held before.
TEST_F(ListingSync, AKeptReplyBufferShowsEachListingAsTheHostHasIt) {
    ASSERT_TRUE(set_alias_and_icon(*h.store, plan, std::string("Plan"), std::nullopt).has_value());
    sharing::ReplyBuffer room;
    auto first = sync(std::nullopt, &room);
    ASSERT_TRUE(first.has_value()) << first.error().one_line();
    ASSERT_TRUE(first->directory && first->listing);
    const std::size_t kept_room = room.room();
    EXPECT_GE(kept_room, first->listing->size) << "the reply's room is kept for the next sync";

    struct Step {
        const char* what;
        std::function<void()> change;
        bool read;  // the listing is read (it changed)
    };
    const Step steps[] = {
        {"nothing changed", [] {}, false},
        {"the alias changed to one of the same length",
         [&] { ASSERT_TRUE(set_alias_and_icon(*h.store, plan, std::string("Plbn"), std::nullopt).has_value()); },
         true},
        {"the same length once more",
         [&] { ASSERT_TRUE(set_alias_and_icon(*h.store, plan, std::string("Plcn"), std::nullopt).has_value()); },
         true},
        {"a note deleted (a shorter listing)", [&] { ASSERT_TRUE(delete_note(*h.store, plan).has_value()); }, true},
        {"nothing changed after it", [] {}, false},
    };
    std::optional<sharing::ListingHash> held = first->listing;
    Directory guest_listing = *first->directory;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const std::size_t size_before = held->size;
        const int reads_before = listing_reads;
        auto synced = sync(held, &room);
        ASSERT_TRUE(synced.has_value()) << synced.error().one_line();
        EXPECT_EQ(synced->directory.has_value(), step.read);
        EXPECT_EQ(listing_reads, reads_before + (step.read ? 1 : 0));
        if (synced->directory) guest_listing = *synced->directory;
        EXPECT_EQ(guest_listing, hosts_listing());
        if (step.read && std::string_view(step.what).find("same length") != std::string_view::npos) {
            EXPECT_EQ(synced->listing->size, size_before);
            EXPECT_NE(synced->listing, held);
        }
        held = synced->listing;
        EXPECT_EQ(room.room(), kept_room) << "the buffer is used again, not made anew";
    }
}

// The kept buffer is lent to one sync at a time: a sync that overlaps it
// (one abandoned but still running) reads into a buffer of its own, and a
// lease starts empty whatever the last one left. Room far beyond what the
// last reply needed goes back.
TEST(ReplyBuffer, LentToOneSyncAtATime) {
    sharing::ReplyBuffer kept;
    {
        sharing::ReplyBuffer::Lease first(&kept);
        first.bytes().assign(3 << 20, 'a');
        {
            sharing::ReplyBuffer::Lease overlapping(&kept);
            EXPECT_TRUE(overlapping.bytes().empty());
            EXPECT_NE(&overlapping.bytes(), &first.bytes());
            overlapping.bytes() = "other";
        }
        EXPECT_EQ(first.bytes().size(), std::size_t{3} << 20) << "the overlapping sync left the kept bytes alone";
    }
    EXPECT_GE(kept.room(), std::size_t{3} << 20);
    {
        sharing::ReplyBuffer::Lease next(&kept);
        EXPECT_TRUE(next.bytes().empty()) << "nothing of the last reply is lent again";
        next.bytes().assign(100, 'b');
    }
    EXPECT_LT(kept.room(), std::size_t{1} << 20) << "a share that became small keeps no megabytes for it";
    sharing::ReplyBuffer::Lease without(nullptr);
    EXPECT_TRUE(without.bytes().empty());
}

// What the guest reads of a reply, whatever the host sends: only a
// `Snapshot` whose directory has the held bytes is passed over.
TEST(SyncedSnapshot, OnlyTheHeldListingIsPassedOver) {
    Directory listed;
    listed.alias = "Team";
    Summary summary;
    summary.id = Uuid::nil();
    summary.paths = {{"a.md"}};
    listed.notes = {summary};
    const std::string listing = write_directory(listed);
    auto held = sharing::listing_hash(listing);
    ASSERT_TRUE(held.has_value());

    enum class Taken { passed_over, read, another_reply, refused };
    struct Case {
        const char* what;
        std::string bytes;
        Taken taken;
    };
    const Case cases[] = {
        {"the same listing", write_reply(Reply{reply::Snapshot{ShareSnapshot{listed, std::nullopt}}}),
         Taken::passed_over},
        {"the same listing, spaced", "{ \"Snapshot\" : { \"directory\" : " + listing + " , \"note\" : null } }",
         Taken::passed_over},
        {"the note first", "{\"Snapshot\":{\"note\":null,\"directory\":" + listing + "}}", Taken::passed_over},
        {"another listing", write_reply(Reply{reply::Snapshot{ShareSnapshot{Directory{}, std::nullopt}}}),
         Taken::read},
        {"the listing without its note", "{\"Snapshot\":{\"directory\":" + listing + "}}", Taken::passed_over},
        {"the listing and bytes after the reply", write_reply(Reply{reply::Snapshot{ShareSnapshot{listed, {}}}}) + "x",
         Taken::refused},
        {"an error reply", write_reply(Reply{reply::Error{"no"}}), Taken::another_reply},
        {"a listing reply", write_reply(Reply{reply::Directory{listed}}), Taken::another_reply},
    };
    for (const Case& c : cases) {
        int reads = 0;
        auto synced = sharing::read_synced_snapshot(c.bytes, *held, [&] { ++reads; });
        if (c.taken == Taken::refused) {
            EXPECT_FALSE(synced.has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(synced.has_value()) << c.what << ": " << synced.error().one_line();
        EXPECT_EQ(synced->has_value(), c.taken != Taken::another_reply) << c.what;
        if (c.taken == Taken::another_reply) continue;
        const bool read = c.taken == Taken::read;
        EXPECT_EQ((*synced)->directory.has_value(), read) << c.what;
        EXPECT_EQ(reads, read ? 1 : 0) << c.what;
        EXPECT_EQ((*synced)->listing == *held, !read) << c.what;
    }
}

}  // namespace
}  // namespace dovu
