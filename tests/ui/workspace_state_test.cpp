// The Workspace's state and actions without a window: selection and saving,
// the unsaved-changes prompt, note forms and their picker answers, deletion,
// the linked-path check and relinking, and the sidebar list.
#include "ui/workspace.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>

#include "editor/memory_input.hpp"
#include "i18n/i18n.hpp"
#include "jobs/parallel.hpp"
#include "platform/file_lock.hpp"
#include "store/paths.hpp"
#include "ui_fixture.hpp"
#include "support/settle_jobs.hpp"

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;

namespace {

// Runs SQL on the store's file through a connection of its own.
void run_sql(const fs::path& database, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    // The workspace often has the same file open while this runs. With the timeout SQLite retries
    // a locked database for up to 10 s instead of returning SQLITE_BUSY at once.
    sqlite3_busy_timeout(db, 10000);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    // The text is copied before sqlite3_free releases it, and the connection is closed before the
    // last assertion. A failing ASSERT_EQ returns from the function, so anything after it would be
    // skipped.
    const std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
}

// Holds what one test needs to run a Workspace without a window: a data folder, a folder for
// linked files, a clock moved by hand and the workspace itself. The workspace is declared after
// the folders and the clock, so it is destroyed before them and never outlives what it was given.
struct StateFixture : ::testing::Test {
    dovu::testing::DataFolder folder;
    dovu::testing::TempFolder files;
    // The workspace takes its time from here. A test reaches the next path check or the end of a
    // typing pause by advancing the clock, not by sleeping.
    ManualClock clock;
    std::unique_ptr<Workspace> workspace;
    // Counts calls of the view listener. Tests read it before and after a step to see whether the
    // step asked for a redraw.
    int notified = 0;

    // Builds the workspace on a fresh store. The panel widths must be written first, because the
    // store is moved into the workspace afterwards. The listener is set after construction, so
    // `notified` counts nothing from the constructor.
    void make(std::optional<std::string> panel_widths = std::nullopt) {
        Store store = folder.open_store();
        if (panel_widths) {
            EXPECT_TRUE(put_setting(store, "panel-widths", *panel_widths));
        }
        workspace = std::make_unique<Workspace>(std::move(store), folder.claim(), folder.data(), false,
                                                WindowSize{1060, 720}, clock.clock());
        workspace->set_view_listener([this] { ++notified; });
    }
    fs::path database() const { return folder.data() / "dovu.sqlite3"; }
    // Creates the file with its parent folders and returns its canonical path. The temporary
    // stream is closed at the end of its statement, so the file exists when fs::canonical, which
    // throws for a missing path, looks at it. Links are resolved, which lets tests compare the
    // result with the selected path directly.
    fs::path real_file(const std::string& name, const std::string& body = "text") {
        fs::path p = files / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << body;
        return fs::canonical(p);
    }
    // Opens (creating) the note of a file and selects it.
    Uuid open(const fs::path& path) {
        // EXPECT_TRUE is used since the ASSERT macros return without a value and cannot stand in a
        // function that returns a Uuid.
        EXPECT_TRUE(workspace->note_actions().open_linked_note(path.string()));
        return *workspace->selection().selected_note_id();
    }
    // Types into the first text block of the selected note's editor.
    void type(std::string_view text) {
        editor::Editor* editor = workspace->selection().editor();
        ASSERT_NE(editor, nullptr);
        ASSERT_FALSE(editor->blocks().empty());
        // Tests run without a window, so the block's input is the in-memory one, and typing into
        // it takes the place of key events. The assertions leave this function but not the calling
        // test; callers that must stop wrap the call in ASSERT_NO_FATAL_FAILURE.
        auto* input = dynamic_cast<editor::MemoryInput*>(editor->blocks().front().input.get());
        ASSERT_NE(input, nullptr);
        input->type(text);
    }
    // Reads the editor and not the store, so it also shows edits that could not be saved;
    // `stored_text` is its counterpart for the database. Gives an empty string when there is no
    // block or the first one is not text.
    std::string first_text() const {
        const auto blocks = workspace->selection().editor()->snapshot_blocks();
        const TextBlock* text = blocks.empty() ? nullptr : blocks.front().as_text();
        return text ? text->text : std::string();
    }
    // Every save of a note fails until `allow_saves`.
    void refuse_saves() {
        // The trigger lives in the database file, so it also stops the workspace's own connection.
        // It fires on UPDATE, which leaves inserting and deleting notes possible. RAISE(ABORT)
        // undoes the statement and hands its text on as the error, and the prompt test looks for
        // that text.
        run_sql(database(),
                "CREATE TRIGGER refuse_save BEFORE UPDATE ON notes BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
    }
    // Must follow `refuse_saves`: dropping a trigger that does not exist is an SQL error, which
    // `run_sql` reports as a failure.
    void allow_saves() { run_sql(database(), "DROP TRIGGER refuse_save;"); }
    // Lets the background jobs finish and applies their results.
    void settle() {
        EXPECT_TRUE(dovu::testing::finish_running_jobs(workspace->jobs()));
    }
    // Keeps the warnings in the order of their entries and drops the paths, so a test can compare
    // with a plain list.
    std::vector<PathWarning> warnings() const {
        std::vector<PathWarning> out;
        for (const auto& e : workspace->paths().path_warnings()) out.push_back(e.warning);
        return out;
    }
    // The stored first text of a note, read from a store opened anew.
    std::string stored_text(const Uuid& id) {
        // Opening the folder again shows what was committed to the database, whatever the
        // workspace holds in memory. An unknown note, an empty document and a first block that is
        // not text all give an empty string, so a test expecting text fails on any of them.
        auto reopened = open_note_store(folder.data());
        EXPECT_TRUE(reopened);
        if (!reopened) return {};
        const Note* note = note_by_id(*reopened, id);
        if (note == nullptr || note->document.empty()) return {};
        const auto text = note->document[0].as_text();
        return text ? std::string(text->text) : std::string();
    }
};

// The middle member carries the error text of a Failed answer and stays empty here; the chosen
// path goes into the last one.
PickerAnswer chosen(fs::path p) { return {PickerAnswer::Kind::Chosen, {}, {std::move(p)}}; }

// ---- Selection and saving ------------------------------------------------------------

TEST_F(StateFixture, EditOfANoteSelectedByItsPathIsInTheReopenedStore) {
    make();
    const fs::path plan = real_file("plan.md");
    const Uuid id = open(plan);
    EXPECT_EQ(workspace->selection().selected_path(), plan);
    EXPECT_EQ(workspace->sidebar().sidebar_tab(), SidebarTab::Paths);
    type("hello");
    EXPECT_FALSE(workspace->selection().save_error());
    // Nothing asks for a save between typing and reading. `make` sets no save waker, so the edit
    // has to be in the store by the time `type` returns.
    EXPECT_EQ(stored_text(id), "hello");
}

// Another store renamed over the file while a note is typed in: the next
// key's save already goes into the copy the store keeps (nothing refused,
// nothing written to the file now at the path), and the store's line names
// the replacement and the copy.
// A person types 25 keys a second without a pause for 60 s into a note of
// 100 KB, on the store's clock, its saves paced as the window paces them;
// for 30 s of it another program holds a read snapshot of the file. The
// note is saved about once per interval, not once per key; the log stays
// far under 64 MB, also while the reader holds it back; meanwhile the save
// line names the reader and the saving thread's commits are not synced;
// once the reader lets go every key typed before is in the file alone
// within a second, and so is the last key a second after it.
TEST_F(StateFixture, TypingWithoutAPauseIsSavedPerIntervalAndTheLogStaysSmallBesideAReader) {
    // `make` is not used here because the store itself must run on the manual clock too. Its
    // pacing and its thread then follow the simulated minute and not the real time the test takes.
    NoteStoreOptions options;
    options.clock = clock.clock();
    fs::create_directories(folder.data());
    auto opened = open_note_store(folder.data(), options);
    ASSERT_TRUE(opened) << opened.error().one_line();
    workspace = std::make_unique<Workspace>(std::move(*opened), folder.claim(), folder.data(), false,
                                            WindowSize{1060, 720}, clock.clock());
    const SavePacing pacing;
    // Setting a waker turns on paced saving. This one does nothing, as the loop below calls
    // `run_due_save` after each key and so plays the part of the window's timer.
    workspace->selection().set_save_waker([](std::chrono::milliseconds) {}, pacing);
    open(real_file("long.md"));
    std::string long_text;
    // Appends "word0 word1 word2 ..." until the text has at least 100,000 bytes. With a note this
    // large, the number of saves shows clearly in the size of the log.
    for (int i = 0; long_text.size() < 100'000; ++i) long_text += "word" + std::to_string(i) + " ";
    ASSERT_NO_FATAL_FAILURE(type(long_text));
    // The long text is saved before the revision is read below, so this save is not counted among
    // those made for the typed keys.
    ASSERT_TRUE(workspace->selection().save_selected_note());
    Store& store = workspace->store();
    // Lets the store's thread catch up with the simulated time, waiting at most 30 s, and gives
    // false if it did not. Without this the log sizes and file contents read after each key would
    // depend on how fast that thread happens to run.
    const auto wait_for_thread = [&] {
        return store.connection().wait_for_checkpoints_at(clock.now(), std::chrono::seconds(30));
    };
    // Copies the main database file without its "-wal" log and reads the note from the copy. What
    // this returns has therefore been copied back from the log into the file. The previous copy is
    // removed first, because copy_file without an overwrite option fails on an existing target. A
    // failed open or query gives an empty string.
    const auto in_file_alone = [&] {
        const fs::path copy = files / "alone.sqlite3";
        std::error_code ignored;
        fs::remove(copy, ignored);
        fs::copy_file(database(), copy);
        sqlite3* db = nullptr;
        std::string body;
        if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT body FROM notes", -1, &stmt, nullptr) == SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW)
                body = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            sqlite3_finalize(stmt);
        }
        // Closed whether or not the open succeeded, since sqlite3_open_v2 normally hands out a
        // handle on failure as well.
        sqlite3_close(db);
        return body;
    };
    // Asks the store's own connection, because this setting belongs to a connection and not to the
    // file. Gives -1 when it cannot be read, which no check below accepts.
    const auto synchronous = [&]() -> std::int64_t {
        auto stmt = store.connection().prepare("PRAGMA synchronous");
        if (!stmt) return -1;
        auto row = stmt->step();
        if (!row || !*row) return -1;
        return stmt->column_int64(0).value_or(-1);
    };
    // SQLite keeps the write-ahead log beside the database under this name. It may be absent, so
    // the loop counts a missing log as 0 bytes.
    const fs::path log = fs::path(database().string() + "-wal");

    // One key per 40 ms is 25 keys a second, so 60 * 25 = 1500 keys are one simulated minute. The
    // reader comes at key 250, after 10 s, and goes at key 1000, after 40 s, which is the 30 s of
    // being held back.
    constexpr auto kKeyEvery = std::chrono::milliseconds(40);
    constexpr int kKeys = 60 * 25;
    constexpr int kReaderFrom = 10 * 25, kReaderUntil = 40 * 25;
    // The fixed seed gives the same letters on every run. A run of 40 letters cannot occur in the
    // text of words and numbers typed before, so finding it in the body proves that these keys
    // arrived.
    std::mt19937 random(5);
    std::string typed;
    const std::uint64_t saves_before = store.documents_revision();
    std::uintmax_t largest_log = 0, largest_log_held = 0;
    std::optional<std::string> reader_line;
    StoreHealth held_health;
    std::int64_t synchronous_held = -1;
    std::string typed_before_release;
    std::optional<Clock::time_point> released_at;
    bool in_file_after_release = false;
    sqlite3* reader = nullptr;
    for (int key = 0; key < kKeys; ++key) {
        if (key == kReaderFrom) {
            ASSERT_EQ(sqlite3_open_v2(database().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
            // BEGIN alone takes no snapshot in SQLite; the first read does, so the SELECT belongs
            // to the same call. From here until COMMIT the log cannot be started over, because the
            // reader may still need what it sees.
            ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM notes;", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        if (key == kReaderUntil) {
            // The save line as the window's poll makes it, before the reader goes.
            workspace->poll();
            reader_line = workspace->store_line();
            // Health and synchronous mode are read while the reader still holds its snapshot, as
            // both may change once it lets go. They are judged after the loop.
            held_health = store_health(store);
            synchronous_held = synchronous();
            sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(reader);
            reader = nullptr;
            released_at = clock.now();
            // 1000 letters have been typed by now, so taking the last 40 stays inside the string.
            // They are the newest keys from before the release and thus the last to reach the
            // file.
            typed_before_release = typed.substr(typed.size() - 40);
        }
        const char letter = static_cast<char>('a' + random() % 26);
        typed.push_back(letter);
        ASSERT_NO_FATAL_FAILURE(type(std::string(1, letter)));
        // The order within a key matters: the time moves on after the letter, then a due save
        // runs, then the store's thread is waited for, and only then is the log measured. Each
        // size therefore includes the work this key caused.
        clock.advance(kKeyEvery);
        workspace->selection().run_due_save();
        ASSERT_TRUE(wait_for_thread()) << "waited 30 s for the store's thread at key " << key;
        const std::uintmax_t size = fs::exists(log) ? fs::file_size(log) : 0;
        largest_log = std::max(largest_log, size);
        if (reader != nullptr) largest_log_held = std::max(largest_log_held, size);
        // Checked once, at the first key a full second after the release. The release is at key
        // 1000 and every key adds 40 ms, so this is at key 1024.
        if (released_at && !in_file_after_release && clock.now() - *released_at >= std::chrono::seconds(1)) {
            in_file_after_release = true;
            EXPECT_NE(in_file_alone().find(typed_before_release), std::string::npos)
                << "the keys typed before the reader let go were not in the file alone a second after";
        }
    }
    const std::uint64_t saves = store.documents_revision() - saves_before;
    // 1500 keys at 40 ms are 60,000 ms.
    const auto typing = kKeys * kKeyEvery;
    // Dividing two durations gives a whole number. The upper bound is one save per pacing
    // interval, with 2 to spare for the ends. The lower bound is 60,000 ms / 1 s = 60 saves, which
    // fails if saving waits for a pause in the typing.
    EXPECT_LE(saves, static_cast<std::uint64_t>(typing / pacing.interval) + 2) << "saves for " << kKeys << " keys";
    EXPECT_GE(saves, static_cast<std::uint64_t>(typing / std::chrono::seconds(1))) << "saves for " << kKeys << " keys";
    // 64 << 20 is 67,108,864 bytes. The tighter limit below, 16 << 20 or 16,777,216 bytes, applies
    // to the time the reader held on: one save of about 100 KB for each of those 750 keys would
    // come to about 75 MB and break it.
    EXPECT_LT(largest_log, std::uintmax_t{64} << 20);
    // 30 s of paced saves of about 100 KB each.
    EXPECT_LT(largest_log_held, std::uintmax_t{16} << 20) << "the log grew by more than the paced saves";
    ASSERT_TRUE(reader_line.has_value()) << "the save line did not name the reader";
    // Being held back by a reader and failing again and again are separate conditions. The health
    // must show the first and not the second, and the line from `poll` must be the one made from
    // that same condition.
    EXPECT_TRUE(copies_held_back(held_health));
    EXPECT_FALSE(copies_keep_failing(held_health));
    EXPECT_EQ(reader_line, store_health_line(held_health));
    // 1 is SQLite's NORMAL mode, in which commits to a write-ahead log are not synced one by one.
    EXPECT_EQ(synchronous_held, 1) << "the saving thread's commits were synced for a reader";

    // A second after the last key the file alone holds every key.
    for (int step = 0; step < 10; ++step) {
        clock.advance(std::chrono::milliseconds(100));
        workspace->selection().run_due_save();
        ASSERT_TRUE(wait_for_thread());
    }
    EXPECT_NE(in_file_alone().find(typed.substr(typed.size() - 40)), std::string::npos)
        << "the last keys were not in the file alone a second after";
}

TEST_F(StateFixture, AStoreFileReplacedWhileTypingGoesOnInTheKeptCopy) {
    make();
    open(real_file("plan.md"));
    type("before");
    ASSERT_FALSE(workspace->selection().save_error());
    {
        fs::create_directories(files / "elsewhere");
        // The opened store is a temporary and is closed again by the end of this statement. What
        // is renamed below is thus a finished database that nobody has open.
        ASSERT_TRUE(open_note_store(files / "elsewhere"));
    }
    // The rename changes which file the name leads to. The workspace's connection still has the
    // old file open, so the next save has to notice that the path now belongs to a different one.
    fs::rename(files / "elsewhere" / "dovu.sqlite3", database());
    type(" after");
    EXPECT_FALSE(workspace->selection().save_error()) << *workspace->selection().save_error();
    // Copied out of the store, since the path is still needed after the workspace is gone.
    const fs::path kept = workspace->store().database_path();
    ASSERT_NE(kept, database());
    EXPECT_EQ(kept.parent_path(), folder.data());
    EXPECT_TRUE(kept.filename().string().starts_with("dovu-replaced-")) << kept;
    workspace->poll();
    EXPECT_EQ(workspace->store_line(),
              translate_with("store.another_program_replaced_while_dovu_was_running",
                             {{"0", display_path(database())}, {"1", display_path(kept)}}));
    EXPECT_FALSE(workspace->selection().save_error());
    // The file at the path has none of it; the kept copy has all of it.
    auto at_path = open_note_store(folder.data());
    ASSERT_TRUE(at_path) << at_path.error().one_line();
    EXPECT_TRUE(at_path->notes().empty());
    // Destroying the workspace closes its store, so the kept copy is read below without its
    // writer. Plain SQLite opens it read-only, and the text is searched for within the body, so
    // the check does not depend on how the rest of the document is written there.
    workspace.reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(kept.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT body FROM notes", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))).find("before after"),
              std::string::npos);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// A second program that started on the data folder after "dovu.lock" was
// removed holds it now: the save line says so, not that the folder went.
TEST_F(StateFixture, ADataFolderTakenOverByAnotherProgramIsToldAsThat) {
    make();
    open(real_file("plan.md"));
    // Removing the name does not release the workspace's lock, which is held on the file and not
    // on its name. The file created next under the same name is a different one, so the second
    // lock can be taken while the first is still held.
    fs::remove(folder.data() / "dovu.lock");
    auto other = platform::FileLock::open(folder.data() / "dovu.lock");
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->try_lock_exclusive() && *other->try_lock_exclusive());
    workspace->poll();
    // The cause is translated first and then placed into the general message about a failed save,
    // so the expected text holds in whichever language is set.
    const std::string told = translate_with(
        "ui.could_not_save_the_note",
        {{"error", translate_with("launch.another_dovu_started_on_the_data_folder_after", {{"0", folder.data().string()}})}});
    EXPECT_EQ(workspace->selection().save_error(), told);
    // Typing after is refused with the same cause.
    type("x");
    EXPECT_EQ(workspace->selection().save_error(), told);
}

TEST_F(StateFixture, SelectingUnfoldsThePathAndClosesTheForm) {
    make();
    const fs::path plan = real_file("deep/plan.md");
    const fs::path other = real_file("other.md");
    const Uuid id = open(plan);
    // Selecting another note first lets both folders be folded while nothing in them is selected,
    // and makes the later `select_note` a real change.
    open(other);
    // Folds the file's folder and the one above it. Selecting the note must unfold both, as a row
    // stays hidden while any folder above it is folded.
    workspace->sidebar().toggle_collapsed_path(plan.parent_path());
    workspace->sidebar().toggle_collapsed_path(plan.parent_path().parent_path());
    workspace->forms().open_note_form(NoteFormKind::Open);
    workspace->selection().select_note(id, plan);
    EXPECT_FALSE(workspace->sidebar().collapsed_paths().contains(plan.parent_path()));
    EXPECT_FALSE(workspace->sidebar().collapsed_paths().contains(plan.parent_path().parent_path()));
    EXPECT_FALSE(workspace->forms().form());
}

TEST_F(StateFixture, UnreadablePanelWidthsGiveDefaultsAndNoBanner) {
    // The value is valid JSON, but a width is given as a word. That is treated like a missing
    // setting: defaults and no message. The next test has a setting that cannot be read at all,
    // and that one is reported.
    make("{\"left\": \"wide\"}");
    EXPECT_EQ(workspace->panel_widths(), PanelWidths{});
    EXPECT_FALSE(workspace->status_line());
}

TEST_F(StateFixture, UnreadablePanelWidthsSettingIsOnTheBanner) {
    Store store = folder.open_store();
    // The table goes after the store was opened, so opening succeeds and the workspace's own read
    // is what fails. `make` opens the store and passes it on in one go and leaves no room for this
    // step.
    run_sql(database(), "DROP TABLE settings;");
    workspace = std::make_unique<Workspace>(std::move(store), folder.claim(), folder.data(), false,
                                            WindowSize{1060, 720}, clock.clock());
    EXPECT_EQ(workspace->panel_widths(), PanelWidths{});
    ASSERT_TRUE(workspace->status_line());
    // Translating with an empty error gives the fixed beginning of the message. `rfind` with
    // position 0 returns 0 exactly when the line starts with it, so SQLite's own wording does not
    // matter.
    EXPECT_EQ(workspace->status_line()->rfind(translate_with("ui.could_not_load_the_panel_widths", {{"error", ""}}), 0),
              0u)
        << *workspace->status_line();
}

TEST_F(StateFixture, NoteChangedOrDeletedBehindTheEditor) {
    make();
    const Uuid id = open(real_file("plan.md"));
    // Store and editor agree at this point, so there is nothing to take over and the result is
    // false. The two later calls return true because each finds a change.
    EXPECT_FALSE(workspace->selection().refresh_selected_note_from_store());
    // A save from elsewhere while the editor holds no edits: the editor shows it.
    TextBlock changed;
    changed.text = "from a guest";
    // Written through the workspace's store but past its editor, which is how a change from
    // elsewhere looks to the editor.
    ASSERT_TRUE(save_note_document(workspace->store(), id, Document{{Block(changed)}}));
    EXPECT_TRUE(workspace->selection().refresh_selected_note_from_store());
    EXPECT_EQ(first_text(), "from a guest");
    EXPECT_EQ(workspace->selection().saved_blocks(), note_by_id(workspace->store(), id)->document.blocks());
    // Deleted: the selection goes and the banner says why.
    ASSERT_TRUE(delete_note(workspace->store(), id));
    EXPECT_TRUE(workspace->selection().refresh_selected_note_from_store());
    EXPECT_FALSE(workspace->selection().selected_note_id());
    EXPECT_EQ(workspace->selection().editor(), nullptr);
    EXPECT_EQ(workspace->status_line(), translate("ui.the_shared_note_was_deleted"));
}

// ---- The unsaved-changes prompt --------------------------------------------------------

struct UnsavedFixture : StateFixture {
    // Each test starts with `first` selected, "saved" in the database, "saved unsaved" in the
    // editor and the trigger refusing further updates. `second` is an ordinary note to switch to.
    Uuid first, second;
    fs::path first_path, second_path;
    void SetUp() override {
        make();
        first_path = real_file("first.md");
        second_path = real_file("second.md");
        // `second` is opened before `first`, because opening selects and `first` has to be the
        // selected one at the end.
        second = open(second_path);
        first = open(first_path);
        type("saved");
        // "saved" is stored before the trigger goes in and " unsaved" is typed after it. That
        // difference is what the tests use to tell kept edits from discarded ones. The assertion
        // below makes sure that the refusal took effect.
        refuse_saves();
        type(" unsaved");
        ASSERT_TRUE(workspace->selection().save_error());
    }
};

TEST_F(UnsavedFixture, SwitchingIsRefusedWithThePrompt) {
    workspace->selection().select_note(second, second_path);
    EXPECT_EQ(workspace->selection().selected_note_id(), first);
    ASSERT_TRUE(workspace->selection().unsaved_prompt());
    const UnsavedPrompt& prompt = *workspace->selection().unsaved_prompt();
    EXPECT_EQ(prompt.cancel, translate("common.cancel"));
    EXPECT_EQ(prompt.retry, translate("ui.retry_save"));
    EXPECT_EQ(prompt.discard, translate("ui.discard_the_unsaved_changes"));
    // The text raised by the trigger has to come through to the prompt, so the user is told the
    // cause and not just that saving failed.
    EXPECT_NE(prompt.detail.find("disk is full"), std::string::npos) << prompt.detail;
}

TEST_F(UnsavedFixture, CancelKeepsTheEditsAndTheSelection) {
    workspace->selection().select_note(second, second_path);
    const UnsavedOutcome outcome = workspace->selection().answer_unsaved_prompt(UnsavedAnswer::Cancel);
    EXPECT_FALSE(outcome.close_window);
    EXPECT_FALSE(workspace->selection().unsaved_prompt());
    EXPECT_EQ(workspace->selection().selected_note_id(), first);
    EXPECT_EQ(first_text(), "saved unsaved");
    EXPECT_TRUE(workspace->selection().save_error());
    // Once saving works again, an explicit save must store the whole text. This shows that Cancel
    // kept the edits and not merely their display.
    allow_saves();
    EXPECT_TRUE(workspace->selection().save_selected_note());
    EXPECT_EQ(stored_text(first), "saved unsaved");
}

TEST_F(UnsavedFixture, RetryThatSucceedsSavesAndSwitches) {
    workspace->selection().select_note(second, second_path);
    allow_saves();
    // The answer itself completes the switch that was asked for earlier. The test does not call
    // `select_note` a second time.
    workspace->selection().answer_unsaved_prompt(UnsavedAnswer::Retry);
    EXPECT_FALSE(workspace->selection().unsaved_prompt());
    EXPECT_FALSE(workspace->selection().save_error());
    EXPECT_EQ(workspace->selection().selected_note_id(), second);
    EXPECT_EQ(stored_text(first), "saved unsaved");
}

TEST_F(UnsavedFixture, RetryThatFailsAsksAgain) {
    workspace->selection().select_note(second, second_path);
    // The trigger is still there, so the second attempt fails like the first. The prompt must come
    // back and the switch must not happen.
    workspace->selection().answer_unsaved_prompt(UnsavedAnswer::Retry);
    EXPECT_TRUE(workspace->selection().unsaved_prompt());
    EXPECT_EQ(workspace->selection().selected_note_id(), first);
    EXPECT_EQ(first_text(), "saved unsaved");
}

TEST_F(UnsavedFixture, DiscardReloadsTheStoredNoteAndSwitches) {
    workspace->selection().select_note(second, second_path);
    workspace->selection().answer_unsaved_prompt(UnsavedAnswer::Discard);
    EXPECT_EQ(workspace->selection().selected_note_id(), second);
    EXPECT_FALSE(workspace->selection().save_error());
    // With saves possible again, a discarded edit that was still held somewhere could now reach
    // the store. Both the editor and the database must show the text without it.
    allow_saves();
    workspace->selection().select_note(first, first_path);
    EXPECT_EQ(first_text(), "saved");
    EXPECT_EQ(stored_text(first), "saved");
}

TEST_F(UnsavedFixture, ClosingIsRefusedUntilTheUserDecides) {
    std::ostringstream errors;
    EXPECT_FALSE(workspace->should_close(errors));
    ASSERT_TRUE(workspace->selection().unsaved_prompt());
    // Cancel also drops the wish to close, so the next `should_close` has to ask again. Discard
    // then answers that second prompt, and `close_window` tells the window that it may go.
    EXPECT_FALSE(workspace->selection().answer_unsaved_prompt(UnsavedAnswer::Cancel).close_window);
    EXPECT_FALSE(workspace->should_close(errors));
    EXPECT_TRUE(workspace->selection().answer_unsaved_prompt(UnsavedAnswer::Discard).close_window);
    EXPECT_EQ(stored_text(first), "saved");
}

TEST_F(UnsavedFixture, RefusedSubmitIsCarriedOutAfterRetry) {
    workspace->forms().open_note_form(NoteFormKind::Open);
    workspace->forms().set_form_text(second_path.string());
    workspace->forms().submit_note_form();
    // The refused submit leaves the form open with its text. After the successful retry the same
    // submit is carried out, which closes the form and selects the other note.
    EXPECT_TRUE(workspace->forms().form());
    ASSERT_TRUE(workspace->selection().unsaved_prompt());
    allow_saves();
    workspace->selection().answer_unsaved_prompt(UnsavedAnswer::Retry);
    EXPECT_FALSE(workspace->forms().form());
    EXPECT_EQ(workspace->selection().selected_note_id(), second);
}

TEST_F(UnsavedFixture, InboxRequestsWaitWithoutAPrompt) {
    // An inbox request is a JSON file holding a path as a string. The temporary stream is closed
    // at the end of the statement, so `poll` finds the file complete.
    std::ofstream(folder.data() / "inbox" / "r.json") << "\"" << second_path.string() << "\"";
    workspace->poll();
    EXPECT_FALSE(workspace->selection().unsaved_prompt());
    EXPECT_EQ(workspace->selection().selected_note_id(), first);
    // The file must still be there, or the request would be lost while the unsaved edits hold it
    // up.
    EXPECT_TRUE(fs::exists(folder.data() / "inbox" / "r.json"));
}

// ---- Note forms ------------------------------------------------------------------------

TEST_F(StateFixture, AnswerForAReplacedFormIsIgnored) {
    make();
    const fs::path plan = real_file("plan.md");
    workspace->forms().open_note_form(NoteFormKind::Open);
    // Each opened form gets a token of its own, even one of the same kind. An answer carries the
    // token of the form it was asked for, so a picker that returns late cannot fill in the form
    // that took its place.
    const std::uint64_t first_token = workspace->forms().form()->token;
    workspace->forms().open_note_form(NoteFormKind::Open);
    workspace->forms().apply_form_path(first_token, chosen(plan));
    ASSERT_TRUE(workspace->forms().form());
    EXPECT_EQ(workspace->forms().form()->text, "");
    EXPECT_TRUE(workspace->store().notes().empty());

    const std::uint64_t token = workspace->forms().form()->token;
    // A cancelled answer leaves the form and the banner as they are; a failed one puts its message
    // on the banner. Neither closes the form, so the same token is still good for the chosen path
    // below.
    workspace->forms().apply_form_path(token, {PickerAnswer::Kind::Cancelled, {}, {}});
    EXPECT_TRUE(workspace->forms().form());
    EXPECT_FALSE(workspace->status_line());
    workspace->forms().apply_form_path(token, {PickerAnswer::Kind::Failed, "no portal", {}});
    EXPECT_EQ(workspace->status_line(), "no portal");
    EXPECT_TRUE(workspace->store().notes().empty());
    // A chosen path with the current token needs no separate submit: it opens the note and closes
    // the form.
    workspace->forms().apply_form_path(token, chosen(plan));
    EXPECT_FALSE(workspace->forms().form());
    EXPECT_EQ(workspace->selection().selected_path(), plan);
    // The closed form's token is answered by nothing.
    workspace->forms().apply_form_path(token, chosen(real_file("late.md")));
    EXPECT_EQ(workspace->store().notes().size(), 1u);
}

TEST_F(StateFixture, AliasFormRules) {
    make();
    const Uuid id = open(real_file("plan.md"));
    // Set in the store and not through a form, so the form opened next has to read both values
    // from the note.
    ASSERT_TRUE(set_alias_and_icon(workspace->store(), id, "Ideas", "💡"));

    workspace->forms().open_note_form(NoteFormKind::Alias, id);
    ASSERT_TRUE(workspace->forms().form());
    EXPECT_EQ(workspace->forms().form()->text, "Ideas");
    EXPECT_EQ(workspace->forms().form()->icon, "💡");
    EXPECT_EQ(workspace->forms().form()->placeholder(), translate("common.alias"));

    // Dismissing the picker keeps the icon; picking replaces it.
    workspace->forms().open_icon_picker();
    EXPECT_TRUE(workspace->forms().form()->icon_picker_open);
    workspace->forms().apply_icon_choice(std::nullopt);
    EXPECT_FALSE(workspace->forms().form()->icon_picker_open);
    EXPECT_EQ(workspace->forms().form()->icon, "💡");
    workspace->forms().clear_form_icon();
    // An alias of spaces alone is trimmed to nothing and stored as no alias, not as an empty one.
    // The cleared icon is likewise stored as none.
    workspace->forms().set_form_text("   ");
    workspace->forms().submit_note_form();
    EXPECT_FALSE(workspace->forms().form());
    const Note* note = note_by_id(workspace->store(), id);
    EXPECT_EQ(note->alias, std::nullopt);
    EXPECT_EQ(note->icon, std::nullopt);

    workspace->forms().open_note_form(NoteFormKind::Alias, id);
    workspace->forms().apply_icon_choice("🌱");
    // The spaces around the alias are removed: "  Garden " is stored as "Garden".
    workspace->forms().set_form_text("  Garden ");
    workspace->forms().submit_note_form();
    // Looked up again, because the pointer from before the second submit need not be good after
    // the store has changed.
    note = note_by_id(workspace->store(), id);
    EXPECT_EQ(note->alias, "Garden");
    EXPECT_EQ(note->icon, "🌱");
}

TEST_F(StateFixture, FailedLinkKeepsTheFormAndShowsTheError) {
    make();
    const fs::path taken = real_file("taken.md");
    // This path already belongs to another note, so linking it to "plan.md" as well must fail. The
    // typed path stays in the form, where the user can correct it.
    open(taken);
    const Uuid id = open(real_file("plan.md"));
    workspace->forms().open_note_form(NoteFormKind::Link, id);
    workspace->forms().set_form_text(taken.string());
    workspace->forms().submit_note_form();
    ASSERT_TRUE(workspace->forms().form());
    EXPECT_EQ(workspace->forms().form()->text, taken.string());
    ASSERT_TRUE(workspace->status_line());
    // Opening another form starts fresh and clears the banner.
    workspace->forms().open_note_form(NoteFormKind::Open);
    EXPECT_EQ(workspace->forms().form()->text, "");
    EXPECT_FALSE(workspace->status_line());
}

// ---- Deleting and favourites ---------------------------------------------------------------

TEST_F(StateFixture, DeletingTheSelectedNote) {
    make();
    const Uuid kept = open(real_file("kept.md"));
    const Uuid gone = open(real_file("gone.md"));
    const DeletePrompt prompt = workspace->note_actions().delete_prompt(gone);
    // The note has no alias, so the prompt names it by its file name.
    EXPECT_EQ(prompt.detail, translate_with("ui.will_be_deleted_from_all_linked_paths", {{"0", "gone.md"}}));
    EXPECT_EQ(prompt.cancel, translate("common.cancel"));

    // Deleting another note leaves the selection alone.
    workspace->forms().open_note_form(NoteFormKind::Alias, gone);
    workspace->note_actions().delete_confirmed_note(kept);
    EXPECT_EQ(workspace->selection().selected_note_id(), gone);
    EXPECT_TRUE(workspace->forms().form());

    // Deleting the selected note clears the note, the path and the editor together. The alias form
    // goes too, since it was open for this very note.
    workspace->note_actions().delete_confirmed_note(gone);
    EXPECT_FALSE(workspace->selection().selected_note_id());
    EXPECT_FALSE(workspace->selection().selected_path());
    EXPECT_EQ(workspace->selection().editor(), nullptr);
    EXPECT_FALSE(workspace->forms().form());
    EXPECT_TRUE(workspace->store().notes().empty());
    auto reopened = open_note_store(folder.data());
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(reopened->notes().empty());
}

TEST_F(StateFixture, OpenFormOutlivesTheDeletion) {
    make();
    const Uuid id = open(real_file("gone.md"));
    // An Open form is not tied to a note, so deleting the selected one leaves it alone, unlike the
    // alias form in the test above.
    workspace->forms().open_note_form(NoteFormKind::Open);
    workspace->note_actions().delete_confirmed_note(id);
    EXPECT_TRUE(workspace->forms().form());
}

TEST_F(StateFixture, FavouriteToggleAndTheSelectedView) {
    make();
    const Uuid id = open(real_file("plan.md"));
    EXPECT_FALSE(workspace->selection().selected_view()->favorite);
    workspace->note_actions().toggle_note_favorite(id);
    EXPECT_TRUE(workspace->selection().selected_view()->favorite);
    workspace->sidebar().select_sidebar_tab(SidebarTab::Favorites);
    const SidebarList list = workspace->sidebar().sidebar_list();
    ASSERT_EQ(list.kind, SidebarList::Kind::Notes);
    ASSERT_EQ(list.notes.size(), 1u);
    EXPECT_TRUE(list.notes[0].selected);
}

// ---- Linked-path check -------------------------------------------------------------------

TEST(PathCheck, Results) {
    dovu::testing::TempFolder temp;
    const fs::path dir = temp.path();
    const fs::path file = dir / "file.md";
    std::ofstream(file) << "x";
    const fs::path locked = dir / "locked";
    fs::create_directories(locked / "inside");
    // The link itself exists but its target does not. A check that looked at the link alone would
    // find nothing wrong.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    auto status = platform::path_status(file, true);
    ASSERT_TRUE(status);
    // The identity comes from the file as it is now, so the "same identity" case compares with a
    // true value.
    const std::string same = file_identity_text(status->identity);
    ::chmod(locked.c_str(), 0);
    // Root is not stopped by permission bits, so the inaccessible case is left out when running as
    // root. The mode is put back to 0700 further down, or the temporary folder might not be
    // removable.
    const bool can_lock = ::geteuid() != 0;

    // `identity` is what was recorded for the linked file, or none. `expected` is empty when no
    // warning is due.
    struct Case {
        const char* name;
        fs::path path;
        std::optional<std::string> identity;
        std::optional<PathWarning> expected;
    };
    const Case cases[] = {
        {"present", file, std::nullopt, std::nullopt},
        {"same identity", file, same, std::nullopt},
        {"other identity", file, std::string("1:2"), PathWarning::Replaced},
        {"deleted", dir / "gone.md", std::nullopt, PathWarning::Missing},
        {"deleted with identity", dir / "gone.md", same, PathWarning::Missing},
        {"under a file", file / "child.md", std::nullopt, PathWarning::Missing},
        {"dangling link", dir / "dangling", std::nullopt, PathWarning::Missing},
        {"folder", dir, std::nullopt, std::nullopt},
    };
    // The identity matters only while something is at the path: a deleted file is Missing with or
    // without one. A path below a regular file and a link to nowhere also count as Missing.
    for (const Case& c : cases) {
        EXPECT_EQ(check_linked_path({c.path, c.identity}), c.expected) << c.name;
    }
    if (can_lock) {
        // A folder of mode 0 cannot be searched, so whether "inside" exists cannot be known. That
        // is told apart from Missing.
        EXPECT_EQ(check_linked_path({locked / "inside", std::nullopt}), PathWarning::Inaccessible);
    }
    ::chmod(locked.c_str(), 0700);

    // Three paths go in and two entries come out: paths without a warning leave no entry, and the
    // rest keep their order.
    const auto entries = check_linked_paths({{file, std::nullopt}, {dir / "a", std::nullopt}, {dir / "b", same}});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (PathWarningEntry{dir / "a", PathWarning::Missing}));
    EXPECT_EQ(entries[1], (PathWarningEntry{dir / "b", PathWarning::Missing}));
}

TEST_F(StateFixture, DeletedFileShowsMissingAfterTheNextCheck) {
    make();
    const fs::path plan = real_file("plan.md");
    open(plan);
    // Opening the note has already started its first check; it is settled before the file is
    // removed, so it finds the file in place.
    EXPECT_TRUE(workspace->paths().path_check_running());
    settle();
    EXPECT_TRUE(workspace->paths().path_warnings().empty());

    fs::remove(plan);
    workspace->poll();
    EXPECT_FALSE(workspace->paths().path_check_running()) << "no check before 2 s have passed";
    clock.advance(std::chrono::seconds(2));
    workspace->poll();
    EXPECT_TRUE(workspace->paths().path_check_running());
    // Read after the check has started and before its result is applied, so the increase comes
    // from the result alone.
    const int before = notified;
    settle();
    EXPECT_EQ(warnings(), std::vector<PathWarning>{PathWarning::Missing});
    EXPECT_GT(notified, before);
    const auto rows = workspace->paths().path_warning_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].index, 0u);
    EXPECT_EQ(rows[0].message, translate("path_warnings.the_linked_file_or_folder_was_deleted_or"));

    // An unchanged result redraws nothing.
    clock.advance(std::chrono::seconds(2));
    workspace->poll();
    const int unchanged = notified;
    settle();
    EXPECT_EQ(notified, unchanged);
}

TEST_F(StateFixture, ResultForANoteNoLongerSelectedIsDropped) {
    make();
    const fs::path plan = real_file("plan.md");
    const fs::path other = real_file("other.md");
    const Uuid other_id = open(other);
    const Uuid plan_id = open(plan);
    // Ends the check begun by opening the note, so that the next `poll` can start a new one that
    // looks after the removal.
    settle();
    fs::remove(plan);
    clock.advance(std::chrono::seconds(2));
    workspace->poll();
    ASSERT_TRUE(workspace->paths().path_check_running());
    // The check for the first note has started and its result not yet been applied when the
    // selection moves on. Its Missing result must not appear under the note selected now.
    workspace->selection().select_note(other_id, other);
    settle();
    EXPECT_TRUE(workspace->paths().path_warnings().empty());
    // Back on the first note its own check starts at once.
    workspace->selection().select_note(plan_id, plan);
    settle();
    EXPECT_EQ(warnings(), std::vector<PathWarning>{PathWarning::Missing});
    // The warnings go with the selection at once; nothing is settled between the switch and the
    // check.
    workspace->selection().select_note(other_id, other);
    EXPECT_TRUE(workspace->paths().path_warnings().empty());
}

TEST_F(StateFixture, RelinkingToAReplacementClearsTheWarning) {
    make();
    const fs::path plan = real_file("notes/plan.md");
    const Uuid id = open(plan);
    fs::remove(plan);
    clock.advance(std::chrono::seconds(2));
    // The check started by `open` may have looked before or after the removal. It is finished
    // first, and the one started by `poll` then surely sees the file gone.
    settle();
    workspace->poll();
    settle();
    ASSERT_EQ(warnings(), std::vector<PathWarning>{PathWarning::Missing});

    // Cancelling changes nothing; a failing picker says so.
    workspace->paths().apply_replacement_path(id, plan, {PickerAnswer::Kind::Cancelled, {}, {}});
    EXPECT_FALSE(workspace->status_line());
    workspace->paths().apply_replacement_path(id, plan, {PickerAnswer::Kind::Failed, "no portal", {}});
    // Here the picker's message is put into a sentence about selecting a path, while a note form
    // shows it as it is.
    EXPECT_EQ(workspace->status_line(),
              translate_with("path_warnings.could_not_select_a_path", {{"error", "no portal"}}));

    // The target folder is folded before it even exists. Relinking must unfold it, so that the row
    // of the moved file can be seen.
    workspace->sidebar().toggle_collapsed_path(files.path() / "moved");
    const fs::path moved = real_file("moved/plan.md");
    workspace->paths().apply_replacement_path(id, plan, chosen(moved));
    EXPECT_FALSE(workspace->status_line());
    EXPECT_EQ(workspace->selection().selected_path(), moved);
    EXPECT_FALSE(workspace->sidebar().collapsed_paths().contains(files.path() / "moved"));
    // The old warning is gone before the new check has reported, since it was about a path the
    // note no longer has.
    EXPECT_TRUE(workspace->paths().path_warnings().empty());
    EXPECT_TRUE(workspace->paths().path_check_running()) << "a new check starts at once";
    settle();
    EXPECT_TRUE(workspace->paths().path_warnings().empty());
    // The new path takes the place of the old one. Had it been added, the note would have two
    // paths.
    EXPECT_EQ(note_by_id(workspace->store(), id)->paths, std::vector<LinkedPath>{moved});
}

// ---- Sidebar -------------------------------------------------------------------------------

TEST_F(StateFixture, SidebarListFollowsTabAndSearch) {
    make();
    EXPECT_EQ(workspace->sidebar().sidebar_list().empty_text, translate("ui.no_linked_notes_yet"));
    open(real_file("b.md"));
    // "b.md" and "B.md" are two files only on a case-sensitive file system, which this test needs.
    open(real_file("B.md"));
    open(real_file("a.md", "#garden"));
    // The tag comes from this typing. The content of a linked file does not become the text of its
    // note.
    type("#garden ");

    SidebarList tree = workspace->sidebar().sidebar_list();
    ASSERT_EQ(tree.kind, SidebarList::Kind::Tree);
    EXPECT_FALSE(tree.empty_text);
    std::vector<std::string> leaves;
    for (const auto& row : tree.tree) {
        // Folder rows carry no note, so only the rows of files are collected.
        if (row.note) leaves.push_back(fs::path(row.path).filename().string());
    }
    // Names sort by their bytes, where capitals come before small letters: 'B' is 0x42 and 'a' is
    // 0x61.
    EXPECT_EQ(leaves, (std::vector<std::string>{"B.md", "a.md", "b.md"}));

    workspace->sidebar().select_sidebar_tab(SidebarTab::Tags);
    SidebarList tags = workspace->sidebar().sidebar_list();
    ASSERT_EQ(tags.kind, SidebarList::Kind::Tags);
    ASSERT_EQ(tags.tags.size(), 1u);
    EXPECT_EQ(tags.tags[0].tag, "garden");
    workspace->sidebar().toggle_collapsed_tag("garden");
    EXPECT_TRUE(workspace->sidebar().sidebar_list().tags[0].folded);

    // The query is trimmed and compared without regard to case, so "  B.M " finds both "b.md" and
    // "B.md" but not "a.md".
    workspace->sidebar().set_search_text("  B.M ");
    SidebarList found = workspace->sidebar().sidebar_list();
    ASSERT_EQ(found.kind, SidebarList::Kind::Notes);
    EXPECT_EQ(found.notes.size(), 2u);
    workspace->sidebar().set_search_text("nothing like it");
    EXPECT_EQ(workspace->sidebar().sidebar_list().empty_text, translate("common.no_results"));

    workspace->sidebar().set_search_text("");
    workspace->sidebar().select_sidebar_tab(SidebarTab::Favorites);
    EXPECT_EQ(workspace->sidebar().sidebar_list().empty_text, translate("ui.no_favorites_yet"));
    workspace->sidebar().select_sidebar_tab(SidebarTab::Settings);
    EXPECT_EQ(workspace->sidebar().sidebar_list().kind, SidebarList::Kind::None);
}

// The rows the window draws come from the note index, which keeps each
// note's search text and tags from its last change: after every kind of
// change they are the rows made afresh from all notes.
TEST_F(StateFixture, DrawnSearchAndTagRowsFollowEveryChange) {
    make();
    const Uuid a = open(real_file("notes/a.md", "#garden"));
    type("Roses #garden ");
    const Uuid b = open(real_file("notes/B.md", "x"));
    type("roses and #seed ");
    open(real_file("other/c.md", "y"));
    type("Tulips #garden #seed ");

    // Reads the rows one by one, as the window does when it draws them. A list without drawn rows
    // gives an empty vector.
    auto drawn_rows = [&] {
        const SidebarList list = workspace->sidebar().drawn_sidebar_list();
        std::vector<SidebarRow> rows;
        for (std::size_t i = 0; list.drawn && i < list.drawn->size(); ++i) rows.push_back(list.drawn->row(i));
        return rows;
    };
    // The reference for `drawn_rows`: the same tab, search, folds and selection, but made directly
    // from the store's notes without the workspace's index. `input` holds pointers to the
    // workspace's own sets of folds, so both sides see the same ones.
    auto made_rows = [&] {
        SidebarInput input;
        input.tab = workspace->sidebar().sidebar_tab();
        input.search_text = workspace->sidebar().search_text();
        input.collapsed_paths = &workspace->sidebar().collapsed_paths();
        input.collapsed_tags = &workspace->sidebar().collapsed_tags();
        input.selection = ListSelection{workspace->selection().selected_path(), workspace->selection().selected_note_id()};
        input.drawn = true;
        return sidebar_list(workspace->store().notes(), input).rows;
    };
    // Compares 8 queries on 3 tabs, 24 lists for each step. "r" to "roses and" grow as a typed
    // search does. Paths comes last and the search is emptied at the end, so every step starts
    // from the same view.
    auto check = [&](const char* step) {
        for (const char* query : {"", "r", "ros", "roses", "roses and", "tul", "b.md", "seed"}) {
            workspace->sidebar().set_search_text(query);
            for (SidebarTab tab : {SidebarTab::Tags, SidebarTab::Favorites, SidebarTab::Paths}) {
                workspace->sidebar().select_sidebar_tab(tab);
                EXPECT_EQ(drawn_rows(), made_rows()) << step << ", query \"" << query << "\", tab " << int(tab);
            }
        }
        workspace->sidebar().set_search_text("");
    };
    check("at first");
    type("lilies #bloom ");
    check("after an edit");
    // The rename, and the import further down, go straight to the store past the workspace's
    // actions. The index has to notice them by itself.
    ASSERT_TRUE(set_alias_and_icon(workspace->store(), b, "Aardvark", std::nullopt));
    check("after a rename");
    workspace->sidebar().toggle_collapsed_tag("garden");
    check("with a folded group");
    workspace->sidebar().toggle_collapsed_path(workspace->store().notes()[0].paths[0].path().parent_path());
    check("with a folded folder");
    workspace->note_actions().delete_confirmed_note(a);
    check("after a deletion");
    ImportedNote imported{real_file("vault/roses.md"), std::nullopt, std::nullopt, {}};
    TextBlock roses;
    roses.text = "Roses from the vault #seed";
    imported.document.blocks.push_back(std::move(roses));
    ASSERT_TRUE(import_notes(workspace->store(), {imported}));
    check("after an import");
}

// A key typed into the search field changes the field at once and the list
// when it is due: on the next turn for a key alone, once the keys pause for
// a burst. The Paths tree of unchanged notes is made once however often the
// search comes and goes.
TEST_F(StateFixture, TypedSearchReachesTheListWhenDueAndTheTreeIsMadeOnce) {
    using std::chrono::milliseconds;
    make();
    open(real_file("notes/a.md"));
    open(real_file("notes/b.md"));
    std::vector<milliseconds> wakes;
    // Records the delays asked for and starts no timer. The test decides when the waker's call to
    // `run_due_list_search` happens.
    workspace->sidebar().set_list_search_waker([&](milliseconds delay) { wakes.push_back(delay); });
    // The kind and the number of rows are enough to tell the tree from the search results here.
    auto shown = [&] {
        const SidebarList list = workspace->sidebar().drawn_sidebar_list();
        return std::pair(list.kind, list.drawn ? list.drawn->size() : 0);
    };
    const auto tree = shown();
    ASSERT_EQ(tree.first, SidebarList::Kind::Tree);
    const std::uint64_t builds = workspace->sidebar().path_tree_builds();
    EXPECT_GE(builds, 1u);

    // A key alone: the list follows on the next turn.
    clock.advance(std::chrono::seconds(5));
    workspace->sidebar().type_search_text("a.");
    EXPECT_EQ(workspace->sidebar().search_text(), "a.");
    EXPECT_EQ(workspace->sidebar().listed_search_text(), "");
    EXPECT_EQ(shown(), tree);
    ASSERT_EQ(wakes, std::vector<milliseconds>{milliseconds(0)});
    EXPECT_TRUE(workspace->sidebar().run_due_list_search());
    EXPECT_EQ(shown(), std::pair(SidebarList::Kind::Notes, std::size_t{1}));

    // A burst: no list between its keys, the last one's list once it pauses.
    for (const char* text : {"a.m", "a.md", "b.md"}) {
        // The keys are a third of the gap apart, so each one arrives before the pause is reached
        // and starts the full wait again. The list stays on "a." meanwhile.
        clock.advance(kSearchBurstGap / 3);
        workspace->sidebar().type_search_text(text);
        EXPECT_EQ(wakes.back(), kSearchBurstGap) << text;
        EXPECT_FALSE(workspace->sidebar().run_due_list_search()) << text;
        EXPECT_EQ(workspace->sidebar().listed_search_text(), "a.") << text;
    }
    clock.advance(kSearchBurstGap - milliseconds(1));
    // Woken a little early, as a coarse timer may be: it asks for the rest,
    // or the list would stay on the burst's first text.
    EXPECT_FALSE(workspace->sidebar().run_due_list_search());
    EXPECT_EQ(wakes.back(), milliseconds(1));
    clock.advance(milliseconds(1));
    EXPECT_TRUE(workspace->sidebar().run_due_list_search());
    EXPECT_EQ(workspace->sidebar().listed_search_text(), "b.md");
    EXPECT_EQ(shown(), std::pair(SidebarList::Kind::Notes, std::size_t{1}));

    // Spaces around the same query change no list: nothing waits.
    wakes.clear();
    workspace->sidebar().type_search_text(" b.md ");
    // The listed text takes the spaces over at once, since trimmed it is still "b.md" and there is
    // no other list to make.
    EXPECT_EQ(workspace->sidebar().listed_search_text(), " b.md ");
    EXPECT_TRUE(wakes.empty());

    // The search emptied again and again: the same tree every time.
    for (int i = 0; i < 3; ++i) {
        clock.advance(std::chrono::seconds(1));
        workspace->sidebar().type_search_text("");
        EXPECT_TRUE(workspace->sidebar().run_due_list_search());
        EXPECT_EQ(shown(), tree);
        clock.advance(std::chrono::seconds(1));
        workspace->sidebar().type_search_text("md");
        EXPECT_TRUE(workspace->sidebar().run_due_list_search());
        EXPECT_EQ(shown().first, SidebarList::Kind::Notes);
        // Set at once (not typed), in either direction.
        workspace->sidebar().set_search_text("");
        EXPECT_EQ(shown(), tree);
        workspace->sidebar().set_search_text("b.md");
        EXPECT_EQ(shown().first, SidebarList::Kind::Notes);
    }
    // The loop went back to the tree six times, twice in each of its three rounds, and none of
    // them made it anew.
    EXPECT_EQ(workspace->sidebar().path_tree_builds(), builds);

    // Other notes: the tree is made once more, for them.
    workspace->sidebar().set_search_text("");
    open(real_file("notes/c.md"));
    EXPECT_EQ(shown().second, tree.second + 1);
    // Asked twice on purpose: the first call makes the tree for the new note and the second must
    // reuse it, so the count rises by one.
    EXPECT_EQ(shown().second, tree.second + 1);
    EXPECT_EQ(workspace->sidebar().path_tree_builds(), builds + 1);
}

// The window makes the list again only when its key changed: every change of
// what the shown list holds changes the key, and nothing else does.
TEST_F(StateFixture, SidebarListKeyChangesWithWhatTheListShows) {
    make();
    const Uuid a = open(real_file("notes/a.md", "#garden"));
    open(real_file("notes/b.md"));
    // Both notes lie in this folder, so folding it concerns the list whichever of them is
    // selected.
    const fs::path folder_path = fs::path(workspace->selection().selected_path()->parent_path());
    // One action and whether the key must differ after it. The steps build on each other: a step
    // works on the tab, the search and the selection left by those before it, so their order
    // cannot be changed freely.
    struct Step {
        const char* name;
        std::function<void()> act;
        bool changes;
    };
    const Step steps[] = {
        {"an edit on the Paths tab", [&] { type("more "); }, false},
        {"a fold", [&] { workspace->sidebar().toggle_collapsed_path(folder_path); }, true},
        {"a tag fold on the Paths tab", [&] { workspace->sidebar().toggle_collapsed_tag("garden"); }, false},
        {"a favourite", [&] { workspace->note_actions().toggle_note_favorite(a); }, true},
        {"another selection", [&] { workspace->selection().select_note(a, workspace->store().notes()[0].paths[0]); }, true},
        {"the Tags tab", [&] { workspace->sidebar().select_sidebar_tab(SidebarTab::Tags); }, true},
        {"an edit on the Tags tab", [&] { type("#seed "); }, true},
        {"a fold on the Tags tab", [&] { workspace->sidebar().toggle_collapsed_path(folder_path); }, false},
        {"a search", [&] { workspace->sidebar().set_search_text("gar"); }, true},
        {"an edit while searching", [&] { type("x"); }, true},
        {"only spaces", [&] { workspace->sidebar().set_search_text("  "); }, true},
        {"the Settings tab", [&] { workspace->sidebar().select_sidebar_tab(SidebarTab::Settings); }, true},
        {"an edit on the Settings tab", [&] { workspace->note_actions().toggle_note_favorite(a); }, false},
    };
    for (const Step& step : steps) {
        // Taken anew for each step, so a change made by one step is not charged to the next.
        const SidebarListKey before = workspace->sidebar().sidebar_list_key();
        step.act();
        EXPECT_EQ(workspace->sidebar().sidebar_list_key() != before, step.changes) << step.name;
    }
    // The language of the empty texts is part of it.
    const Language was = ui_language();
    const SidebarListKey before = workspace->sidebar().sidebar_list_key();
    set_ui_language(was == Language::English ? Language::Korean : Language::English);
    EXPECT_NE(workspace->sidebar().sidebar_list_key(), before);
    // The language is shared by the whole process and the other tests translate their expected
    // texts with it. EXPECT_NE above does not leave the test on failure, so this line is reached
    // either way.
    set_ui_language(was);
}

}  // namespace

// The Paths tree made ahead reads the store's list on a thread of its own,
// so no note may change until the tree is taken: a change is found when it
// is taken, told on the next poll, and the tree is made again for the notes
// as they are; without a change the tree made ahead is the one shown.
TEST_F(StateFixture, NotesChangedBeforeTheTreeMadeAheadIsTakenAreFoundAndTold) {
    // Compared as a whole string with the diagnostics from `poll`, so it has to match word for
    // word.
    const std::string told = "paths tree: the notes changed while their tree was made ahead";
    make();
    open(real_file("ahead/a.md"));
    struct Round {
        const char* opened_meanwhile;  // a note opened before the tree is taken, or none
        std::size_t notes;             // notes in the tree shown afterwards
    };
    // The rounds share one workspace and the notes add up: 1, then 2 with "b.md", still 2, then 3
    // with "c.md". Rounds without a change also show that an earlier one leaves no message behind.
    const Round rounds[] = {{nullptr, 1}, {"ahead/b.md", 2}, {nullptr, 2}, {"ahead/c.md", 3}};
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.opened_meanwhile ? round.opened_meanwhile : "no change");
        // No thread is granted: the tree is made when it is taken, on this
        // thread, so the change below races nothing.
        jobs::testing::refuse_thread_starts(1000);
        workspace->sidebar().make_path_tree_ahead();
        // Zero lets threads start again, so the refusal covers making the tree and not the jobs
        // that follow.
        jobs::testing::refuse_thread_starts(0);
        const std::uint64_t builds = workspace->sidebar().path_tree_builds();
        if (round.opened_meanwhile) open(real_file(round.opened_meanwhile));
        const std::vector<std::string> diagnostics = workspace->poll().diagnostics;
        EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), told), round.opened_meanwhile ? 1 : 0);
        const std::shared_ptr<const PathTree> tree = workspace->sidebar().path_tree();
        std::size_t notes = 0;
        // Folders are nodes too but have no note, so they are not counted.
        for (const PathNode& node : tree->nodes()) notes += node.note ? 1 : 0;
        EXPECT_EQ(notes, round.notes);
        EXPECT_EQ(workspace->sidebar().path_tree_builds(), builds + 1) << "the tree is made once: ahead, or again after the change";
    }
}

// ---- The note index made on a pool thread ---------------------------------------------

namespace {
Document tagged(std::string text) {
    TextBlock block;
    block.text = std::move(text);
    return Document{{Block(std::move(block))}};
}
// Gives the tags of an index built here and now from the store's list, as the reference for the
// one made on a pool thread.
std::vector<std::string> tags_made_at_once(const Store& store) {
    NoteIndex index;
    std::vector<std::string> tags;
    for (const IndexedTagGroup& group : *index.tag_groups(store.notes())) tags.push_back(group.tag);
    return tags;
}
}  // namespace

// The index is made from a copy of the list while the notes go on changing
// (a document replaced, whose old buffer the copy still reads; a note
// deleted): once in place it answers as one made at once from the list as
// it is now. Of two starts only the later result is put in place.
TEST_F(StateFixture, NoteIndexMadeOnAPoolThreadFollowsTheNotesChangedMeanwhile) {
    {
        // The store is filled in a block of its own, so it is closed before `make` opens the same
        // folder. The linked paths are just names; no files are created for them.
        Store store = folder.open_store();
        std::vector<ImportedNote> items;
        for (int i = 0; i < 40; ++i)
            items.push_back({folder.data() / ("n" + std::to_string(i) + ".md"), std::nullopt, std::nullopt,
                             tagged("note " + std::to_string(i) + " #every #n" + std::to_string(i % 7))});
        ASSERT_TRUE(import_notes(store, std::move(items)));
    }
    make();
    int made = 0;
    workspace->sidebar().make_note_index_in_background(workspace->jobs(), [&] { ++made; });
    // Started a second time while the first result has not been applied. Both calls count into
    // `made`, so the 1 expected below means that one of the two results was dropped.
    workspace->sidebar().make_note_index_in_background(workspace->jobs(), [&] { ++made; });
    const std::vector<Note>& notes = workspace->store().notes();
    ASSERT_EQ(notes.size(), 40u);
    // Notes 3, 10, 17, 24, 31 and 38 carry "#n3", since i % 7 is 3 for them. Changing note 3 and
    // deleting note 10 leave four with it, so that tag must stay, while "changed" has to be new.
    ASSERT_TRUE(save_note_document(workspace->store(), notes[3].id, tagged("#Changed #every")));
    ASSERT_TRUE(delete_note(workspace->store(), notes[10].id));
    settle();
    EXPECT_EQ(made, 1);
    const std::vector<std::string> tags = workspace->sidebar().note_tags();
    EXPECT_EQ(tags, tags_made_at_once(workspace->store()));
    // The tag was written as "#Changed" and is listed in small letters.
    EXPECT_NE(std::find(tags.begin(), tags.end(), "changed"), tags.end());
}

// Ending with the notes kept out of the taking apart still ends everything
// else in order: the last change is in the database, the store's file has no
// log left to copy back, and the data folder can be claimed again at once.
TEST_F(StateFixture, NotesKeptAtExitLeaveTheStoreClosedAndTheFolderFree) {
    {
        Store store = folder.open_store();
        std::vector<ImportedNote> items;
        for (int i = 0; i < 12; ++i)
            items.push_back({folder.data() / ("n" + std::to_string(i) + ".md"), std::nullopt, std::nullopt,
                             tagged("note " + std::to_string(i))});
        ASSERT_TRUE(import_notes(store, std::move(items)));
    }
    make();
    // The id is copied, as it is needed after the workspace and its notes are gone.
    const Uuid changed = workspace->store().notes()[5].id;
    ASSERT_TRUE(save_note_document(workspace->store(), changed, tagged("the last change")));
    (void)workspace->sidebar().note_tags();
    workspace->keep_notes_at_exit();
    workspace.reset();

    std::error_code ec;
    // With an error code a missing file does not throw. No log and an empty log are both fine, so
    // either one passes.
    const auto log = fs::file_size(folder.data() / "dovu.sqlite3-wal", ec);
    EXPECT_TRUE(ec || log == 0) << "a log of " << log << " bytes was left";
    // `claim` must not find the folder still held. The new claim is a temporary and ends with this
    // statement.
    EXPECT_NO_THROW((void)folder.claim());
    EXPECT_EQ(stored_text(changed), "the last change");
    auto reopened = open_note_store(folder.data());
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->notes().size(), 12u);
}
