#include "ui/workspace.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "platform/files.hpp"
#include "ui/plugins/plugin_manager.hpp"
#include "ui_fixture.hpp"

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;

namespace {

struct WorkspaceFixture : ::testing::Test {
    dovu::testing::DataFolder folder;
    dovu::testing::TempFolder files;
    std::unique_ptr<Workspace> workspace;

    void make(std::optional<std::string> panel_widths = std::nullopt) {
        Store store = folder.open_store();
        if (panel_widths) {
            EXPECT_TRUE(put_setting(store, "panel-widths", *panel_widths));
        }
        workspace = std::make_unique<Workspace>(std::move(store), folder.claim(), folder.data(), false,
                                                WindowSize{1060, 720});
    }
    fs::path inbox() const { return folder.data() / "inbox"; }

    // A request file with the given content and modification time.
    fs::path request(const std::string& name, const std::string& content, long seconds) {
        fs::path p = inbox() / name;
        std::ofstream(p, std::ios::binary) << content;
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), times, 0);
        return p;
    }
    fs::path real_file(const std::string& name) {
        fs::path p = files / name;
        std::ofstream(p) << "# " << name;
        return fs::canonical(p);
    }
    std::vector<std::string> inbox_names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(inbox())) out.push_back(e.path().filename().string());
        return out;
    }
};

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

}  // namespace

TEST_F(WorkspaceFixture, InboxRequestOpensTheNoteOfItsPath) {
    make();
    const fs::path file = real_file("plan.md");
    request("a.json", quoted(file), 100);
    auto result = workspace->poll();
    EXPECT_TRUE(result.raise_window);
    EXPECT_TRUE(result.changed);
    EXPECT_TRUE(inbox_names().empty());
    ASSERT_TRUE(workspace->selection().selected_path());
    EXPECT_EQ(*workspace->selection().selected_path(), file);
    const Note* note = note_by_path(workspace->store().notes(), file);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(workspace->selection().selected_note_id(), note->id);
    auto view = workspace->selection().selected_view();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->title, "plan.md");
    EXPECT_EQ(view->paths, std::vector<std::string>{file.string()});
    EXPECT_FALSE(workspace->status_line());

    // The same path again finds the same note instead of making another.
    request("b.json", quoted(file), 200);
    workspace->poll();
    EXPECT_EQ(workspace->store().notes().size(), 1u);

    // An empty inbox changes nothing.
    auto idle = workspace->poll();
    EXPECT_FALSE(idle.changed);
    EXPECT_FALSE(idle.raise_window);
}

TEST_F(WorkspaceFixture, RequestsAreTakenOldestFirst) {
    make();
    const fs::path first = real_file("first.md");
    const fs::path second = real_file("second.md");
    request("z.json", quoted(first), 100);
    request("a.json", quoted(second), 200);
    workspace->poll();
    EXPECT_TRUE(inbox_names().empty());
    // The newer request was opened last, so its note is the selected one.
    EXPECT_EQ(*workspace->selection().selected_path(), second);
    ASSERT_EQ(workspace->store().notes().size(), 2u);
    EXPECT_EQ(workspace->store().notes()[0].paths.front(), first);
}

TEST_F(WorkspaceFixture, BadRequestsAreReportedAndDeleted) {
    make();
    const fs::path good = real_file("good.md");
    for (const char* content : {"not json", "\"/no/such/file/anywhere\"", "42", "\"\""}) {
        request("good.json", quoted(good), 100);
        request("bad.json", content, 200);
        workspace->poll();
        EXPECT_TRUE(inbox_names().empty()) << content;
        // The older good request still opened; the line shows the failure.
        EXPECT_EQ(workspace->selection().selected_path(), good) << content;
        ASSERT_TRUE(workspace->status_line()) << content;
        EXPECT_FALSE(workspace->status_line()->empty());
    }
}

TEST_F(WorkspaceFixture, ASuccessfulHandOverClearsTheErrorLine) {
    make();
    request("bad.json", "not json", 100);
    workspace->poll();
    ASSERT_TRUE(workspace->status_line());
    request("good.json", quoted(real_file("good.md")), 200);
    workspace->poll();
    EXPECT_FALSE(workspace->status_line());
}

// A request file of gigabytes is neither read nor kept: it is reported once
// and deleted, and the program goes on.
TEST_F(WorkspaceFixture, OversizedRequestIsDeletedUnread) {
    make();
    const fs::path big = request("big.json", "\"", 100);
    fs::resize_file(big, std::uintmax_t(3) << 30);
    workspace->poll();
    EXPECT_TRUE(inbox_names().empty());
    ASSERT_TRUE(workspace->status_line());
    EXPECT_NE(workspace->status_line()->find("big.json"), std::string::npos) << *workspace->status_line();
    EXPECT_FALSE(workspace->selection().selected_path());
}

// Entries that are not regular files are removed without being opened (a
// FIFO would block the reader, a link would lead elsewhere) and reported.
TEST_F(WorkspaceFixture, EntriesThatAreNotFilesAreRemovedUnopened) {
    make();
    const fs::path outside = real_file("outside.md");
    std::ofstream(files / "target.json") << quoted(outside);
    fs::create_symlink(files / "target.json", inbox() / "link.json");
    ASSERT_EQ(::mkfifo((inbox() / "fifo.json").c_str(), 0600), 0);
    fs::create_directory(inbox() / "folder.json");
    workspace->poll();
    EXPECT_TRUE(inbox_names().empty());
    EXPECT_TRUE(fs::exists(files / "target.json"));  // the link's target stays
    EXPECT_FALSE(workspace->selection().selected_path());       // nothing was read through the link
    ASSERT_TRUE(workspace->status_line());
    EXPECT_NE(workspace->status_line()->find(".json"), std::string::npos);

    // A later request is taken as usual.
    const fs::path file = real_file("later.md");
    request("later.json", quoted(file), 100);
    workspace->poll();
    EXPECT_EQ(workspace->selection().selected_path(), file);
    EXPECT_FALSE(workspace->status_line());
}

// A folder that cannot be removed (it has content) is reported once and
// does not hold back the requests after it.
TEST_F(WorkspaceFixture, FolderInTheInboxDoesNotBlockLaterRequests) {
    make();
    fs::create_directory(inbox() / "stuck.json");
    std::ofstream(inbox() / "stuck.json" / "inner") << "x";
    struct timespec times[2] = {{50, 0}, {50, 0}};
    ::utimensat(AT_FDCWD, (inbox() / "stuck.json").c_str(), times, 0);
    const fs::path file = real_file("later.md");
    request("later.json", quoted(file), 100);
    workspace->poll();
    EXPECT_EQ(workspace->selection().selected_path(), file);
    EXPECT_EQ(inbox_names(), std::vector<std::string>{"stuck.json"});
    // Not reported again on every poll.
    auto again = workspace->poll();
    EXPECT_FALSE(again.changed);
}

// Makes deleting the file fail, for root as for everyone else; undone when
// the object goes.
struct Undeletable {
    fs::path file;
    fs::path folder;
    bool immutable = false;
    explicit Undeletable(fs::path f) : file(std::move(f)), folder(file.parent_path()) {
        if (::geteuid() == 0) {
            int fd = ::open(file.c_str(), O_RDONLY);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags |= FS_IMMUTABLE_FL;
                immutable = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            }
            if (fd >= 0) ::close(fd);
        } else {
            ::chmod(folder.c_str(), 0500);
        }
    }
    ~Undeletable() {
        if (immutable) {
            int fd = ::open(file.c_str(), O_RDONLY);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) ::close(fd);
        }
        ::chmod(folder.c_str(), 0700);
    }
    bool works() const { return ::geteuid() != 0 || immutable; }
};

// A request that cannot be deleted is handled once: later polls neither
// raise the window nor open its note again, and its error is shown once.
TEST_F(WorkspaceFixture, UndeletableRequestIsHandledOnce) {
    make();
    const fs::path first = real_file("first.md");
    const fs::path other = real_file("other.md");
    Undeletable stuck(request("stuck.json", quoted(first), 100));
    if (!stuck.works()) GTEST_SKIP() << "cannot make a file undeletable here";

    auto handled = workspace->poll();
    EXPECT_TRUE(handled.raise_window);
    EXPECT_EQ(workspace->selection().selected_path(), first);
    ASSERT_TRUE(workspace->status_line());
    const std::string error = *workspace->status_line();
    EXPECT_NE(error.find("stuck.json"), std::string::npos) << error;

    // The user moves on to another note; the selection clears the banner and
    // the stuck request neither reopens its note nor brings the error back.
    auto created = create_note_for_path(workspace->store(), other.string());
    ASSERT_TRUE(created);
    workspace->selection().select_note(created->id, created->path);
    for (int i = 0; i < 3; ++i) {
        auto later = workspace->poll();
        EXPECT_FALSE(later.raise_window);
        EXPECT_FALSE(later.changed);
        EXPECT_EQ(workspace->selection().selected_path(), other);
        EXPECT_EQ(workspace->status_line(), std::nullopt);
    }
}

// A poll lists the inbox folder only when its entries may have changed: an
// idle window does not read the folder five times a second. Times that
// lie within a tick of the clock's now (as after any change) do not vouch
// for an unchanged folder, nor does a listing that left a request waiting.
TEST_F(WorkspaceFixture, UnchangedInboxIsNotListedAgain) {
    const auto real_now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    struct Case {
        const char* what;
        std::int64_t clock_ahead_s;  // how far the workspace's clock is ahead of the files' times
        bool listed_again;
    };
    for (const Case& c : {Case{"times older than a tick", 60, false}, Case{"times of this instant", 0, true}}) {
        SCOPED_TRACE(c.what);
        ManualClock clock(real_now + c.clock_ahead_s);
        Store store = folder.open_store();
        workspace = std::make_unique<Workspace>(std::move(store), folder.claim(), folder.data(), false,
                                                WindowSize{1060, 720}, clock.clock());
        workspace->poll();
        const std::uint64_t listed = workspace->requests().inbox_listings();
        EXPECT_GE(listed, 1u);
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(workspace->poll().changed);
        EXPECT_EQ(workspace->requests().inbox_listings() - listed, c.listed_again ? 3u : 0u);

        // A request that arrives is taken at the next poll all the same.
        const fs::path file = real_file("arrived.md");
        request("arrived.json", quoted(file), 100);
        EXPECT_TRUE(workspace->poll().raise_window);
        EXPECT_EQ(workspace->selection().selected_path(), file);
        EXPECT_TRUE(inbox_names().empty());

        // One held back while a sharing request runs is listed (and taken)
        // again although the folder did not change since.
        workspace->poll();
        workspace->sharing().request_in_progress = true;
        const fs::path held = real_file("held.md");
        request("held.json", quoted(held), 100);
        workspace->poll();
        const std::uint64_t before = workspace->requests().inbox_listings();
        workspace->poll();
        EXPECT_EQ(workspace->requests().inbox_listings(), before + 1);
        EXPECT_EQ(inbox_names(), std::vector<std::string>{"held.json"});
        workspace->sharing().request_in_progress = false;
        EXPECT_TRUE(workspace->poll().raise_window);
        EXPECT_EQ(workspace->selection().selected_path(), held);
        workspace.reset();
    }
}

TEST_F(WorkspaceFixture, MissingInboxIsShownOnTheErrorLine) {
    make();
    fs::remove_all(inbox());
    auto result = workspace->poll();
    EXPECT_TRUE(result.changed);
    ASSERT_TRUE(workspace->status_line());
    EXPECT_NE(workspace->status_line()->find("inbox"), std::string::npos);
}

TEST_F(WorkspaceFixture, PanelWidthsReadFromTheSettings) {
    struct Case {
        std::optional<std::string> stored;
        PanelWidths expected;
    };
    const Case cases[] = {
        {std::nullopt, {}},
        {R"({"left":300.0,"right":null,"last_resized":"Left"})", {300.0f, std::nullopt, PanelSide::Left}},
        {"garbage", {}},
    };
    for (const auto& c : cases) {
        workspace.reset();
        fs::remove_all(folder.data());
        make(c.stored);
        EXPECT_EQ(workspace->panel_widths(), c.expected) << c.stored.value_or("(none)");
    }
}

TEST_F(WorkspaceFixture, ClosingWritesTheChangedSize) {
    make();
    std::ostringstream errors;
    EXPECT_TRUE(workspace->should_close(errors));
    EXPECT_FALSE(*get_setting(workspace->store(), "window-size"));  // unchanged: nothing written
    ASSERT_TRUE(workspace->track_window_size(true, 900, 600));
    EXPECT_TRUE(workspace->should_close(errors));
    EXPECT_EQ(**get_setting(workspace->store(), "window-size"), R"({"width":900.0,"height":600.0})");
    EXPECT_TRUE(errors.str().empty());

    // A failing write is printed, and the window still closes.
    ASSERT_TRUE(workspace->track_window_size(true, 1000, 600));
    workspace->set_window_size_writer([](WindowSize) -> Status { return fail("read-only"); });
    EXPECT_TRUE(workspace->should_close(errors));
    EXPECT_NE(errors.str().find("read-only"), std::string::npos);
    EXPECT_TRUE(workspace->window_size().dirty());
}

TEST(NoteTitle, AliasElsePathName) {
    Note note;
    EXPECT_EQ(note_title(note, "/notes/plan.md"), "plan.md");
    EXPECT_EQ(note_title(note, "/notes/folder"), "folder");
    EXPECT_EQ(note_title(note, "/"), "/");
    EXPECT_EQ(note_title(note, "/notes/bad\xff.md"), "bad\xef\xbf\xbd.md");
    note.alias = "";
    EXPECT_EQ(note_title(note, "/notes/plan.md"), "");
    note.alias = "Plan";
    EXPECT_EQ(note_title(note, "/notes/plan.md"), "Plan");
}

// A failed plug-in command's line goes once the user moves on to another tab
// or page; a text that has replaced it meanwhile stays.
TEST_F(WorkspaceFixture, APluginCommandsErrorLineClearsWhenTheUserMovesOn) {
    make();
    const auto failed = [&] {
        workspace->pages().plugin_manager().show_plugin_error(Error("Plugin failed: boom"),
                                                      PluginManager::RunOrigin("a", "Run"));
    };
    struct Case {
        const char* what;
        std::function<void()> move_on;
    };
    const std::vector<Case> cases = {
        {"another tab", [&] { workspace->sidebar().select_sidebar_tab(SidebarTab::Favorites); }},
        {"back to the paths", [&] { workspace->sidebar().select_sidebar_tab(SidebarTab::Paths); }},
        {"the sharing page", [&] { workspace->pages().toggle_sharing_page(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        failed();
        ASSERT_TRUE(workspace->status_line());
        EXPECT_NE(workspace->status_line()->find("Run"), std::string::npos) << *workspace->status_line();
        c.move_on();
        EXPECT_FALSE(workspace->status_line());
    }
    failed();
    workspace->set_status_line(std::string("Could not save the note."));
    workspace->sidebar().select_sidebar_tab(SidebarTab::Favorites);
    EXPECT_EQ(workspace->status_line(), std::optional<std::string>("Could not save the note."));
}
