// The joined share's folder without a window: folds, clicks on rows, the
// guard before leaving the open shared note, the debounced search on a
// manual clock, and deleting the open shared note with its guards and
// session checks. The open shared note is a fake behind the model's ports.

#include <gtest/gtest.h>

#include <mutex>

#include "sharing_fixture.hpp"
#include "support/settle_jobs.hpp"

using namespace dovu;
using namespace dovu::ui;
using namespace std::chrono_literals;

namespace {

// The number fills the last group, padded to twelve digits, so id_of(2) ends in 000000000002. The
// 24 fixed characters and those twelve make 36, and text has one more place for the terminator.
Uuid id_of(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return Uuid::parse(text).value();
}

// The summary gets exactly one path. Without an alias, s.alias stays empty.
Summary listed(int n, SharedPath path, std::optional<std::string> alias = std::nullopt) {
    Summary s;
    s.id = id_of(n);
    s.paths = {std::move(path)};
    s.alias = std::move(alias);
    return s;
}

// The notes are listed as docs/b.md, plan.md, docs/c.md, with the folder's two notes apart, so a
// test of the rows also sees that the tree groups them under docs and does not follow the
// listing's order.
Directory team_listing() {
    Directory d;
    d.alias = "Team";
    d.supports_search = true;
    d.notes = {listed(1, {"docs", "b.md"}), listed(2, {"plan.md"}, "Plan"), listed(3, {"docs", "c.md"})};
    return d;
}

// One record for each call of the model's open port. The fake opens nothing by itself: a test that
// needs the note open afterwards calls open().
struct OpenCall {
    SharedPath path;
    std::optional<Uuid> id;
    bool skip_save = false;
    std::optional<std::string> tag;
};

// Joins a share with the folder model wired to recording ports. The model asks open_note and
// search_text for the current state, while its actions end up in the counters and vectors, which a
// test reads afterwards.
struct SharedFolder : dovu::testing::SharingFixture {
    // Time stands still until a test advances it, so a search falls due exactly where the test
    // says and never because the machine is slow.
    ManualClock manual;
    // Stands for the note editor's state. The model gets it through a port, so assigning or
    // resetting it changes what the model sees the next time it asks, without any event.
    std::optional<OpenSharedNoteView> open_note;
    std::vector<OpenCall> open_calls;
    std::vector<std::string> revealed;
    int closed = 0;
    int sync_cancelled = 0;
    std::vector<bool> inbox_refreshes;
    int banner_cleared = 0;
    std::vector<std::filesystem::path> locations;
    std::string search_text;
    // The delays the model asked to be woken after. No timer runs behind them: the test has to
    // advance the clock and call run_due_search() itself.
    std::vector<std::chrono::milliseconds> wakes;
    // Guards searches_sent and deletes_sent, which the request handlers fill from job threads.
    // Tests read the vectors without the lock only after settle(); while a job may still be
    // running they go through searches().
    std::mutex sent_mutex;
    std::vector<std::string> searches_sent;
    std::vector<Uuid> deletes_sent;

    void SetUp() override {
        // The clock and the handlers are put in place before the base SetUp(). The ports come
        // after it, since wire() reaches the folder through model.
        clock = manual.clock();
        listing = [] { return Result<Directory>(team_listing()); };
        // Whatever the query, the answer is the one note plan.md, so tests tell searches apart by
        // the recorded texts and not by the results.
        search = [this](std::string query) {
            std::lock_guard lock(sent_mutex);
            searches_sent.push_back(query);
            return Result<std::vector<Summary>>(std::vector<Summary>{listed(2, {"plan.md"}, "Plan")});
        };
        remove = [this](const Uuid& id) {
            std::lock_guard lock(sent_mutex);
            deletes_sent.push_back(id);
            // A default Status means success.
            return Status{};
        };
        SharingFixture::SetUp();
        wire();
    }
    void wire() {
        SharedNotePorts note;
        note.open_note = [this] { return open_note; };
        note.open_shared_note = [this](SharedPath path, std::optional<Uuid> id, bool skip, std::optional<std::string> tag) {
            open_calls.push_back({std::move(path), id, skip, std::move(tag)});
        };
        note.reveal_tag = [this](const std::string& tag) { revealed.push_back(tag); };
        // Empties the fake as well as counting, so from here on the model is told that no note is
        // open.
        note.close_shared_note = [this] {
            ++closed;
            open_note.reset();
        };
        note.cancel_sync = [this] { ++sync_cancelled; };
        note.refresh_inbox = [this](bool force) { inbox_refreshes.push_back(force); };
        folder().set_note_ports(std::move(note));
        SharedFolderPorts ports;
        ports.search_text = [this] { return search_text; };
        ports.wake_after = [this](std::chrono::milliseconds delay) { wakes.push_back(delay); };
        ports.open_location = [this](const std::filesystem::path& p) { locations.push_back(p); };
        ports.clear_save_banner = [this] { ++banner_cleared; };
        folder().set_folder_ports(std::move(ports));
    }
    SharedFolderModel& folder() { return model->shared_folder(); }
    const GuestSession& session() { return *model->guest_session(); }

    void join_team(std::optional<Member> member = std::nullopt) {
        // The member is captured by value because the handler outlives this call and may run again
        // on a later request.
        membership = [member] { return Result<std::optional<Member>>(member); };
        join("a@h:1");
        // A failed ASSERT leaves this helper but not the test that called it. The status is
        // printed because it holds the reason a join was turned down.
        ASSERT_NE(model->guest_session(), nullptr) << status.value_or("");
    }
    // A keystroke in the sidebar's search input.
    void type(std::string text) {
        // The text has to be stored before the event, as the model reads it through the
        // search_text port and the event itself carries none.
        search_text = std::move(text);
        folder().on_search_input_event();
    }
    std::size_t searches() {
        std::lock_guard lock(sent_mutex);
        return searches_sent.size();
    }
    // Changes the fake without telling the model, as if the note had been opened elsewhere. With
    // gone set, the note is still open here but no longer on the host.
    void open(int n, SharedPath path, bool gone = false) { open_note = OpenSharedNoteView{std::move(path), id_of(n), gone}; }
};

// The permission is added by hand because member_with() alone gives an approved member who may not
// delete.
Member deleter() {
    Member m = dovu::testing::member_with(MemberStatus::Approved, true);
    m.permissions.delete_ = true;
    return m;
}

// ---- Folds and clicks ---------------------------------------------------------------------------

TEST_F(SharedFolder, JoiningShowsTheTreeUnderTheSharesName) {
    join_team();
    EXPECT_TRUE(flags.shared_folder_shown);
    SharedFolderList list = folder().sidebar_list();
    EXPECT_EQ(list.header, "Team");
    std::vector<std::string> ids;
    for (const SidebarRow& r : list.all_rows()) ids.push_back(r.element_id());
    // A folder's row comes right before the notes in it, and its id has the same form as a note's,
    // without a file name.
    EXPECT_EQ(ids, (std::vector<std::string>{"shared:docs", "shared:docs/b.md", "shared:docs/c.md", "shared:plan.md"}));
    // A tree row shows the file name and then the alias. A search result for the same note shows
    // the alias alone.
    EXPECT_EQ(list.all_rows()[3].title, "plan.md \u00B7 Plan");
    // An empty listing says so under the header.
    listing = [] { return Result<Directory>(Directory{"Empty", {}, true, false, false, false}); };
    // The new handler has no effect until the listing is requested again.
    model->refresh_shared_notes();
    settle();
    list = folder().sidebar_list();
    EXPECT_EQ(list.header, "Empty");
    EXPECT_TRUE(list.all_rows().empty());
    EXPECT_EQ(list.empty_text, text("hosting.no_shared_notes_yet"));
}

TEST_F(SharedFolder, FoldsToggleAreRevealedAndAreForgottenOnLeaving) {
    join_team();
    folder().toggle_shared_folder({"docs"});
    // The listing has no folder x. Its fold is stored all the same but hides nothing, so the four
    // rows drop to two through docs alone.
    folder().toggle_shared_folder({"x"});
    EXPECT_EQ(folder().sidebar_list().all_rows().size(), 2u);  // docs folded, plan.md
    folder().toggle_shared_folder({"x"});
    EXPECT_EQ(folder().collapsed_shared_folders(), (std::set<SharedPath>{{"docs"}}));
    // Opening a note below a folded folder unfolds its ancestors only.
    folder().toggle_shared_folder({});
    folder().toggle_shared_folder({"docs", "b.md"});
    folder().toggle_shared_folder({"docsx"});
    // The empty path, docs and docs/b.md itself must all be gone from the set afterwards. Paths
    // are compared part by part, so docsx stays folded although its name starts with docs.
    folder().reveal_shared_path({"docs", "b.md"});
    EXPECT_EQ(folder().collapsed_shared_folders(), (std::set<SharedPath>{{"docsx"}}));
    // Leaving and joining again: everything unfolded.
    model->leave_shared_session();
    join_team();
    EXPECT_TRUE(folder().collapsed_shared_folders().empty());
}

TEST_F(SharedFolder, ARowOpensItsNoteOrWithATagJumpsInsideTheOpenOne) {
    join_team();
    // No note is open yet, so the request goes to the open port with its path, id and tag
    // unchanged.
    folder().open_shared_note_at_path({"plan.md"}, id_of(2), false, std::nullopt);
    ASSERT_EQ(open_calls.size(), 1u);
    EXPECT_EQ(open_calls[0].path, (SharedPath{"plan.md"}));
    EXPECT_EQ(open_calls[0].id, id_of(2));
    EXPECT_EQ(open_calls[0].tag, std::nullopt);
    open(2, {"plan.md"});
    // A tag group's row of the note already open: the next occurrence only.
    folder().open_shared_note_at_path({"plan.md"}, id_of(2), false, std::string("todo"));
    EXPECT_EQ(revealed, std::vector<std::string>{"todo"});
    EXPECT_EQ(open_calls.size(), 1u);
    // Without a tag (a search result), another note's row, a gone note or a
    // running request: opened (again) by the open call, which guards itself.
    struct Case {
        const char* name;
        int note;
        std::optional<std::string> tag;
        bool gone;
        bool busy;
    };
    // A jump needs a tag, the same note, a note that is not gone and no running request. Each case
    // breaks one of these four and has to end in an open call.
    for (const Case& c : {Case{"no tag", 2, std::nullopt, false, false}, Case{"another note", 1, "todo", false, false},
                          Case{"gone", 2, "todo", true, false}, Case{"request running", 2, "todo", false, true}}) {
        open(2, {"plan.md"}, c.gone);
        flags.request_in_progress = c.busy;
        const std::size_t before = open_calls.size();
        // The path is plan.md in all the cases, so in "another note" the id is the sole
        // difference: an equal path is not enough to count as the open note.
        folder().open_shared_note_at_path({"plan.md"}, id_of(c.note), false, c.tag);
        EXPECT_EQ(open_calls.size(), before + 1) << c.name;
        EXPECT_EQ(open_calls.back().tag, c.tag) << c.name;
    }
    // Still the single jump from before the loop.
    EXPECT_EQ(revealed.size(), 1u);
    flags.request_in_progress = false;
    // Without the opening wired in nothing happens.
    folder().set_note_ports({});
    folder().open_shared_note_at_path({"plan.md"}, id_of(2), false, std::nullopt);
    // One call from the start of the test and four from the loop; the call without ports added
    // none.
    EXPECT_EQ(open_calls.size(), 5u);
}

TEST_F(SharedFolder, TheContextMenuOpensTheLocalCopy) {
    const auto local = shared_dir("Team");
    membership = [] { return Result<std::optional<Member>>(std::nullopt); };
    join("a@h:1", local.string());
    ASSERT_NE(model->guest_session(), nullptr) << status.value_or("");
    // Row 0 is the folder docs, so its first note is row 1.
    const auto rows = folder().sidebar_list().all_rows();
    ASSERT_EQ(rows[1].element_id(), "shared:docs/b.md");
    ASSERT_TRUE(rows[1].location);
    // The expected path starts from the canonical directory, because the model's locations have
    // symbolic links resolved. Comparing with the plain path would fail where the test directory
    // is reached through a link.
    EXPECT_EQ(std::filesystem::path(*rows[1].location), std::filesystem::canonical(local) / "docs" / "b.md");
    folder().open_shared_location(*rows[1].location);
    EXPECT_EQ(locations, (std::vector<std::filesystem::path>{*rows[1].location}));
}

TEST_F(SharedFolder, LeavingTheOpenNoteIsRefusedWhileItHoldsEditsOrARequestRuns) {
    join_team();
    // No note is set open anywhere in this test, so the refusals below come from the request flag
    // and the unsaved flag alone.
    EXPECT_TRUE(folder().confirm_can_leave_shared_note());
    status = "kept";
    EXPECT_TRUE(folder().confirm_can_leave_shared_note());
    // Permission to leave does not touch the status; a refusal replaces it with its reason.
    EXPECT_EQ(status, "kept");
    flags.request_in_progress = true;
    EXPECT_FALSE(folder().confirm_can_leave_shared_note());
    EXPECT_EQ(status, text("collaboration.a_sharing_request_is_in_progress"));
    // Unsaved edits come first.
    unsaved_shared_note = true;
    // Both reasons hold now, and the sentence about the edits wins.
    EXPECT_FALSE(folder().confirm_can_leave_shared_note());
    EXPECT_EQ(status, text("hosting.save_the_shared_note_before_leaving"));
}

// ---- Search ---------------------------------------------------------------------------------

TEST_F(SharedFolder, KeystrokesWithin200msSendOneSearchForTheWholeText) {
    join_team();
    // The keystrokes fall at 0, 150, 300 and 450 ms. Each moves the due time to 200 ms after
    // itself, so the last makes it 650 ms, while the clock stands at 600 ms after the loop.
    for (const char* text : {"p", "pl", "pla", "plan"}) {
        // Cleared so that the comparison below sees the wake-up for this keystroke and none from
        // the previous round.
        wakes.clear();
        type(text);
        // Each change asks the window's timer anew for the whole delay.
        EXPECT_EQ(wakes, std::vector<std::chrono::milliseconds>{200ms}) << text;
        EXPECT_FALSE(folder().run_due_search()) << text;
        manual.advance(150ms);
        EXPECT_FALSE(folder().run_due_search()) << text;
        // The folder counts as searching from the first keystroke, before anything has been sent.
        EXPECT_EQ(folder().shared_search().state, SharedSearch::State::Searching);
        // The loop variable hides the fixture's text(), hence this->.
        EXPECT_EQ(folder().sidebar_list().empty_text, this->text("hosting.searching_the_shared_folder"));
    }
    settle();
    EXPECT_EQ(searches(), 0u);
    // The clock is now at 649 ms, one short of the due time.
    manual.advance(49ms);
    EXPECT_FALSE(folder().run_due_search());
    // Woken early, it asks to be woken for the rest.
    EXPECT_EQ(wakes.back(), 1ms);
    manual.advance(1ms);
    EXPECT_TRUE(folder().run_due_search());
    EXPECT_FALSE(folder().run_due_search());  // sent once
    settle();
    EXPECT_EQ(searches_sent, std::vector<std::string>{"plan"});
    ASSERT_EQ(folder().shared_search().state, SharedSearch::State::Done);
    const SharedFolderList list = folder().sidebar_list();
    // Results come without the share's header, and their row ids have a prefix of their own, so
    // they cannot clash with the tree's rows.
    EXPECT_EQ(list.header, std::nullopt);
    ASSERT_EQ(list.all_rows().size(), 1u);
    EXPECT_EQ(list.all_rows()[0].element_id(), "listed-share:" + id_of(2).to_string());
    EXPECT_EQ(list.all_rows()[0].title, "Plan");
}

TEST_F(SharedFolder, AnAnswerArrivingAfterANewerSearchStartedIsDropped) {
    join_team();
    // Shared with the handler, so the gate lives as long as a job may wait on it, even if a failed
    // ASSERT ends the test early.
    auto first_gate = std::make_shared<dovu::testing::Gate>();
    search = [this, first_gate](std::string query) -> Result<std::vector<Summary>> {
        {
            // The inner block releases the lock before the wait. If it were held at the gate,
            // searches() on the test's thread would block and the gate would never be opened.
            std::lock_guard lock(sent_mutex);
            searches_sent.push_back(query);
        }
        if (query == "pla") {
            first_gate->wait();
            return std::vector<Summary>{listed(1, {"docs", "b.md"})};
        }
        return std::vector<Summary>{listed(2, {"plan.md"}, "Plan")};
    };
    type("pla");
    manual.advance(200ms);
    ASSERT_TRUE(folder().run_due_search());
    // The first request must have reached its handler before the next letter is typed; otherwise
    // the test would not cover an answer that is already on its way.
    ASSERT_TRUE(dovu::testing::process_until([&] { return searches() == 1; }));
    // 300 ms later a letter more, while the first request is on its way.
    manual.advance(100ms);
    type("plan");
    first_gate->open();
    EXPECT_TRUE(dovu::testing::finish_running_jobs(*jobs));
    // The answer for "pla" has arrived by now, but a newer search is waiting, so it must neither
    // show its note nor end the searching state.
    EXPECT_EQ(folder().shared_search().state, SharedSearch::State::Searching);
    EXPECT_EQ(folder().sidebar_list().empty_text, text("hosting.searching_the_shared_folder"));
    manual.advance(200ms);
    ASSERT_TRUE(folder().run_due_search());
    settle();
    EXPECT_EQ(searches_sent, (std::vector<std::string>{"pla", "plan"}));
    ASSERT_EQ(folder().shared_search().state, SharedSearch::State::Done);
    ASSERT_EQ(folder().shared_search().notes.size(), 1u);
    // The dropped answer held note 1, so finding note 2 shows which answer was kept.
    EXPECT_EQ(folder().shared_search().notes[0].id, id_of(2));
}

TEST_F(SharedFolder, NoSearchIsSentWhenItCannotRun) {
    struct Case {
        const char* name;
        std::string text;
        bool supports_search;
        bool folder_shown;
        std::optional<std::string> shown;  // the text instead of rows; none: the tree
    };
    const std::vector<Case> cases = {
        {"spaces only", " \t\u3000 ", true, true, std::nullopt},
        {"a host without search", "plan", false, true, text("hosting.update_the_host_to_search_shared_notes")},
        {"the local tabs in front", "plan", true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        // The case is copied into the handler, which stays in the fixture after the loop and its
        // variable are gone.
        listing = [c] {
            Directory d = team_listing();
            d.supports_search = c.supports_search;
            return Result<Directory>(d);
        };
        join_team();
        // Set after the join, because joining itself brings the shared folder to the front.
        flags.shared_folder_shown = c.folder_shown;
        type(c.text);
        EXPECT_EQ(folder().shared_search().state, SharedSearch::State::Idle) << c.name;
        manual.advance(1s);
        EXPECT_FALSE(folder().run_due_search()) << c.name;
        if (c.folder_shown) {
            const SharedFolderList list = folder().sidebar_list();
            EXPECT_EQ(list.empty_text, c.shown) << c.name;
            if (!c.shown) {
                EXPECT_FALSE(list.all_rows().empty()) << c.name;
            }
        }
        model->leave_shared_session();
    }
    // Lets any job that was started by mistake finish, so that the count below would include it.
    settle();
    EXPECT_EQ(searches(), 0u);
}

TEST_F(SharedFolder, ASearchCancelledWhileWaitingOrRunningShowsNothing) {
    join_team();
    // Waiting: a tab chosen, nothing is sent.
    type("plan");
    // The search text is still "plan" after this. Cancelling drops the waiting search itself, so
    // the second passing later finds nothing due.
    folder().cancel_shared_search();
    manual.advance(1s);
    EXPECT_FALSE(folder().run_due_search());
    // Running: the answer is dropped.
    type("plan");
    manual.advance(200ms);
    ASSERT_TRUE(folder().run_due_search());
    folder().cancel_shared_search();
    settle();
    // The request did go out; cancelling a running search discards its answer and does not take
    // the request back.
    EXPECT_EQ(searches(), 1u);
    EXPECT_EQ(folder().shared_search().state, SharedSearch::State::Idle);
    // Leaving drops a waiting search too.
    type("plan");
    model->leave_shared_session();
    EXPECT_EQ(folder().shared_search().state, SharedSearch::State::Idle);
}

TEST_F(SharedFolder, AFailedSearchSaysWhatFailedOnceInEachLanguage) {
    // A host that answers a search with anything but a listing fails it with
    // the search's own sentence; the sidebar's line must not say it twice.
    struct Case {
        Language language;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {Language::English, "Could not search shared notes."},
        {Language::Korean, "공유 노트를 검색할 수 없습니다."},
    };
    // Sets the language back even when an ASSERT leaves the test early, so later tests do not run
    // in Korean.
    struct EnglishAfter {
        ~EnglishAfter() { set_ui_language(Language::English); }
    } english_after;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // The program's language: the search's job runs on a thread of its own.
        set_ui_language(c.language);
        join_team();
        // Replaced on the engine, after each join, so the failure reaches the model with exactly
        // this message.
        model->engine().request_search = [](const auto&, std::string) -> Result<std::vector<Summary>> {
            return fail(std::string(translate("sharing.could_not_search_shared_notes")));
        };
        type("x");
        manual.advance(200ms);
        ASSERT_TRUE(folder().run_due_search());
        settle();
        const SharedFolderList list = folder().sidebar_list();
        // The message is already the whole sentence, so it stands alone. Any other error is put
        // inside the sentence, as the next test shows.
        EXPECT_EQ(list.empty_text, c.shown);
        EXPECT_TRUE(list.empty_is_error);
        model->leave_shared_session();
    }
}

TEST_F(SharedFolder, AFailedSearchShowsItsErrorAndAnEmptyOneSaysNoResults) {
    join_team();
    model->engine().request_search = [](const auto&, std::string) -> Result<std::vector<Summary>> {
        // An error is shown as its message and details joined by a colon, here "outer: inner".
        return fail(Error("outer", {"inner"}));
    };
    type("x");
    manual.advance(200ms);
    ASSERT_TRUE(folder().run_due_search());
    settle();
    SharedFolderList list = folder().sidebar_list();
    EXPECT_EQ(list.empty_text, translate_with("hosting.could_not_search_shared_notes", {{"error", "outer: inner"}}));
    EXPECT_TRUE(list.empty_is_error);
    model->engine().request_search = [](const auto&, std::string) { return Result<std::vector<Summary>>(std::vector<Summary>{}); };
    type("y");
    manual.advance(200ms);
    ASSERT_TRUE(folder().run_due_search());
    settle();
    list = folder().sidebar_list();
    EXPECT_EQ(list.empty_text, text("common.no_results"));
    // The mark left by the failed search must not stay on a later one that merely found nothing.
    EXPECT_FALSE(list.empty_is_error);
}

TEST_F(SharedFolder, ASuccessfulRefreshStartsTheSearchAgainAndClearsTheStatus) {
    join_team();
    type("plan");
    manual.advance(200ms);
    ASSERT_TRUE(folder().run_due_search());
    settle();
    ASSERT_EQ(folder().shared_search().state, SharedSearch::State::Done);
    status = "old failure";
    model->refresh_shared_notes();
    settle();
    EXPECT_EQ(status, std::nullopt);
    // The search text has not changed, yet the finished results belong to the old listing. The new
    // search waits the same 200 ms as after a keystroke, which makes two requests in all.
    EXPECT_EQ(folder().shared_search().state, SharedSearch::State::Searching);
    manual.advance(200ms);
    ASSERT_TRUE(folder().run_due_search());
    settle();
    EXPECT_EQ(searches(), 2u);
}

// ---- Deleting the open shared note ------------------------------------------------------------

TEST_F(SharedFolder, TheDeleteButtonIsOfferedOnlyToAnApprovedMemberWithDeleteForAnOpenNote) {
    Member reader = dovu::testing::member_with(MemberStatus::Approved, true);
    // Has the delete permission and lacks only the approval, so this case fails on the status
    // alone.
    Member pending = deleter();
    pending.status = MemberStatus::Pending;
    struct Case {
        const char* name;
        std::optional<Member> member;
        bool note_open;
        bool gone;
        bool offered;
    };
    const std::vector<Case> cases = {
        {"approved with delete", deleter(), true, false, true},
        {"no member record", std::nullopt, true, false, false},
        {"without delete permission", reader, true, false, false},
        {"pending", pending, true, false, false},
        {"no note open", deleter(), false, false, false},
        {"the note is gone", deleter(), true, true, false},
    };
    for (const Case& c : cases) {
        join_team(deleter());
        // The join admits only approved readers: the record is put in after.
        model->guest_session()->member = c.member;
        // The open note lives in the fixture and would otherwise carry over from the previous
        // case.
        open_note.reset();
        if (c.note_open) open(1, {"docs", "b.md"}, c.gone);
        const auto action = folder().delete_action();
        EXPECT_EQ(action.has_value(), c.offered) << c.name;
        if (action) {
            // The action names the join and the note it was offered for. The click and the
            // confirmation pass both on, so the model can tell whether they still match.
            EXPECT_EQ(action->session_id, session().session_id);
            EXPECT_EQ(action->note_id, id_of(1));
        }
        model->leave_shared_session();
    }
}

TEST_F(SharedFolder, DeletingAsksFirstAndAnswersButTheSecondDoNothing) {
    join_team(deleter());
    open(1, {"docs", "b.md"});
    const auto action = folder().delete_action().value();
    // Answer 0 is Cancel, the first in the list, and an empty answer means the prompt was closed
    // without choosing.
    for (std::optional<std::size_t> answer : {std::optional<std::size_t>(0), std::optional<std::size_t>()}) {
        folder().on_delete_shared_note_clicked(action.session_id, action.note_id);
        ASSERT_TRUE(prompt);
        EXPECT_EQ(prompt->title, text("deletion.delete_the_shared_note"));
        EXPECT_EQ(prompt->detail, text("deletion.the_note_saved_on_the_host_and_any"));
        EXPECT_EQ(prompt->answers, (std::vector<std::string>{text("common.cancel"), text("common.delete")}));
        // Nothing is reserved while the prompt stands.
        EXPECT_FALSE(flags.request_in_progress);
        answer_prompt(answer);
        settle();
        // Without this the next round's ASSERT would be met by the old prompt.
        prompt.reset();
    }
    EXPECT_TRUE(deletes_sent.empty());
    EXPECT_EQ(open_note->note_id, id_of(1));
}

TEST_F(SharedFolder, AConfirmationWhoseGuardsNoLongerHoldDoesNothing) {
    struct Case {
        const char* name;
        // Runs between the prompt and its confirmation, when the guards checked at the click may
        // have stopped holding.
        std::function<void(SharedFolder&)> meanwhile;
    };
    const std::vector<Case> cases = {
        {"another note opened", [](SharedFolder& f) { f.open(2, {"plan.md"}); }},
        {"the note closed", [](SharedFolder& f) { f.open_note.reset(); }},
        {"a listing refresh running", [](SharedFolder& f) { f.flags.request_in_progress = true; }},
        {"left and joined again",
         [](SharedFolder& f) {
             // The new join has a session id of its own, so the one kept in the action no longer
             // matches, although share and member are the same.
             f.model->leave_shared_session();
             f.join_team(deleter());
         }},
    };
    for (const Case& c : cases) {
        join_team(deleter());
        open(1, {"docs", "b.md"});
        const auto action = folder().delete_action().value();
        folder().on_delete_shared_note_clicked(action.session_id, action.note_id);
        ASSERT_TRUE(answer_prompt) << c.name;
        c.meanwhile(*this);
        // Clears what the change in between may have written, so a status seen below can only come
        // from the confirmation.
        status.reset();
        answer_prompt(1);
        settle();
        EXPECT_TRUE(deletes_sent.empty()) << c.name;
        EXPECT_EQ(status, std::nullopt) << c.name;
        EXPECT_EQ(sync_cancelled, 0) << c.name;
        // One case sets the flag by hand and no request is there to clear it; left on, it would
        // disturb the next join.
        flags.request_in_progress = false;
        model->leave_shared_session();
    }
}

TEST_F(SharedFolder, ADeletedNoteLeavesTheListingAndIsClosedWithItsEdits) {
    join_team(deleter());
    open(1, {"docs", "b.md"});
    // Leaves a search text standing, which is what makes the search start again once the listing
    // has changed.
    type("b");
    status = "earlier failure";
    auto gate = std::make_shared<dovu::testing::Gate>();
    // The gate holds the request on the host's side, so the state during the deletion can be
    // checked before it ends.
    model->engine().request_delete = [this, gate](const auto&, const Uuid& id) {
        {
            std::lock_guard lock(sent_mutex);
            deletes_sent.push_back(id);
        }
        gate->wait();
        return Status{};
    };
    const auto action = folder().delete_action().value();
    folder().on_delete_shared_note_clicked(action.session_id, action.note_id);
    answer_prompt(1);
    // Running: the sync stopped, the flag set, the status cleared.
    EXPECT_TRUE(flags.request_in_progress);
    EXPECT_EQ(sync_cancelled, 1);
    EXPECT_EQ(status, std::nullopt);
    EXPECT_FALSE(folder().confirm_can_leave_shared_note());
    // The refused leave just above wrote its reason here. It is removed so that the final check
    // sees what the deletion itself leaves behind.
    status.reset();
    // Skips the prompt and goes straight to the deletion. The request flag turns it away, so a
    // single id is recorded below.
    folder().delete_shared_note(action.session_id, action.note_id);  // a second start does nothing
    gate->open();
    settle();
    EXPECT_EQ(deletes_sent, std::vector<Uuid>{id_of(1)});
    EXPECT_FALSE(flags.request_in_progress);
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(open_note);
    EXPECT_EQ(banner_cleared, 1);
    // The inbox is refreshed once, with force set.
    EXPECT_EQ(inbox_refreshes, std::vector<bool>{true});
    EXPECT_EQ(status, std::nullopt);
    std::vector<Uuid> left;
    for (const Summary& s : session().directory.notes) left.push_back(s.id);
    EXPECT_EQ(left, (std::vector<Uuid>{id_of(2), id_of(3)}));
    // The search runs again against the new listing.
    EXPECT_EQ(folder().shared_search().state, SharedSearch::State::Searching);
    // The tree no longer has the note; a folder holding only it goes too.
    search_text.clear();
    // Takes away docs/c.md, the last of the two remaining notes. With docs/b.md deleted, docs is
    // then empty and loses its row.
    model->guest_session()->directory.notes.pop_back();
    std::vector<std::string> ids;
    for (const SidebarRow& r : folder().sidebar_list().all_rows()) ids.push_back(r.element_id());
    EXPECT_EQ(ids, std::vector<std::string>{"shared:plan.md"});
}

TEST_F(SharedFolder, ARefusedDeletionSaysWhyAndKeepsTheNote) {
    join_team(deleter());
    open(1, {"docs", "b.md"});
    model->engine().request_delete = [](const auto&, const Uuid&) -> Status {
        return fail(Error("You do not have permission to delete notes.", {"host"}));
    };
    const auto action = folder().delete_action().value();
    folder().on_delete_shared_note_clicked(action.session_id, action.note_id);
    answer_prompt(1);
    settle();
    // The message ends with a full stop, so its detail follows after a space and not after a colon
    // as in "outer: inner".
    EXPECT_EQ(status, translate_with("deletion.could_not_delete_the_shared_note",
                                     {{"error", "You do not have permission to delete notes. host"}}));
    EXPECT_FALSE(flags.request_in_progress);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(open_note->note_id, id_of(1));
    EXPECT_EQ(session().directory.notes.size(), 3u);
    // The listing, the open note and the inbox are left alone when the host refuses.
    EXPECT_TRUE(inbox_refreshes.empty());
}

TEST_F(SharedFolder, ADeletionResultForAnotherJoinIsDropped) {
    join_team(deleter());
    open(1, {"docs", "b.md"});
    // Kept from the first join, to be passed with a result that arrives during the second.
    const Uuid old_session = session().session_id;
    model->leave_shared_session();
    join_team(deleter());
    open(1, {"docs", "b.md"});
    status = "shown";
    // Note 1 is listed and open in the new join as well, so the session id is all that marks this
    // result as stale. Applied by mistake, it would remove the note and close it.
    as_request_result([&] { folder().on_shared_note_deleted(old_session, id_of(1), Status{}); });
    // A failure is dropped just as silently: its error must not replace the status of the new
    // join.
    as_request_result([&] { folder().on_shared_note_deleted(old_session, id_of(1), fail("refused")); });
    EXPECT_EQ(session().directory.notes.size(), 3u);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(status, "shown");
    // The flag its request set does not outlive it.
    EXPECT_FALSE(flags.request_in_progress);
}

}  // namespace
