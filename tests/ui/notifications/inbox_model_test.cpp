// The notification inbox, headless: the 5 s refresh gate on a manual clock,
// one guest task at a time, the merge of host and guest entries with the
// local read marks, the error line, a revoked access, the order of the rows,
// their dates, the plug-in lines, the bell's count and what opening an entry
// does on the guest side.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <fstream>
#include <mutex>

#include "i18n/i18n.hpp"
#include "sharing/collaboration/comments.hpp"
#include "sharing/collaboration/inbox.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/shared_folder.hpp"
#include "ui/hosting/shared_note/shared_note_model.hpp"
#include "ui/notifications/inbox_model.hpp"
#include "../hosting/sharing_fixture.hpp"
#include "support/settle_jobs.hpp"

// Its own names, apart from the other test files built with it.
namespace inbox_model_test {

using namespace dovu;
using namespace dovu::ui;
using namespace std::chrono_literals;
using dovu::testing::Gate;
using dovu::testing::member_with;

namespace {

Block para(std::string text) { return new_text_block(TextStyle{TextStyle::Kind::Paragraph}, text, {}, {}); }

Uuid id_of(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "%08d-0000-4000-8000-000000000000", n);
    return Uuid::parse(text).value();
}

Notification entry(int n, bool read, std::optional<std::int64_t> created_at,
                   NotificationKind kind = NotificationKind::CommentMention) {
    Notification e;
    e.id = id_of(n);
    e.note_id = id_of(900);
    e.comment_id = id_of(800 + n);
    e.author_name = "Ann";
    e.excerpt = "entry " + std::to_string(n);
    e.read = read;
    e.created_at = created_at;
    e.kind = kind;
    return e;
}

Member approved(bool edit = true) {
    Member m = member_with(MemberStatus::Approved, true);
    m.permissions.edit = edit;
    return m;
}

// What the fake host answers the inbox's requests; calls arrive on the
// pool's threads.
struct FakeInboxHost {
    std::mutex mutex;
    Result<std::optional<Member>> membership = std::optional<Member>(approved());
    Result<reply::ActivityInbox> inbox = reply::ActivityInbox{};
    std::function<Status(const Uuid&)> mark = [](const Uuid&) { return Status{}; };
    std::shared_ptr<Gate> gate;  // when set, the membership request waits at it
    std::atomic<int> membership_calls{0};
    std::atomic<int> inbox_calls{0};
    std::atomic<int> notification_calls{0};
    std::vector<Uuid> marked;
    // The note the shared-note requests open.
    SharedNote note;
};

struct InboxTest : dovu::testing::SharingFixture {
    ManualClock manual;
    std::shared_ptr<FakeInboxHost> fake = std::make_shared<FakeInboxHost>();
    std::unique_ptr<SharedNoteModel> notes;
    std::unique_ptr<InboxModel> inbox;
    int members_reloaded = 0;
    int comments_refreshed = 0;
    std::vector<Notification> composers_opened;
    std::vector<SidebarTab> tabs_selected;
    std::map<std::string, std::string> plugin_errors;
    std::map<std::string, std::string> plugin_names;
    std::set<std::string> unseen_plugins;

    void SetUp() override {
        clock = manual.clock();
        SharingFixture::SetUp();
        manual.advance(100s);
        on_guest_left = [this] {
            if (notes) notes->share_left();
            if (inbox) inbox->share_left();
        };
        shared_note_unsaved = [this] { return notes && notes->has_unsaved_changes(); };

        SharedNoteContext note_context;
        note_context.save_selected_note = [] { return true; };
        note_context.inbox_entry_opened = [this](const Notification& e) {
            inbox->open_inbox_comment(CommentSource::Guest, e);
        };
        SharedNoteEngine note_engine;
        note_engine.request_open_existing = [fake = fake](const SharedNoteEngine::Connection&, const Uuid& id,
                                                          const std::filesystem::path&)
            -> Result<std::pair<sharing::RelativePath, SharedNote>> {
            std::lock_guard lock(fake->mutex);
            if (fake->note.summary.id != id) return fail(std::string("no such note"));
            return std::pair{fake->note.summary.paths.front(), fake->note};
        };
        notes = std::make_unique<SharedNoteModel>(*model, std::move(note_context), std::move(note_engine));
        SharingWindowPorts ports;
        ports.ask = [this](SharingPrompt p, std::function<void(std::optional<std::size_t>)> done) {
            prompt = std::move(p);
            answer_prompt = std::move(done);
        };
        notes->set_window_ports(ports);
        model->set_window_ports(ports);
        model->shared_folder().set_note_ports(notes->folder_ports());

        InboxContext context;
        context.store = &*store;
        context.jobs = jobs.get();
        context.clock = clock;
        context.notify = [this] { ++notified; };
        context.refresh_comments = [this] { ++comments_refreshed; };
        context.reload_members = [this] { ++members_reloaded; };
        context.select_sidebar_tab = [this](SidebarTab t) { tabs_selected.push_back(t); };
        context.open_comment_composer = [this](Notification e) { composers_opened.push_back(std::move(e)); };
        context.plugin_load_errors = [this] { return &plugin_errors; };
        context.plugin_name = [this](const std::string& id) -> std::optional<std::string> {
            auto found = plugin_names.find(id);
            if (found == plugin_names.end()) return std::nullopt;
            return found->second;
        };
        context.unseen_plugin_failures = [this] { return unseen_plugins.size(); };
        context.mark_plugin_failures_seen = [this] { unseen_plugins.clear(); };
        InboxEngine engine;
        engine.fetch_membership = [fake = fake](const InboxEngine::Connection&) -> Result<std::optional<Member>> {
            ++fake->membership_calls;
            std::shared_ptr<Gate> gate;
            {
                std::lock_guard lock(fake->mutex);
                gate = fake->gate;
            }
            if (gate) gate->wait();
            std::lock_guard lock(fake->mutex);
            return fake->membership;
        };
        engine.request_activity_inbox = [fake = fake](const InboxEngine::Connection&) -> Result<reply::ActivityInbox> {
            ++fake->inbox_calls;
            std::lock_guard lock(fake->mutex);
            return fake->inbox;
        };
        engine.request_notifications =
            [fake = fake](const InboxEngine::Connection&) -> Result<std::vector<Notification>> {
            ++fake->notification_calls;
            std::lock_guard lock(fake->mutex);
            if (!fake->inbox) return fail(fake->inbox.error());
            return fake->inbox->entries;
        };
        engine.request_mark_read = [fake = fake](const InboxEngine::Connection&, const Uuid& id) {
            std::lock_guard lock(fake->mutex);
            fake->marked.push_back(id);
            return fake->mark(id);
        };
        inbox = std::make_unique<InboxModel>(*model, *notes, std::move(context), std::move(engine));
    }
    void TearDown() override {
        jobs.reset();
        inbox.reset();
        notes.reset();
        SharingFixture::TearDown();
    }

    void settle() {
        EXPECT_TRUE(dovu::testing::settle_jobs(*jobs));
    }
    // Joins a share that keeps notifications and activity.
    void join_share(bool activity = true) {
        listing = [activity] {
            Directory d;
            d.alias = "Team";
            d.supports_collaboration = true;
            d.supports_activity = activity;
            Summary listed;
            listed.id = id_of(900);
            listed.paths = {{"a.md"}};
            d.notes.push_back(listed);
            return Result<Directory>(d);
        };
        membership = [] { return std::optional<Member>(approved()); };
        join("code");
        ASSERT_NE(model->guest_session(), nullptr) << status.value_or("");
    }
    void host_answers(std::vector<Notification> entries, std::vector<std::string> handles = {}) {
        std::lock_guard lock(fake->mutex);
        fake->inbox = reply::ActivityInbox{std::move(entries), std::move(handles)};
    }
    void host_membership(Result<std::optional<Member>> m) {
        std::lock_guard lock(fake->mutex);
        fake->membership = std::move(m);
    }
    void refresh(bool forced = false) {
        inbox->refresh_inbox(forced);
        settle();
    }
    // Opens the listed note id_of(900) through the shared folder.
    void open_listed_note() {
        {
            std::lock_guard lock(fake->mutex);
            fake->note.summary.id = id_of(900);
            fake->note.summary.paths = {{"a.md"}};
            fake->note.document.blocks = {para("line one"), para("line two")};
            fake->note.revision = "rev-1";
        }
        model->shared_folder().open_shared_note_at_path({"a.md"}, id_of(900), false, std::nullopt);
        settle();
        ASSERT_NE(notes->open_note(), nullptr) << status.value_or("");
    }
    void type_into_open_note() {
        auto& in = static_cast<editor::MemoryInput&>(*notes->editor()->blocks().at(0).input);
        in.set_caret(in.text().size());
        in.type(" edited");
        ASSERT_TRUE(notes->has_unsaved_changes());
    }
};

// ---- The gate -----------------------------------------------------------------------------------------

TEST_F(InboxTest, UnforcedRefreshesWaitFiveSecondsAndTheFirstRunsAtOnce) {
    join_share();
    struct Step {
        std::chrono::milliseconds after;
        bool refreshes;
    };
    // Each step's time counts from the previous refresh.
    const Step steps[] = {{0ms, true}, {4900ms, false}, {100ms, true}, {4999ms, false}, {1ms, true}};
    int expected_calls = 0;
    for (const Step& step : steps) {
        manual.advance(step.after);
        const int members_before = members_reloaded;
        refresh();
        if (step.refreshes) ++expected_calls;
        EXPECT_EQ(fake->membership_calls.load(), expected_calls) << step.after.count();
        EXPECT_EQ(members_reloaded - members_before, step.refreshes ? 1 : 0) << step.after.count();
    }
    // A forced refresh does not wait.
    refresh(true);
    EXPECT_EQ(fake->membership_calls.load(), expected_calls + 1);
}

TEST_F(InboxTest, AForcedRefreshNeverStartsASecondGuestTask) {
    join_share();
    auto gate = std::make_shared<Gate>();
    {
        std::lock_guard lock(fake->mutex);
        fake->gate = gate;
    }
    inbox->refresh_inbox(true);
    EXPECT_TRUE(inbox->refresh_running());
    manual.advance(6s);
    inbox->refresh_inbox(true);
    // The host and local parts ran both times; an unforced call right after
    // waits for the gate.
    EXPECT_EQ(members_reloaded, 2);
    inbox->refresh_inbox(false);
    EXPECT_EQ(members_reloaded, 2);
    gate->open();
    settle();
    EXPECT_EQ(fake->membership_calls.load(), 1);
    EXPECT_EQ(fake->inbox_calls.load(), 1);
    EXPECT_FALSE(inbox->refresh_running());
}

TEST_F(InboxTest, NoGuestTaskWhileASharingRequestRuns) {
    join_share();
    flags.request_in_progress = true;
    refresh(true);
    EXPECT_EQ(fake->membership_calls.load(), 0);
    EXPECT_FALSE(inbox->refresh_running());
    // The gate's time was taken all the same.
    flags.request_in_progress = false;
    refresh();
    EXPECT_EQ(fake->membership_calls.load(), 0);
    manual.advance(5s);
    refresh();
    EXPECT_EQ(fake->membership_calls.load(), 1);
}

// ---- The lists --------------------------------------------------------------------------------------------

TEST_F(InboxTest, ALocalReadMarkSurvivesAReportThatStillSaysUnread) {
    join_share();
    host_answers({entry(1, false, 10), entry(2, false, 20)}, {"ann", "host"});
    refresh(true);
    ASSERT_EQ(inbox->guest_inbox().size(), 2u);
    EXPECT_EQ(model->guest_session()->handles, (std::vector<std::string>{"ann", "host"}));
    EXPECT_EQ(inbox->unread_count(), 2u);
    inbox->mark_inbox_read(CommentSource::Guest, {id_of(1)});
    settle();
    EXPECT_EQ(fake->marked, std::vector<Uuid>{id_of(1)});
    EXPECT_EQ(inbox->unread_count(), 1u);
    // The host has not caught up yet.
    refresh(true);
    EXPECT_TRUE(inbox->guest_inbox().at(0).read);
    EXPECT_FALSE(inbox->guest_inbox().at(1).read);
    EXPECT_EQ(inbox->unread_count(), 1u);
}

TEST_F(InboxTest, TheSameErrorTwiceRedrawsOnceAndASuccessClearsIt) {
    join_share();
    refresh(true);  // empty list, no error
    host_answers({});
    {
        std::lock_guard lock(fake->mutex);
        fake->inbox = fail(std::string("host went away"));
    }
    int before = notified;
    refresh(true);
    const std::string shown = translate_with("collaboration.could_not_refresh_notifications", {{"failure", "host went away"}});
    EXPECT_EQ(inbox->guest_inbox_error(), shown);
    EXPECT_EQ(notified - before, 1);
    before = notified;
    refresh(true);
    EXPECT_EQ(notified - before, 0);
    // The same (empty) entries again: the error goes and the view redraws.
    host_answers({});
    refresh(true);
    EXPECT_FALSE(inbox->guest_inbox_error());
    EXPECT_EQ(notified - before, 1);
    before = notified;
    refresh(true);
    EXPECT_EQ(notified - before, 0);
}

TEST_F(InboxTest, AHostWithoutActivityAnswersWithNotificationsAndNoHandles) {
    join_share(false);
    model->guest_session()->handles = {"old"};
    host_answers({entry(1, false, 10)}, {"ignored"});
    refresh(true);
    EXPECT_EQ(fake->inbox_calls.load(), 0);
    EXPECT_EQ(fake->notification_calls.load(), 1);
    EXPECT_EQ(inbox->guest_inbox().size(), 1u);
    EXPECT_TRUE(model->guest_session()->handles.empty());
}

TEST_F(InboxTest, AMembershipThatCannotBeReadLeavesTheInboxApplied) {
    join_share();
    host_membership(fail(std::string("unreadable")));
    host_answers({entry(1, false, 10)});
    refresh(true);
    EXPECT_EQ(inbox->guest_inbox().size(), 1u);
    ASSERT_NE(model->guest_session(), nullptr);
    EXPECT_TRUE(model->guest_session()->member);
}

TEST_F(InboxTest, AResultForAShareLeftAndJoinedAnewIsDropped) {
    join_share();
    auto gate = std::make_shared<Gate>();
    {
        std::lock_guard lock(fake->mutex);
        fake->gate = gate;
    }
    host_answers({entry(1, false, 10)});
    inbox->refresh_inbox(true);
    model->leave_shared_session();
    EXPECT_FALSE(inbox->refresh_running());
    // Another share is joined while the old share's task still waits.
    GuestSession next;
    next.directory.supports_collaboration = true;
    next.connection = dovu::testing::fake_connection("10.0.0.8:1");
    next.session_id = id_of(77);
    model->on_share_joined(JoinOutcome{JoinOutcome::Joined{std::move(next)}}, "other");
    ASSERT_EQ(model->guest_session()->session_id, id_of(77));
    gate->open();
    settle();
    EXPECT_TRUE(inbox->guest_inbox().empty());
    EXPECT_FALSE(inbox->refresh_running());
}

TEST_F(InboxTest, MarkingThreeIdsWhereTheSecondFailsMarksTheOthers) {
    join_share();
    host_answers({entry(1, false, 10), entry(2, false, 20), entry(3, false, 30)});
    refresh(true);
    {
        std::lock_guard lock(fake->mutex);
        fake->mark = [](const Uuid& id) -> Status {
            if (id == id_of(2)) return fail(std::string("refused"));
            return {};
        };
    }
    inbox->mark_inbox_read(CommentSource::Guest, {id_of(1), id_of(2), id_of(3)});
    settle();
    EXPECT_EQ(fake->marked.size(), 3u);
    std::map<Uuid, bool> read;
    for (const Notification& n : inbox->guest_inbox()) read[n.id] = n.read;
    EXPECT_TRUE(read[id_of(1)]);
    EXPECT_FALSE(read[id_of(2)]);
    EXPECT_TRUE(read[id_of(3)]);
    EXPECT_EQ(status, translate_with("collaboration.could_not_save_the_notification_s_read_status", {{"error", "refused"}}));
}

// ---- Revoked access -------------------------------------------------------------------------------------------

TEST_F(InboxTest, ARevokedAccessDependsOnTheOpenNoteAndARunningRequest) {
    enum class Open { None, Saved, Unsaved };
    struct Case {
        const char* name;
        Member member;
        Open open;
        bool request_running;
        bool share_stays;
        bool status_says_revoked;
    };
    const Case cases[] = {
        {"pending, nothing open", member_with(MemberStatus::Pending, true), Open::None, false, false, true},
        {"no read permission, note without edits", member_with(MemberStatus::Approved, false), Open::Saved, false,
         false, true},
        {"blocked, unsaved edits", member_with(MemberStatus::Banned, true), Open::Unsaved, false, true, true},
        {"pending while a request runs", member_with(MemberStatus::Pending, true), Open::None, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        join_share();
        if (c.open != Open::None) open_listed_note();
        if (c.open == Open::Unsaved) type_into_open_note();
        host_membership(std::optional<Member>(c.member));
        host_answers({entry(1, false, 10)});
        status.reset();
        inbox->refresh_inbox(true);
        flags.request_in_progress = c.request_running;
        settle();
        flags.request_in_progress = false;
        EXPECT_EQ(model->guest_session() != nullptr, c.share_stays);
        if (c.status_says_revoked) {
            EXPECT_EQ(status, translate("collaboration.access_to_the_shared_notes_was_revoked"));
        } else {
            EXPECT_FALSE(status);
        }
        // The inbox part of a revoked result is never applied.
        EXPECT_TRUE(inbox->guest_inbox().empty());
        if (c.open == Open::Unsaved) {
            const OpenSharedNote* open = notes->open_note();
            ASSERT_NE(open, nullptr);
            EXPECT_TRUE(open->gone);
            EXPECT_FALSE(open->conflict);
            EXPECT_TRUE(notes->editor()->read_only());
            EXPECT_TRUE(notes->has_unsaved_changes());
            EXPECT_TRUE(model->guest_session()->directory.notes.empty());
            EXPECT_TRUE(model->guest_session()->handles.empty());
            EXPECT_EQ(model->guest_session()->member, c.member);
        }
        if (c.request_running) {
            // Nothing changed: the member record is the old one.
            EXPECT_EQ(model->guest_session()->member, approved());
            EXPECT_FALSE(model->guest_session()->directory.notes.empty());
        }
        if (model->guest_session() != nullptr) model->leave_shared_session();
        host_membership(std::optional<Member>(approved()));
    }
}

TEST_F(InboxTest, TheEditPermissionDecidesWhetherTheOpenNoteIsReadOnly) {
    join_share();
    open_listed_note();
    EXPECT_FALSE(notes->editor()->read_only());
    host_membership(std::optional<Member>(approved(false)));
    const int before = notified;
    refresh(true);
    EXPECT_TRUE(notes->editor()->read_only());
    EXPECT_GT(notified, before);
    EXPECT_EQ(model->guest_session()->member, approved(false));
    // The same record again redraws nothing.
    const int again = notified;
    refresh(true);
    EXPECT_EQ(notified, again);
    host_membership(std::optional<Member>(approved(true)));
    refresh(true);
    EXPECT_FALSE(notes->editor()->read_only());
}

// ---- Rows --------------------------------------------------------------------------------------------------------

TEST(InboxRows, UnreadFirstThenTimedThenNewestAndHostBeforeGuestOnTies) {
    struct Case {
        const char* name;
        std::vector<Notification> host;
        std::vector<Notification> guest;
        std::vector<std::pair<CommentSource, int>> expected;
    };
    using S = CommentSource;
    const Case cases[] = {
        {"unread before read", {entry(1, true, 50)}, {entry(2, false, 10)}, {{S::Guest, 2}, {S::Host, 1}}},
        {"unread untimed after unread timed, before read",
         {entry(1, false, std::nullopt), entry(2, true, 90)},
         {entry(3, false, 5)},
         {{S::Guest, 3}, {S::Host, 1}, {S::Host, 2}}},
        {"newest first", {entry(1, false, 10), entry(2, false, 30)}, {entry(3, false, 20)},
         {{S::Host, 2}, {S::Guest, 3}, {S::Host, 1}}},
        {"equal state and time keep host before guest", {entry(1, false, 10)}, {entry(2, false, 10)},
         {{S::Host, 1}, {S::Guest, 2}}},
        {"equal untimed keep their order", {entry(2, true, std::nullopt), entry(1, true, std::nullopt)},
         {entry(3, true, std::nullopt)}, {{S::Host, 2}, {S::Host, 1}, {S::Guest, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<CommentSource, int>> got;
        for (const InboxItem& item : merged_inbox(c.host, c.guest)) {
            for (int n = 1; n <= 3; ++n)
                if (item.entry->id == id_of(n)) got.emplace_back(item.origin, n);
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(InboxRows, DatesOutsideTheCalendarShowNoTime) {
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        std::int64_t seconds;
        std::optional<std::string> shown;
    };
    const Case cases[] = {
        {0, "1970-01-01 00:00"},
        {1'700'000'000, "2023-11-14 22:13"},
        {-62'135'596'800, "0001-01-01 00:00"},  // the calendar's first minute
        {-62'135'596'801, std::nullopt},        // a second before it
        {253'402'300'799, "9999-12-31 23:59"},  // its last second
        {253'402'300'800, std::nullopt},        // the year 10000
        {INT64_MAX, std::nullopt},
        {INT64_MIN, std::nullopt},
        {67'768'036'191'676'800, std::nullopt},  // beyond what the year field of the conversion holds
    };
    for (const Case& c : cases) EXPECT_EQ(local_time_text(c.seconds), c.shown) << c.seconds;
    // A row with such a date still has its header and text.
    Notification far = entry(1, false, INT64_MAX);
    const InboxRowText row = inbox_row_text(far);
    EXPECT_FALSE(row.time);
    EXPECT_EQ(row.header, translate_with("common.mention_from", {{"0", "Ann"}}));
    EXPECT_EQ(row.text, "entry 1");
    EXPECT_EQ(row.element_id, id_of(1).to_string());
}

TEST(InboxRows, HeadersTextsAndPathsByKind) {
    struct Case {
        NotificationKind kind;
        std::string header_key;
        bool has_path;
    };
    const Case cases[] = {
        {NotificationKind::CommentMention, "common.mention_from", true},
        {NotificationKind::NoteMention, "common.mention_from", true},
        {NotificationKind::SharedChange, "collaboration.shared_note_activity", false},
        {NotificationKind::TagChange, "collaboration.tag_activity", false},
        {NotificationKind::MembershipRequest, "collaboration.member_join_request", false},
    };
    for (const Case& c : cases) {
        Notification e = entry(1, true, std::nullopt, c.kind);
        e.path = {"notes", "a.md"};
        const InboxRowText row = inbox_row_text(e);
        EXPECT_EQ(row.header, translate_with(c.header_key, {{"0", "Ann"}})) << c.header_key;
        EXPECT_EQ(row.path.has_value(), c.has_path);
        if (c.has_path) {
            EXPECT_EQ(*row.path, "notes/a.md");
        }
        EXPECT_FALSE(row.unread);
    }
    Notification root = entry(1, false, std::nullopt);
    EXPECT_EQ(inbox_row_text(root).path, ".");
    root.message = ActivityMessage{ActivityMessage::Kind::Edited, "Plan", {}};
    EXPECT_EQ(inbox_row_text(root).text, activity_message_text(*root.message));
}

// ---- The popover, the bell and opening entries ----------------------------------------------------------------

TEST_F(InboxTest, PluginFailuresAreLinesAndCountUntilThePopoverOpens) {
    EXPECT_EQ(inbox->bell_label(), translate("collaboration.notifications"));
    plugin_errors = {{"a.one", "bad manifest"}, {"b.gone", "missing"}};
    plugin_names = {{"a.one", "One"}};
    unseen_plugins = {"a.one"};
    const auto rows = inbox->plugin_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, translate_with("plugins.load_failed", {{"name", "One"}, {"error", "bad manifest"}}));
    EXPECT_EQ(inbox->unread_count(), 1u);
    EXPECT_EQ(inbox->bell_label(), translate_with("collaboration.notifications_unread", {{"unread", "1"}}));
    inbox->set_inbox_open(true);
    EXPECT_TRUE(inbox->inbox_open());
    EXPECT_EQ(inbox->unread_count(), 0u);
    EXPECT_EQ(inbox->plugin_rows().size(), 1u);
    inbox->set_inbox_open(false);
    EXPECT_FALSE(inbox->inbox_open());
}

TEST_F(InboxTest, TheBellCountsBothListsAndTheUnseenPluginFailures) {
    inbox->host_inbox() = {entry(1, false, 1), entry(2, false, 2), entry(3, false, 3), entry(4, true, 4)};
    inbox->guest_inbox() = {entry(5, false, 5), entry(6, true, 6)};
    unseen_plugins = {"a", "b"};
    EXPECT_EQ(inbox->bell_label(), translate_with("collaboration.notifications_unread", {{"unread", "6"}}));
    inbox->set_inbox_open(true);
    EXPECT_EQ(inbox->unread_count(), 4u);
}

// Opening the inbox shows the entries; it marks none of them read: a
// notification counts until it is opened (or its tab or page is), on the
// host's own list and on a joined share's alike.
TEST_F(InboxTest, OpeningTheInboxLeavesTheHostsMentionsUnread) {
    const std::filesystem::path dir = std::filesystem::canonical(shared_dir());
    host(dir);
    sharing::CollaborationStore& collab = model->host_session()->collaboration();
    // Kim, who reads the share, mentions the host in a comment on a shared
    // note and in the note's text.
    std::ofstream(dir / "plan.md") << "";
    auto created = create_note_for_path(*store, (dir / "plan.md").string());
    ASSERT_TRUE(created) << created.error().one_line();
    auto device = sharing::register_device(collab, std::string(64, 'k'));
    ASSERT_TRUE(device) << device.error().one_line();
    Permissions read;
    read.read = true;
    ASSERT_TRUE(sharing::update_member(collab, device->member.id, "Kim", "kim", MemberStatus::Approved, read));
    auto kim = sharing::get_member(collab, device->member.id);
    ASSERT_TRUE(kim) << kim.error().one_line();
    const Note& note = *note_by_id(*store, created->id);
    auto comment = sharing::add_comment(collab, *kim, note.id, note.document.unpack(), std::nullopt, std::nullopt,
                                        std::nullopt, "look @host");
    ASSERT_TRUE(comment) << comment.error().one_line();
    auto summary = sharing::shared_note_summary(note, dir);
    ASSERT_TRUE(summary.has_value());
    const std::vector<Block> before;
    const std::vector<Block> after{para("for @host today")};
    ASSERT_TRUE(sharing::try_record_shared_activity(collab, *kim, *summary, &before, &after, true));

    refresh(true);
    std::size_t mentions = 0;
    for (const Notification& n : inbox->host_inbox()) {
        EXPECT_FALSE(n.read);
        if (n.kind == NotificationKind::CommentMention || n.kind == NotificationKind::NoteMention) ++mentions;
    }
    ASSERT_EQ(mentions, 2u) << "a comment mention and a note mention";
    const std::size_t unread = inbox->unread_count();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        inbox->set_inbox_open(true);
        settle();
        EXPECT_EQ(inbox->unread_count(), unread);
        for (const Notification& n : inbox->host_inbox()) EXPECT_FALSE(n.read) << n.excerpt;
        inbox->set_inbox_open(false);
    }
    // Nor in the store: a new start of hosting finds them unread.
    auto stored = sharing::list_activities(collab, store->notes(), dir, sharing::kHostMemberId);
    ASSERT_TRUE(stored) << stored.error().one_line();
    for (const Notification& n : *stored) EXPECT_FALSE(n.read) << n.excerpt;
}

TEST_F(InboxTest, OpeningTheInboxLeavesTheGuestsMentionsUnread) {
    join_share();
    host_answers({entry(1, false, 1), entry(2, false, 2, NotificationKind::NoteMention),
                  entry(3, false, 3, NotificationKind::SharedChange)});
    refresh(true);
    ASSERT_EQ(inbox->unread_count(), 3u);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        inbox->set_inbox_open(true);
        settle();
        EXPECT_EQ(inbox->unread_count(), 3u);
        inbox->set_inbox_open(false);
    }
    std::lock_guard lock(fake->mutex);
    EXPECT_EQ(fake->marked, std::vector<Uuid>{}) << "no read mark was sent to the host";
}

TEST_F(InboxTest, OpeningAnEntryRoutesByItsKind) {
    join_share();
    struct Case {
        NotificationKind kind;
        std::optional<SidebarTab> tab;
        bool shared_folder_shown;
    };
    const Case cases[] = {
        {NotificationKind::TagChange, SidebarTab::Tags, false},
        {NotificationKind::MembershipRequest, SidebarTab::Admin, false},
    };
    for (const Case& c : cases) {
        tabs_selected.clear();
        inbox->set_inbox_open(true);
        settle();
        inbox->open_inbox_entry(CommentSource::Guest, entry(1, false, 1, c.kind));
        EXPECT_FALSE(inbox->inbox_open());
        EXPECT_EQ(tabs_selected, std::vector<SidebarTab>{*c.tab});
    }
    // A guest's shared-note change shows the shared folder and marks every
    // unread change of the guest list read.
    flags.shared_folder_shown = false;
    host_answers({entry(1, false, 1, NotificationKind::SharedChange), entry(2, false, 2, NotificationKind::SharedChange),
                  entry(3, false, 3, NotificationKind::TagChange)});
    refresh(true);
    tabs_selected.clear();
    inbox->open_inbox_entry(CommentSource::Guest, inbox->guest_inbox().at(1));
    settle();
    EXPECT_TRUE(flags.shared_folder_shown);
    EXPECT_TRUE(tabs_selected.empty());
    EXPECT_EQ(fake->marked, (std::vector<Uuid>{id_of(1), id_of(2)}));
    EXPECT_EQ(inbox->unread_count(), 1u);
    // The host's own change opens the Paths tab.
    inbox->open_inbox_entry(CommentSource::Host, entry(7, false, 1, NotificationKind::SharedChange));
    EXPECT_EQ(tabs_selected, std::vector<SidebarTab>{SidebarTab::Paths});
}

TEST_F(InboxTest, AGuestMentionOpensItsNoteAndThenItsComment) {
    join_share();
    {
        std::lock_guard lock(fake->mutex);
        fake->note.summary.id = id_of(900);
        fake->note.summary.paths = {{"a.md"}};
        fake->note.document.blocks = {para("one")};
        fake->note.revision = "rev-1";
    }
    const Notification mention = entry(1, false, 10);
    inbox->open_inbox_entry(CommentSource::Guest, mention);
    EXPECT_TRUE(composers_opened.empty());
    settle();
    ASSERT_NE(notes->open_note(), nullptr);
    ASSERT_EQ(composers_opened.size(), 1u);
    EXPECT_EQ(composers_opened[0].id, mention.id);
    // The note already open: no second open, the comment at once.
    flags.sharing_page_open = true;
    const std::uint64_t serial = notes->open_note()->editor_serial;
    inbox->open_inbox_entry(CommentSource::Guest, mention);
    EXPECT_EQ(composers_opened.size(), 2u);
    EXPECT_FALSE(flags.sharing_page_open);
    EXPECT_EQ(notes->open_note()->editor_serial, serial);
    // A note mention marks its entry read instead.
    Notification note_mention = entry(2, false, 10, NotificationKind::NoteMention);
    inbox->open_inbox_entry(CommentSource::Guest, note_mention);
    settle();
    EXPECT_EQ(composers_opened.size(), 2u);
    EXPECT_EQ(fake->marked, std::vector<Uuid>{id_of(2)});
}

TEST_F(InboxTest, AMentionOfAnotherNoteAsksBeforeDroppingUnsavedEdits) {
    join_share();
    open_listed_note();
    type_into_open_note();
    Notification other = entry(1, false, 10);
    other.note_id = id_of(901);
    inbox->open_inbox_entry(CommentSource::Guest, other);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->title, translate("hosting.this_shared_note_has_unsaved_changes"));
    answer_prompt(0);
    settle();
    EXPECT_TRUE(notes->has_unsaved_changes());
    EXPECT_TRUE(composers_opened.empty());
    EXPECT_FALSE(flags.request_in_progress);
}

TEST_F(InboxTest, AMentionWhileASharingRequestRunsOpensNothing) {
    join_share();
    flags.request_in_progress = true;
    inbox->open_inbox_entry(CommentSource::Guest, entry(1, false, 10));
    EXPECT_EQ(status, translate("collaboration.a_sharing_request_is_in_progress"));
    EXPECT_TRUE(composers_opened.empty());
    flags.request_in_progress = false;
}

}  // namespace

}  // namespace inbox_model_test
