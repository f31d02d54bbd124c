// The hosting user's own work on the notes of the shared folder reaches the
// members' activity inboxes the way a guest's requests would: saving (once
// the typing has paused), making a note by opening a path, an import,
// deleting, linking and relinking. Notes outside the folder, and everything
// while nothing is hosted, tell the members nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>

#include "editor/memory_input.hpp"
#include "i18n/i18n.hpp"
#include "sharing/collaboration/inbox.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/hosting.hpp"
#include "sharing/shared_notes.hpp"
#include "ui/workspace.hpp"
#include "ui/ui_fixture.hpp"

namespace dovu::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct HostActivityTest : ::testing::Test {
    testing::DataFolder data;
    testing::TempFolder files;
    ManualClock manual;
    std::unique_ptr<Workspace> workspace;
    fs::path shared;
    fs::path outside;
    Uuid kim;

    void SetUp() override {
        set_ui_language(Language::English);
        workspace = std::make_unique<Workspace>(data.open_store(), data.claim(), data.data(), false,
                                                WindowSize{1060, 720}, manual.clock());
        // The local comment store is made on a thread of its own while the
        // window starts; hosting, which opens the same file, waits for it
        // here, as the window's hosting comes long after its start.
        ASSERT_TRUE(workspace->pages().local_comments().has_value());
        shared = fs::canonical(files.path()) / "Team";
        outside = fs::canonical(files.path()) / "Private";
        fs::create_directories(shared);
        fs::create_directories(outside);
    }
    void TearDown() override { workspace.reset(); }

    // Hosts the shared folder (its members and activity are those of the
    // folder's last hosting).
    void host_folder() {
        auto hosting = sharing::start_hosting(data.data(), shared, "Team", "127.0.0.1", 0);
        ASSERT_TRUE(hosting) << hosting.error().one_line();
        workspace->pages().sharing_model().on_hosting_started(std::move(hosting), HostNetwork{});
        ASSERT_NE(host(), nullptr);
    }
    void start_hosting() {
        host_folder();
        // One approved member who reads the share.
        auto device = sharing::register_device(host()->collaboration(), std::string(64, 'a'));
        ASSERT_TRUE(device) << device.error().one_line();
        Permissions read;
        read.read = true;
        ASSERT_TRUE(sharing::update_member(host()->collaboration(), device->member.id, "Kim", "kim",
                                           MemberStatus::Approved, read));
        kim = device->member.id;
        // Joining asked the host; that request is no concern of these tests.
        read_inbox();
    }

    sharing::HostSession* host() { return workspace->pages().sharing_model().host_session(); }

    fs::path file(const fs::path& path, std::string_view body = "") {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << body;
        return path;
    }
    // Opens (making) the note of the file and selects it.
    Uuid open(const fs::path& path) {
        EXPECT_TRUE(workspace->note_actions().open_linked_note(file(path).string()));
        return *workspace->selection().selected_note_id();
    }
    void type(std::string_view text) {
        editor::Editor* editor = workspace->selection().editor();
        ASSERT_NE(editor, nullptr);
        auto* input = dynamic_cast<editor::MemoryInput*>(editor->blocks().front().input.get());
        ASSERT_NE(input, nullptr);
        for (std::size_t i = 0; i < text.size(); ++i) input->type(text.substr(i, 1));
    }

    // Kim's unread inbox lines, newest first.
    std::vector<std::string> inbox() {
        auto listed = sharing::list_activities(host()->collaboration(), workspace->store().notes(), shared, kim);
        EXPECT_TRUE(listed) << listed.error().one_line();
        std::vector<std::string> lines;
        if (!listed) return lines;
        for (const Notification& entry : *listed) {
            if (!entry.read) lines.push_back(entry.excerpt);
        }
        return lines;
    }
    // The stored lines of one kind for Kim, as first recorded or last updated.
    std::vector<std::string> stored_excerpts(const std::string& kind) {
        auto stmt = host()->collaboration().connection().prepare(
            "SELECT excerpt FROM activities WHERE kind = ? AND member_id = ? ORDER BY rowid");
        EXPECT_TRUE(stmt.has_value());
        std::vector<std::string> lines;
        if (!stmt) return lines;
        EXPECT_TRUE(stmt->bind_text(1, kind));
        EXPECT_TRUE(stmt->bind_blob(2, kim.bytes()));
        while (true) {
            auto row = stmt->step();
            EXPECT_TRUE(row.has_value());
            if (!row || !*row) break;
            auto text = stmt->column_text(0);
            EXPECT_TRUE(text.has_value());
            if (text) lines.push_back(*text);
        }
        return lines;
    }
    // Kim reads everything: what comes next starts new rows.
    void read_inbox() {
        auto listed = sharing::list_activities(host()->collaboration(), workspace->store().notes(), shared, kim);
        ASSERT_TRUE(listed) << listed.error().one_line();
        for (const Notification& entry : *listed) {
            ASSERT_TRUE(sharing::mark_read(host()->collaboration(), kim, entry.id));
        }
    }
};

using Lines = std::vector<std::string>;

TEST_F(HostActivityTest, TheHostsTypingIsToldOnceItPausesWithItsTagsAndMentions) {
    start_hosting();
    open(shared / "plan.md");
    read_inbox();
    type("Plan #idea for @kim today");
    EXPECT_EQ(inbox(), Lines{}) << "the activity waits until the typing pauses";
    manual.advance(kEditActivityQuiet - 1ms);
    workspace->poll();
    EXPECT_EQ(inbox(), Lines{});
    manual.advance(1ms);
    workspace->poll();
    EXPECT_EQ(inbox(), (Lines{"Mentioned @kim in “plan.md”", "Updated tags in “plan.md”", "Edited “plan.md”"}));
    read_inbox();
    // A mention already there is not told again; a tag's count is.
    type(" #idea");
    manual.advance(kEditActivityQuiet);
    workspace->poll();
    EXPECT_EQ(inbox(), (Lines{"Updated tags in “plan.md”", "Edited “plan.md”"}));
}

TEST_F(HostActivityTest, TypingThatNeverPausesIsToldAfterTheLongestWait) {
    start_hosting();
    open(shared / "plan.md");
    read_inbox();
    for (auto waited = 0ms; waited < kEditActivityLongest; waited += kEditActivityQuiet / 2) {
        type("a");
        workspace->poll();
        EXPECT_EQ(inbox(), Lines{});
        manual.advance(kEditActivityQuiet / 2);
    }
    type("a");
    workspace->poll();
    EXPECT_EQ(inbox(), Lines{"Edited “plan.md”"});
}

TEST_F(HostActivityTest, WaitingEditsAreToldBeforeHostingStopsAndBeforeTheWindowCloses) {
    struct Case {
        const char* note;
        std::function<void(HostActivityTest&)> end;
    };
    const std::vector<Case> cases = {
        {"closed.md", [](HostActivityTest& t) { EXPECT_TRUE(t.workspace->should_close(std::cerr)); }},
        {"stopped.md", [](HostActivityTest& t) {
             t.workspace->pages().sharing_model().stop_hosting();
             // The activity is read from the folder's next hosting.
             t.host_folder();
         }},
    };
    start_hosting();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        open(shared / c.note);
        read_inbox();
        type("#idea");
        c.end(*this);
        const std::string title = std::string("“") + c.note + "”";
        EXPECT_EQ(inbox(), (Lines{"Updated tags in " + title, "Edited " + title}));
    }
}

TEST_F(HostActivityTest, AWaitingEditIsToldBeforeAGuestsRequestIsAnswered) {
    start_hosting();
    // Lee may edit.
    auto device = sharing::register_device(host()->collaboration(), std::string(64, 'b'));
    ASSERT_TRUE(device) << device.error().one_line();
    Permissions edit;
    edit.read = edit.edit = true;
    ASSERT_TRUE(sharing::update_member(host()->collaboration(), device->member.id, "Lee", "lee",
                                       MemberStatus::Approved, edit));
    const Uuid plan = open(shared / "plan.md");
    read_inbox();
    type("#idea");
    // Lee saves the note with a tag of Lee's own before the host's typing
    // has paused.
    const Note* stored = note_by_id(workspace->store(), plan);
    ASSERT_NE(stored, nullptr);
    Document lee_document = stored->document.unpack();
    ASSERT_FALSE(lee_document.blocks.empty());
    lee_document.blocks.push_back(new_text_block(TextStyle{}, "#lee", {}, {}));
    auto channel = sharing::make_reply_channel();
    ASSERT_TRUE(host()->queue().offer(sharing::PendingRequest{
        Request{request::Save{false, plan, sharing::note_revision(*stored, nullptr), lee_document, {}}},
        std::string(64, 'b'), host()->token_lock().current(), Language::English, std::move(channel.sender)}));
    workspace->answer_guest_requests();
    auto reply = channel.receiver.wait(Clock::system(), std::chrono::milliseconds(0));
    ASSERT_TRUE(reply.has_value()) << "the guest's save was not answered";
    manual.advance(kEditActivityLongest);
    workspace->poll();
    // The host's edit was told before Lee's, so the rows name Lee, who
    // changed the note last; the host's typing does not take Lee's tag for
    // its own.
    auto listed = sharing::list_activities(host()->collaboration(), workspace->store().notes(), shared, kim);
    ASSERT_TRUE(listed) << listed.error().one_line();
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Notification& entry : *listed) {
        if (!entry.read) rows.emplace_back(entry.author_name, entry.excerpt);
    }
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"Lee", "Updated tags in “plan.md”"},
                                                                      {"Lee", "Edited “plan.md”"}}));
}

// The program's end lets the store's notes go before the window is taken
// apart: an edit still waiting is told before that, not dropped after it.
TEST_F(HostActivityTest, AWaitingEditIsToldBeforeTheProgramLetsTheNotesGo) {
    start_hosting();
    open(shared / "last.md");
    read_inbox();
    type("#idea");
    workspace->keep_notes_at_exit();
    EXPECT_FALSE(workspace->host_activity().edits_waiting());
    EXPECT_EQ(inbox(), (Lines{"Updated tags in “last.md”", "Edited “last.md”"}));
}

// Guests that sync on their timer (listings, inboxes, comments) and save
// other notes leave the host's typing to its pause: it is told once, when
// the typing pauses, not at every request.
TEST_F(HostActivityTest, GuestsSyncingMeanwhileLeaveTheHostsTypingToItsPause) {
    start_hosting();
    const Uuid other = open(shared / "other.md");
    const Note* stored = note_by_id(workspace->store(), other);
    ASSERT_NE(stored, nullptr);
    const std::string other_revision = sharing::note_revision(*stored, nullptr);
    const Uuid plan = open(shared / "plan.md");
    read_inbox();
    std::vector<Request> requests = {
        Request{request::Synchronize{std::nullopt}},
        Request{request::ActivityInbox{}},
        Request{request::Notifications{}},
        Request{request::Comments{plan}},
        Request{request::Save{false, other, other_revision, Document{{new_text_block(TextStyle{}, "kim's", {}, {})}}, {}}},
    };
    for (Request& r : requests) {
        type("a");
        auto channel = sharing::make_reply_channel();
        ASSERT_TRUE(host()->queue().offer(sharing::PendingRequest{std::move(r), std::string(64, 'a'),
                                                                  host()->token_lock().current(), Language::English,
                                                                  std::move(channel.sender)}));
        workspace->poll();
        EXPECT_TRUE(workspace->host_activity().edits_waiting()) << "a guest's request told the host's typing";
        manual.advance(kEditActivityQuiet / 2);
    }
    const auto edited = [&] {
        std::size_t count = 0;
        for (const std::string& line : inbox()) count += line == "Edited “plan.md”";
        return count;
    };
    EXPECT_EQ(edited(), 0u);
    manual.advance(kEditActivityQuiet);
    workspace->poll();
    EXPECT_EQ(edited(), 1u);
}

TEST_F(HostActivityTest, NotesOutsideTheShareAndNotesWhileNotHostingTellNothing) {
    // Not hosting: typing, then hosting starts.
    open(shared / "before.md");
    type("#idea");
    manual.advance(kEditActivityLongest);
    workspace->poll();
    start_hosting();
    workspace->poll();
    EXPECT_EQ(inbox(), Lines{});
    // Hosting, outside the share.
    const Uuid private_note = open(outside / "diary.md");
    type("#idea @kim.");
    manual.advance(kEditActivityQuiet);
    workspace->poll();
    workspace->note_actions().delete_confirmed_note(private_note);
    EXPECT_EQ(inbox(), Lines{});
}

TEST_F(HostActivityTest, ANoteMadeByOpeningAPathInTheShareIsAdded) {
    start_hosting();
    open(outside / "diary.md");
    EXPECT_EQ(inbox(), Lines{});
    open(shared / "new.md");
    EXPECT_EQ(inbox(), Lines{"Added “new.md”"});
    read_inbox();
    // Opening it again makes nothing new.
    open(shared / "new.md");
    EXPECT_EQ(inbox(), Lines{});
}

TEST_F(HostActivityTest, NotesMadeByAnImportAreAdded) {
    start_hosting();
    std::vector<ImportedNote> items;
    for (const fs::path& path : {shared / "vault" / "a.md", outside / "b.md"}) items.push_back({file(path), {}, {}, {}});
    auto created = import_notes(workspace->store(), items);
    ASSERT_TRUE(created) << created.error().one_line();
    workspace->host_activity().notes_created(*created);
    // An imported note is named by its file.
    EXPECT_EQ(inbox(), Lines{"Added “a”"});
}

TEST_F(HostActivityTest, DeletingASharedNoteIsToldWithItsTagsAndItsWaitingEdit) {
    start_hosting();
    const Uuid plan = open(shared / "plan.md");
    read_inbox();
    type("#idea for @kim today");
    // The edit has not been told yet when the note goes: it is told first.
    workspace->note_actions().delete_confirmed_note(plan);
    EXPECT_EQ(inbox(), (Lines{"Updated tags in “plan.md”", "Deleted “plan.md”"}));
    // The inbox lists no mention of a note that is gone; the row is there.
    EXPECT_EQ(stored_excerpts("mention"), Lines{"Mentioned @kim in “plan.md”"});
}

// The deletion's own record tells the tags, whether or not an edit of the
// note waits: here the edit that gave it its tag was told and read before.
TEST_F(HostActivityTest, DeletingATaggedNoteWithNoEditWaitingIsToldWithItsTags) {
    start_hosting();
    const Uuid plan = open(shared / "plan.md");
    type("#idea for @kim today");
    manual.advance(kEditActivityQuiet);
    workspace->poll();
    ASSERT_FALSE(workspace->host_activity().edits_waiting());
    ASSERT_EQ(inbox(), (Lines{"Mentioned @kim in “plan.md”", "Updated tags in “plan.md”", "Edited “plan.md”"}));
    read_inbox();
    workspace->note_actions().delete_confirmed_note(plan);
    EXPECT_EQ(inbox(), (Lines{"Updated tags in “plan.md”", "Deleted “plan.md”"}));
    // A deletion never mentions anybody anew.
    EXPECT_EQ(stored_excerpts("mention"), Lines{"Mentioned @kim in “plan.md”"});
}

TEST_F(HostActivityTest, RelinkingAndLinkingTellWhereTheNoteWent) {
    struct Case {
        const char* name;
        fs::path from;
        fs::path to;
        bool link;  // the Link form adds the path; else the old one is replaced
        Lines told;
    };
    const std::vector<Case> cases = {
        {"inside to inside", shared / "a.md", shared / "moved" / "a.md", false,
         {"Changed linked path for “moved/a.md”"}},
        {"inside to outside", shared / "b.md", outside / "b.md", false, {"Moved “b.md” outside the shared folder"}},
        {"outside to inside", outside / "c.md", shared / "c.md", false, {"Added “c.md”"}},
        {"outside to outside", outside / "d.md", outside / "e.md", false, {}},
        {"a second path inside", shared / "f.md", shared / "g.md", true, {"Changed linked path for “f.md”"}},
        {"a second path outside", shared / "h.md", outside / "h.md", true, {}},
    };
    start_hosting();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Uuid id = open(c.from);
        file(c.to);
        read_inbox();
        if (c.link) {
            workspace->forms().open_note_form(NoteFormKind::Link, id);
            workspace->forms().set_form_text(c.to.string());
            workspace->forms().submit_note_form();
            EXPECT_FALSE(workspace->forms().form().has_value()) << workspace->status_line().value_or("");
        } else {
            workspace->paths().relink_linked_path(id, c.from, c.to.string());
            EXPECT_FALSE(workspace->status_line()) << *workspace->status_line();
        }
        EXPECT_EQ(inbox(), c.told);
    }
}

}  // namespace
}  // namespace dovu::ui
