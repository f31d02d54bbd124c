// The members page and the member editor against a real hosted share's
// collaboration store: reloading, every editor action and what it stores,
// and the relative times of the device list.

#include <gtest/gtest.h>

#include "sharing/collaboration/members.hpp"
#include "sharing/collaboration/store.hpp"
#include "sharing_fixture.hpp"

using namespace dovu;
using namespace dovu::ui;

namespace {

// Runs the members page against a share that is really hosted. The tests put join requests
// straight into the collaboration store with request(), bring them into the page with
// reload_members(), act through the editor, and then compare two sides: stored() for what the
// store holds and shown() for what the page lists. A request that has only been registered is not
// in the list yet, so a test that opens the editor from the list must reload first.
struct Members : dovu::testing::SharingFixture {
    void SetUp() override {
        SharingFixture::SetUp();
        host(shared_dir());
        // reload_members() refuses to run under another tab, so without this the list would stay
        // empty in the tests below.
        tab = SidebarTab::Admin;
    }
    // Goes through the host session on each call, so it is only for use while the share is hosted.
    sharing::CollaborationStore& collab() { return model->host_session()->collaboration(); }
    MembersModel& members() { return model->members(); }
    // A join request from a new device.
    Member request(const std::string& fingerprint) {
        auto registered = sharing::register_device(collab(), fingerprint);
        EXPECT_TRUE(registered) << (registered ? "" : registered.error().one_line());
        return registered->member;
    }
    // Reads the store and not the page's list, and returns a copy that later actions leave as it
    // was. It expects the member to exist; where a member should be gone, the test asks get_member
    // itself.
    Member stored(const Uuid& id) { return sharing::get_member(collab(), id).value(); }
    // The pointer leads into the page's own list, which reloads and saves change, so look the
    // member up again after each action instead of keeping the pointer. It is null when the list
    // does not hold the id.
    const Member* shown(const Uuid& id) {
        for (const Member& m : members().members_shown())
            if (m.id == id) return &m;
        return nullptr;
    }
};

TEST(RelativeTime, Boundaries) {
    // A fixed time, so that the results do not depend on the clock.
    const std::int64_t now = 1'700'000'000;
    // The minutes text names its placeholder "minutes", while hours and days use "0"; the key
    // passed has to match the one in the text.
    auto minutes = [](int n) { return translate_with("members.minutes_ago", {{"minutes", std::to_string(n)}}); };
    auto hours = [](int n) { return translate_with("members.hours_ago", {{"0", std::to_string(n)}}); };
    auto days = [](int n) { return translate_with("members.days_ago", {{"0", std::to_string(n)}}); };
    const std::string just_now(translate("members.just_now"));
    // The cases sit on both sides of each change of unit, and parts of a unit are dropped: 59 s is
    // still "just now" and 60 s is one minute, 3599 / 60 gives 59 minutes, 86399 / 3600 gives 23
    // hours. A time 300 s ahead of now counts as just now, and days are the largest unit, so 40
    // days stay days.
    struct Case {
        std::int64_t ago;
        std::string text;
    } cases[] = {{0, just_now},        {59, just_now},   {60, minutes(1)},  {3599, minutes(59)},
                 {3600, hours(1)},     {86399, hours(23)}, {86400, days(1)}, {-300, just_now},
                 {86400 * 40, days(40)}};
    for (const Case& c : cases) {
        EXPECT_EQ(relative_time_text(now, static_cast<std::uint64_t>(now - c.ago)), c.text) << c.ago;
    }
    // A clock before 1970 counts as now.
    EXPECT_EQ(relative_time_text(-5, 10), just_now);
}

TEST(MemberRows, Texts) {
    // The user's own member goes by the name the members know it by (the
    // share's name, or one set since), marked as the host, in either
    // language.
    Member host;
    // No id is set on this member, and its row is still expected to carry the host's text.
    host.display_name = "Team";
    host.handle = "host";
    host.status = MemberStatus::Approved;
    // The language outlives this test, so it is kept here and put back after the loop.
    const Language window = ui_language();
    for (const Language language : {Language::English, Language::Korean}) {
        set_ui_language(language);
        EXPECT_EQ(member_row_text(host).detail, translate("members.host"));
        EXPECT_EQ(member_row_text(host).title, "Team \xC2\xB7 @host");
    }
    set_ui_language(window);
    Member guest = dovu::testing::member_with(MemberStatus::Banned, false);
    // With no devices the count in the detail below is 0, next to the text for a blocked member.
    guest.devices.clear();
    // A peer's name with braces stays as it is.
    guest.display_name = "{0}";
    const MemberRowText row = member_row_text(guest);
    EXPECT_EQ(row.element_id, "11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(row.title, "{0} \xC2\xB7 @guest");
    EXPECT_EQ(row.detail, translate_with("members.devices", {{"0", translate("members.blocked")}, {"1", "0"}}));
    // Last seen at 100 with now at 100 is zero seconds ago, hence "just now".
    EXPECT_EQ(member_device_text(Device{"abc", 100}, 100), "abc \xC2\xB7 " + std::string(translate("members.just_now")));
}

TEST_F(Members, ReloadOnlyWithTheAdminTabOnScreen) {
    // The request is in the store from the start, so the refused reloads below leave the list
    // empty because of what is on screen, not for want of members.
    const Member pending = request("fp-1");
    tab = SidebarTab::Paths;
    EXPECT_FALSE(members().reload_members());
    EXPECT_TRUE(members().members_shown().empty());
    tab = SidebarTab::Admin;
    // The Admin tab alone is not enough: while the shared folder is shown, the reload is refused
    // too.
    flags.shared_folder_shown = true;
    EXPECT_FALSE(members().reload_members());
    flags.shared_folder_shown = false;
    EXPECT_TRUE(members().reload_members());
    // Pending first, then the host.
    ASSERT_EQ(members().members_shown().size(), 2u);
    EXPECT_EQ(members().members_shown()[0].id, pending.id);
    EXPECT_TRUE(is_host_member(members().members_shown()[1]));
    // Unchanged: nothing to draw.
    EXPECT_FALSE(members().reload_members());
}

TEST_F(Members, ApproveStoresReadAndApproved) {
    const Member pending = request("fp-1");
    members().reload_members();
    members().open_member_editor(*shown(pending.id), false);
    ASSERT_TRUE(members().member_editor());
    EXPECT_TRUE(members().member_editor()->edited_member.permissions.read) << "a join request opens with Read ticked";
    EXPECT_EQ(members().save_label_key(), "members.approve");
    EXPECT_EQ(members().ban_label_key(), "members.block");
    EXPECT_TRUE(members().shows_permissions());
    // Back to the list stores nothing; opening again ticks Read again.
    members().back_to_list();
    // The tick for Read lives in the editor alone until a save, so the stored request still lacks
    // it.
    EXPECT_FALSE(stored(pending.id).permissions.read);
    members().open_member_editor(*shown(pending.id), false);
    members().set_permission(MemberPermission::Edit, true);
    members().save_clicked();
    EXPECT_FALSE(members().member_editor());
    EXPECT_FALSE(members().members_error());
    const Member after = stored(pending.id);
    EXPECT_EQ(after.status, MemberStatus::Approved);
    // The two permissions granted are Read, ticked by opening the request, and Edit, set above.
    EXPECT_EQ(after.permissions, (Permissions{true, false, true, false}));
    // The list shows the stored result.
    ASSERT_NE(shown(pending.id), nullptr);
    // No reload was called since the save, so the save itself has to bring the list up to date.
    EXPECT_EQ(shown(pending.id)->status, MemberStatus::Approved);
}

// Takes one member from pending to banned, back to pending and then to approved. ban_clicked()
// blocks or unblocks depending on the status the editor was opened with, so the member is looked
// up and opened again after each step.
TEST_F(Members, BlockUnblockAndTheLinkMenu) {
    const Member first = request("fp-1");
    members().reload_members();
    members().open_member_editor(*shown(first.id), false);
    members().ban_clicked();
    EXPECT_EQ(stored(first.id).status, MemberStatus::Banned);
    members().open_member_editor(*shown(first.id), false);
    EXPECT_EQ(members().save_label_key(), "common.save");
    EXPECT_EQ(members().ban_label_key(), "members.unblock");
    EXPECT_FALSE(members().shows_link_menu());
    members().ban_clicked();
    EXPECT_EQ(stored(first.id).status, MemberStatus::Pending) << "unblocking gives a join request again";

    // The only approved member is the host: nothing to link to.
    members().open_member_editor(*shown(first.id), false);
    EXPECT_EQ(members().save_label_key(), "members.approve");
    EXPECT_TRUE(members().link_targets().empty());
    EXPECT_FALSE(members().shows_link_menu());
    members().save_clicked();  // approved now
    const Member second = request("fp-2");
    members().reload_members();
    members().open_member_editor(*shown(second.id), false);
    // The first member is approved by now and the second is the one being edited, which leaves
    // exactly one target; the host is not offered.
    ASSERT_EQ(members().link_targets().size(), 1u);
    EXPECT_EQ(members().link_targets()[0].id, first.id);
    EXPECT_TRUE(members().shows_link_menu());
}

TEST_F(Members, LinkMovesTheDevicesAndDeletesTheRequest) {
    const Member first = request("fp-1");
    members().reload_members();
    // Only an approved member can be linked to, so the first request is approved before the second
    // one arrives.
    members().open_member_editor(*shown(first.id), false);
    members().save_clicked();
    const Member second = request("fp-2");
    members().reload_members();
    members().open_member_editor(*shown(second.id), false);
    // The member open in the editor is the one given up; the id passed is the one that receives
    // its devices.
    members().link_to(first.id);
    EXPECT_FALSE(members().member_editor());
    EXPECT_FALSE(members().members_error());
    EXPECT_EQ(shown(second.id), nullptr) << "the join request is gone from the list";
    std::vector<std::string> fingerprints;
    for (const Device& d : stored(first.id).devices) fingerprints.push_back(d.fingerprint);
    // Sorted because the order in which the devices are stored does not matter here.
    std::sort(fingerprints.begin(), fingerprints.end());
    EXPECT_EQ(fingerprints, (std::vector<std::string>{"fp-1", "fp-2"}));
    EXPECT_FALSE(sharing::get_member(collab(), second.id));
}

TEST_F(Members, RefusedSavesKeepTheEditor) {
    const Member first = request("fp-1");
    const Member second = request("fp-2");
    members().reload_members();
    members().open_member_editor(*shown(first.id), false);
    members().set_handle_text("@@Alice");
    members().save_clicked();
    // The leading @ signs are dropped and the letters made small before storing. This is also the
    // handle the first case below collides with.
    EXPECT_EQ(stored(first.id).handle, "alice");

    const std::string in_use(translate("collaboration.this_handle_is_already_in_use"));
    const std::string bad_handle(translate("collaboration.use_up_to_32_letters_numbers_underscores_or"));
    const std::string bad_name(translate("collaboration.enter_a_display_name_of_1_to_80"));
    // " ALICE " becomes "alice" once trimmed and put in small letters, so it is taken; "a b" has a
    // space inside; 33 letters are one over the limit of 32; and a name of three spaces counts as
    // empty although its handle is fine.
    struct Case {
        std::string name;
        std::string handle;
        std::string error;
    } cases[] = {{"Bob", " ALICE ", in_use},
                 {"Bob", "a b", bad_handle},
                 {"Bob", std::string(33, 'a'), bad_handle},
                 {"   ", "bob", bad_name}};
    for (const Case& c : cases) {
        // Opened anew for each case, so that the texts and the error of the case before do not
        // carry over.
        members().open_member_editor(*shown(second.id), false);
        members().set_display_name_text(c.name);
        members().set_handle_text(c.handle);
        members().save_clicked();
        EXPECT_EQ(members().members_error(), c.error) << c.handle;
        ASSERT_TRUE(members().member_editor());
        // The editor keeps the text exactly as typed, spaces and capitals included, so that the
        // user can correct it.
        EXPECT_EQ(members().member_editor()->handle_text, c.handle);
        // A refused save stores nothing at all: the request is not approved either.
        EXPECT_EQ(stored(second.id).status, MemberStatus::Pending);
    }
    // A reload keeps the message; back to the list clears it.
    const Member third = request("fp-3");
    // The third request gives this reload a real change to show, so the message is seen to outlast
    // a list that was redrawn.
    members().reload_members();
    EXPECT_TRUE(members().members_error());
    ASSERT_NE(shown(third.id), nullptr);
    members().back_to_list();
    EXPECT_FALSE(members().members_error());
}

TEST_F(Members, TheHostsOwnMember) {
    members().reload_members();
    const Member* host_member = nullptr;
    for (const Member& m : members().members_shown())
        if (is_host_member(m)) host_member = &m;
    ASSERT_NE(host_member, nullptr);
    members().open_member_editor(*host_member, false);
    EXPECT_FALSE(members().shows_permissions());
    EXPECT_FALSE(members().shows_ban_button());
    EXPECT_FALSE(members().shows_link_menu());
    EXPECT_EQ(members().save_label_key(), "common.save");
    members().set_display_name_text("The host");
    members().save_clicked();
    EXPECT_FALSE(members().members_error());
    const Member after = stored(sharing::kHostMemberId);
    EXPECT_EQ(after.display_name, "The host");
    EXPECT_EQ(after.status, MemberStatus::Approved);
    // The editor hides the permissions for the host, and saving a new name must leave all four
    // granted.
    EXPECT_EQ(after.permissions, (Permissions{true, true, true, true}));
}

// The file holds a host member for each space (the local comments' one,
// named "Me" when first opened, and the hosted share's, named after the
// share): the host's page lists the user once, by the name the members know
// it by, marked as the host.
TEST_F(Members, TheHostIsListedOnceByItsOneNameWhateverTheFileHolds) {
    // Opening the local comments' space adds its own host member to the same file, beside the
    // share's.
    auto local = sharing::open_local_collaboration(host_data());
    ASSERT_TRUE(local) << local.error().one_line();
    // Both host members have the id of sixteen zero bytes, so counting by id finds one for each
    // space.
    auto rows = local->connection().prepare("SELECT count(*) FROM members WHERE id = zeroblob(16)");
    ASSERT_TRUE(rows && *rows->step());
    EXPECT_EQ(*rows->column_int64(0), 2);
    members().reload_members();
    std::vector<std::string> hosts;
    for (const Member& m : members().members_shown()) {
        if (!is_host_member(m)) continue;
        hosts.push_back(member_row_text(m).title);
        EXPECT_EQ(member_row_text(m).detail, translate("members.host"));
    }
    const std::string known_as = stored(sharing::kHostMemberId).display_name;
    EXPECT_NE(known_as, translate("activity.local_author"));
    // Comparing the whole list checks the number of host rows as well as the name.
    EXPECT_EQ(hosts, std::vector<std::string>{known_as + " \xC2\xB7 @host"});
}

TEST_F(Members, PageStateResets) {
    request("fp-1");
    members().reload_members();
    // Pending members come first, so the first row is the request.
    members().open_member_editor(members().members_shown()[0], false);
    // Stopping hosting resets everything.
    model->stop_hosting();
    EXPECT_TRUE(members().members_shown().empty());
    EXPECT_FALSE(members().member_editor());
    // Saving without a host does nothing.
    members().open_member_editor(dovu::testing::member_with(MemberStatus::Pending, false), false);
    // The editor staying open shows that nothing was saved, as a save that succeeds closes it.
    members().save_clicked();
    EXPECT_TRUE(members().member_editor());
    members().link_to(Uuid::nil());
    EXPECT_TRUE(members().member_editor());
}

TEST_F(Members, OwnProfileOpensInTheCentreAndGoesBack) {
    // Set before joining, so that the guest's own membership is an approved one and there is a
    // profile to open.
    membership = [] { return Result<std::optional<Member>>(dovu::testing::member_with(MemberStatus::Approved, true)); };
    join("a@h:1");
    ASSERT_TRUE(model->guest_session());
    members().open_own_profile();
    EXPECT_TRUE(members().members_page_open());
    ASSERT_TRUE(members().member_editor());
    EXPECT_TRUE(members().member_editor()->own_profile);
    EXPECT_FALSE(members().shows_permissions());
    EXPECT_FALSE(members().shows_ban_button());
    EXPECT_EQ(members().save_label_key(), "common.save");
    // The Admin tab closes the centre page.
    members().admin_tab_selected();
    EXPECT_FALSE(members().members_page_open());
    members().open_own_profile();
    // The other way out: it closes both the page and the editor, where the step above checked only
    // the page.
    members().back_to_sharing();
    EXPECT_FALSE(members().members_page_open());
    EXPECT_FALSE(members().member_editor());
}

}  // namespace
