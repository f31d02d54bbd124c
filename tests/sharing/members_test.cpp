/*
 * Checks how devices become members of a collaboration space and how the host then manages them,
 * working on a real SQLite store from the fixture. A fingerprint passed to register_device yields
 * either a new pending member with a join request in the host's inbox or the member that already
 * holds the device. From there update_member changes name, handle, status and permissions, while
 * link_pending_device folds a pending member into an approved one. Several tests open a second
 * store on the same directory, or go to the SQL rows directly, to show that the results live in
 * the database and not only in one store object.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "i18n/i18n.hpp"
#include "sharing/collaboration/inbox.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/collaboration_support.hpp"

namespace dovu {
namespace {

using sharing::get_member;
using sharing::kHostMemberId;
using sharing::register_device;
using sharing::update_member;

class Members : public test::CollaborationFixture {};

// 64 characters in all: eight that can be told apart, then 56 of padding. The default name and the
// join request show only the first eight, which is why the tests expect "0123abcd" in them.
const std::string kFingerprint = "0123abcd" + std::string(56, 'e');

// The language is pinned to English because the default name and the excerpt are compared as text.
// A new member's handle is its own id until somebody chooses one, and it starts without a single
// permission.
TEST_F(Members, AFirstDeviceBecomesAPendingMemberWithAJoinRequest) {
    LanguageOverrideScope english(Language::English);
    auto registered = register_device(*store, kFingerprint);
    ASSERT_TRUE(registered.has_value()) << registered.error().one_line();
    EXPECT_TRUE(registered->created);
    const Member& member = registered->member;
    EXPECT_EQ(member.display_name, "Device 0123abcd");
    EXPECT_EQ(member.handle, member.id.simple());
    EXPECT_EQ(member.status, MemberStatus::Pending);
    EXPECT_EQ(member.permissions, Permissions{});
    ASSERT_EQ(member.devices.size(), 1u);
    EXPECT_EQ(member.devices[0], (Device{kFingerprint, static_cast<std::uint64_t>(clock.clock().unix_seconds())}));

    auto inbox = sharing::list_activities(*store, {}, folder, kHostMemberId);
    ASSERT_TRUE(inbox.has_value()) << inbox.error().one_line();
    ASSERT_EQ(inbox->size(), 1u);
    EXPECT_EQ((*inbox)[0].kind, NotificationKind::MembershipRequest);
    // For a join request, note_id carries the id of the member who is asking, not that of a note.
    // The language test below finds its entry by this.
    EXPECT_EQ((*inbox)[0].note_id, member.id);
    EXPECT_EQ((*inbox)[0].excerpt, "Join request from device 0123abcd");
    EXPECT_FALSE((*inbox)[0].read);

    // The same key in another space is another member.
    auto other = sharing::open_collaboration_store(dir.path(), "space-b", "Host B", clock.clock());
    // This store shares the directory with the first one and differs in its space, so the lookup
    // by fingerprint has to be limited to the space. Otherwise created would be false here.
    ASSERT_TRUE(other.has_value());
    auto elsewhere = register_device(*other, kFingerprint);
    ASSERT_TRUE(elsewhere.has_value());
    EXPECT_TRUE(elsewhere->created);
    EXPECT_NE(elsewhere->member.id, member.id);
}

// A guest's request registers its device under the guest's language; the
// default name and the join request are the host's to read, in the host
// window's language: as stored and as listed for the host's inbox later.
TEST_F(Members, ANewDevicesNameAndJoinRequestAreInTheHostWindowsLanguage) {
    // Kept so that the last line can put it back; the loop changes the interface language itself,
    // not a scoped override.
    const Language window = ui_language();
    struct Case {
        Language window;
        Language guest;
        std::string fingerprint;
        std::string name;
        std::string request;
    };
    // Window and guest languages are swapped between the two cases, so text made in the guest's
    // language fails in both. The fingerprints differ in their first eight characters, which makes
    // the second case a new member as well.
    const std::vector<Case> cases = {
        {Language::Korean, Language::English, "0123abcd" + std::string(56, 'e'), "기기 0123abcd",
         "기기 0123abcd의 참가 요청"},
        {Language::English, Language::Korean, "4567abcd" + std::string(56, 'e'), "Device 4567abcd",
         "Join request from device 4567abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_ui_language(c.window);
        Uuid id;
        {
            // The override covers the registration alone. It ends before the row and the inbox are
            // read, so those are read as the host would, under the window's language.
            LanguageOverrideScope guest(c.guest);
            auto registered = register_device(*store, c.fingerprint);
            ASSERT_TRUE(registered.has_value()) << registered.error().one_line();
            EXPECT_EQ(registered->member.display_name, c.name);
            id = registered->member.id;
        }
        auto stored = store->connection().prepare("SELECT excerpt FROM activities WHERE subject = ?");
        ASSERT_TRUE(stored.has_value());
        ASSERT_TRUE(stored->bind_blob(1, id.bytes()));
        ASSERT_TRUE(*stored->step());
        EXPECT_EQ(*stored->column_text(0), c.request);
        auto inbox = sharing::list_activities(*store, {}, folder, kHostMemberId);
        ASSERT_TRUE(inbox.has_value()) << inbox.error().one_line();
        // Both cases write to one store, so in the second round the inbox also has the first
        // round's request. The entry is therefore looked up by member id, not by position.
        const auto entry = std::find_if(inbox->begin(), inbox->end(),
                                        [&](const Notification& n) { return n.note_id == id; });
        ASSERT_NE(entry, inbox->end());
        EXPECT_EQ(entry->excerpt, c.request);
    }
    set_ui_language(window);
}

// The limit itself is still too early: at start + 30 the stored time stays at start, and at start
// + 31 it moves to the current time. Repeated requests within that window thus leave last_seen
// alone.
TEST_F(Members, LastSeenMovesAtMostEveryThirtySeconds) {
    auto first = register_device(*store, kFingerprint);
    ASSERT_TRUE(first.has_value());
    const std::uint64_t start = first->member.devices[0].last_seen;
    clock.advance(std::chrono::seconds(30));
    auto second = register_device(*store, kFingerprint);
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->created);
    EXPECT_EQ(second->member.id, first->member.id);
    EXPECT_EQ(second->member.devices[0].last_seen, start);
    clock.advance(std::chrono::seconds(1));
    auto third = register_device(*store, kFingerprint);
    EXPECT_EQ(third->member.devices[0].last_seen, start + 31);
}

TEST_F(Members, ADeviceAskingAgainSeesEveryChangeMadeSinceByAnyConnection) {
    auto first = register_device(*store, kFingerprint);
    ASSERT_TRUE(first.has_value());
    const Uuid id = first->member.id;
    // A second connection to the same space. Whatever register_device on the first store remembers
    // between calls must not hide a change written through this one.
    auto other = sharing::open_collaboration_store(dir.path(), "space-a", "Host", clock.clock());
    ASSERT_TRUE(other.has_value());
    const std::string second_device(64, 'b');
    auto pending = register_device(*other, second_device);
    ASSERT_TRUE(pending.has_value());
    struct Case {
        const char* change;
        std::function<Status()> make;
        std::function<bool(const Member&)> seen;
    };
    // The order matters, since each case changes the member the one before left behind. Linking
    // comes last because it needs an approved target, which the third case restores after the
    // block.
    const Case cases[] = {
        {"approved on this connection",
         [&] { return update_member(*store, id, "Ann", "ann", MemberStatus::Approved, permissions_from_bits(1)); },
         [](const Member& m) { return m.status == MemberStatus::Approved && m.permissions.read; }},
        {"blocked on another connection",
         [&] { return update_member(*other, id, "Ann", "ann", MemberStatus::Banned, permissions_from_bits(1)); },
         [](const Member& m) { return m.status == MemberStatus::Banned; }},
        {"approved again with edit rights on another connection",
         [&] { return update_member(*other, id, "Ann", "ann", MemberStatus::Approved, permissions_from_bits(5)); },
         [](const Member& m) { return m.status == MemberStatus::Approved && m.permissions.edit; }},
        {"a second device joined to it",
         [&] { return sharing::link_pending_device(*other, pending->member.id, id); },
         [](const Member& m) { return m.devices.size() == 2; }},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.make().has_value()) << c.change;
        auto again = register_device(*store, kFingerprint);
        ASSERT_TRUE(again.has_value()) << c.change;
        EXPECT_FALSE(again->created) << c.change;
        EXPECT_TRUE(c.seen(again->member)) << c.change;
        // The check in the table looks at one or two fields; comparing with a fresh get_member
        // also catches any other field that has gone stale.
        EXPECT_EQ(again->member, *get_member(*store, id)) << c.change;
    }
}

TEST_F(Members, AKeptStatementLentTwiceAtOnceGivesTwoApartAndStartsAfreshAfter) {
    for (const char* handle : {"ann", "bob"}) approved_member(handle);
    const char* sql = "SELECT handle FROM members WHERE space = ? ORDER BY rowid";
    // Takes at most the given number of rows and does not reset the statement, so a later call
    // carries on where this one stopped. The row limit is tested before step, so asking for one
    // row steps exactly once.
    auto handles_of = [](sqlite::Statement& select, int rows) {
        std::vector<std::string> out;
        for (int i = 0; i < rows && *select.step(); ++i) out.push_back(*select.column_text(0));
        return out;
    };
    {
        auto outer = store->statement(sql);
        ASSERT_TRUE(outer.has_value()) << outer.error().one_line();
        ASSERT_TRUE((*outer)->bind_text(1, "space-a").has_value());
        EXPECT_EQ(handles_of(**outer, 1), std::vector<std::string>{"host"});
        {
            // The same text while the first is lent out: a statement of its own.
            auto inner = store->statement(sql);
            ASSERT_TRUE(inner.has_value()) << inner.error().one_line();
            ASSERT_TRUE((*inner)->bind_text(1, "space-a").has_value());
            EXPECT_EQ(handles_of(**inner, 3), (std::vector<std::string>{"host", "ann", "bob"}));
        }
        // The outer statement stood on "host" while the inner one read all three rows. It still
        // goes on with "ann" and "bob", which it could not do if both loans shared one cursor. The
        // third step finds no row and ends the list.
        EXPECT_EQ(handles_of(**outer, 3), (std::vector<std::string>{"ann", "bob"}));
    }
    // Lent again: bindings cleared, and from the start.
    for (const bool bind : {false, true}) {
        // The unbound round comes first: an unbound parameter is NULL in SQLite, and space = NULL
        // matches no row, so an empty list proves that the earlier "space-a" is gone. The bound
        // round then has to begin at "host" again.
        auto again = store->statement(sql);
        ASSERT_TRUE(again.has_value());
        if (bind) {
            ASSERT_TRUE((*again)->bind_text(1, "space-a").has_value());
        }
        EXPECT_EQ(handles_of(**again, 1), bind ? std::vector<std::string>{"host"} : std::vector<std::string>{});
    }
}

TEST_F(Members, UpdateRules) {
    LanguageOverrideScope english(Language::English);
    const Member kim = approved_member("kim");
    const Member lee = approved_member("lee");
    const Permissions all{true, true, true, true};
    struct Case {
        const char* name;
        Uuid id;
        std::string display_name;
        std::string handle;
        MemberStatus status;
        Permissions permissions;
        std::string error;         // empty: accepted
        std::string stored_name;   // when accepted
        std::string stored_handle;
    };
    const std::string handle_error = "Use up to 32 letters, numbers, underscores, or hyphens for the handle.";
    // The cases run in order on one store, and accepted ones stay in effect: "its own handle
    // again" relies on the case before it having given kim that handle. Lengths are tried on both
    // sides of each limit, 80 and 81 for names, 32 and 33 for handles. A handle is normalised
    // before it is compared, so " @@KimP " is stored as "kimp" and "LEE" collides with "lee". The
    // host may be renamed, but only while it stays approved with all four permissions.
    const Case cases[] = {
        {"trimmed and normalised", kim.id, "  Kim Park \n", " @@KimP ", MemberStatus::Approved, all, "", "Kim Park", "kimp"},
        {"80-character name, 32-character handle", kim.id, std::string(80, 'n'), std::string(32, 'h'),
         MemberStatus::Approved, all, "", std::string(80, 'n'), std::string(32, 'h')},
        {"Korean and accented letters", kim.id, "김", "김민-é_2", MemberStatus::Approved, all, "", "김", "김민-é_2"},
        {"its own handle again", kim.id, "Kim", "김민-é_2", MemberStatus::Approved, all, "", "Kim", "김민-é_2"},
        {"empty name", kim.id, "   ", "kim", MemberStatus::Approved, all, "Enter a display name of 1 to 80 characters.", "", ""},
        {"81-character name", kim.id, std::string(81, 'n'), "kim", MemberStatus::Approved, all,
         "Enter a display name of 1 to 80 characters.", "", ""},
        {"33-character handle", kim.id, "Kim", std::string(33, 'h'), MemberStatus::Approved, all, handle_error, "", ""},
        {"space inside", kim.id, "Kim", "kim park", MemberStatus::Approved, all, handle_error, "", ""},
        {"full stop inside", kim.id, "Kim", "kim.park", MemberStatus::Approved, all, handle_error, "", ""},
        {"only at-signs", kim.id, "Kim", "@@", MemberStatus::Approved, all, handle_error, "", ""},
        {"another member's handle", kim.id, "Kim", "LEE", MemberStatus::Approved, all, "This handle is already in use.", "", ""},
        {"host banned", kHostMemberId, "Host", "host", MemberStatus::Banned, all,
         "The host's permissions cannot be changed.", "", ""},
        {"host without delete", kHostMemberId, "Host", "host", MemberStatus::Approved, Permissions{true, true, true, false},
         "The host's permissions cannot be changed.", "", ""},
        {"host renamed", kHostMemberId, "The Host", "@Boss", MemberStatus::Approved, all, "", "The Host", "boss"},
        {"unknown member", platform::new_uuid_v4(), "X", "nobody", MemberStatus::Approved, all,
         "Could not find the member.", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto done = update_member(*store, c.id, c.display_name, c.handle, c.status, c.permissions);
        if (!c.error.empty()) {
            ASSERT_FALSE(done.has_value());
            EXPECT_EQ(done.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(done.has_value()) << done.error().one_line();
        auto member = get_member(*store, c.id);
        ASSERT_TRUE(member.has_value());
        EXPECT_EQ(member->display_name, c.stored_name);
        EXPECT_EQ(member->handle, c.stored_handle);
    }
    // The refused attempt to take "LEE" for kim must leave the handle with its owner.
    EXPECT_EQ(get_member(*store, lee.id)->handle, "lee");
}

TEST_F(Members, PendingFirstThenLinking) {
    LanguageOverrideScope english(Language::English);
    const Member kim = approved_member("kim");
    auto pending = register_device(*store, kFingerprint);
    // Banned between the two pending registrations, so that the listing below cannot pass by plain
    // order of creation.
    const Member banned = approved_member("bad");
    ASSERT_TRUE(update_member(*store, banned.id, "Bad", "bad", MemberStatus::Banned, {}).has_value());
    auto other_pending = register_device(*store, std::string(64, 'f'));

    auto listed = sharing::list_members(*store);
    ASSERT_TRUE(listed.has_value());
    std::vector<Uuid> order;
    for (const Member& m : *listed) order.push_back(m.id);
    // Pending members lead, in the order they registered, although the second came after everyone
    // else. The host follows, then the approved member, and the banned one is last.
    EXPECT_EQ(order, (std::vector<Uuid>{pending->member.id, other_pending->member.id, kHostMemberId, kim.id, banned.id}));

    // An approved member other than the host is the only target accepted. A refusal must also
    // leave the pending member in place, since the same member is linked successfully right after.
    for (const Uuid& refused : {kHostMemberId, other_pending->member.id, banned.id}) {
        auto linked = sharing::link_pending_device(*store, pending->member.id, refused);
        ASSERT_FALSE(linked.has_value());
        EXPECT_EQ(linked.error().message(), "Pending devices can be linked to approved members.");
    }
    // Linking moves the device and removes the pending member. Kim then has two devices, the one
    // from approved_member and this one, and the fingerprint leads to kim without creating
    // anybody.
    ASSERT_TRUE(sharing::link_pending_device(*store, pending->member.id, kim.id).has_value());
    EXPECT_FALSE(get_member(*store, pending->member.id).has_value());
    auto moved = get_member(*store, kim.id);
    ASSERT_EQ(moved->devices.size(), 2u);
    auto again = register_device(*store, kFingerprint);
    EXPECT_EQ(again->member.id, kim.id);
    EXPECT_FALSE(again->created);
}

TEST_F(Members, DeletingAMemberFollowsTheForeignKeys) {
    const Member kim = approved_member("kim");
    // Plain SQL on purpose: with no member function in between, only the foreign keys of the
    // schema decide what happens. SQLite applies them per connection, so the refusal below also
    // shows that they are switched on for this one.
    auto remove = [&](const Uuid& id) {
        auto stmt = store->connection().prepare("DELETE FROM members WHERE space = ? AND id = ?");
        (void)stmt->bind_text(1, store->space());
        (void)stmt->bind_blob(2, id.bytes());
        return stmt->run();
    };
    EXPECT_FALSE(remove(kim.id).has_value()) << "its device still refers to it";
    ASSERT_TRUE(store->connection().execute("DELETE FROM devices").has_value());
    // The host and kim are the only members, and one row appears. It belongs to kim, as it
    // disappears when kim is deleted: devices block the deletion, while activities are deleted
    // along with the member.
    ASSERT_TRUE(sharing::upsert_activity(*store, "shared", Uuid(), host(), ActivityMessage{}).has_value());
    EXPECT_EQ(count("SELECT count(*) FROM activities WHERE kind = 'shared'"), 1);
    ASSERT_TRUE(remove(kim.id).has_value());
    EXPECT_EQ(count("SELECT count(*) FROM activities WHERE kind = 'shared'"), 0) << "its activities go with it";
}

}  // namespace
}  // namespace dovu
