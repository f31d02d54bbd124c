// How the note store keeps its file: saving writes to the write-ahead log
// and never syncs on the saving thread; a thread of the store's own copies
// the log back into the file in a pause and starts the log again; the log's
// files are as private as the database.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "document/markdown.hpp"
#include "store/store.hpp"
#include "store/store_fixture.hpp"
#include "store/recording_vfs.hpp"
#include "store/sqlite.hpp"

namespace dovu {
namespace {

namespace fs = std::filesystem;
using testing::RawDb;
using testing::RecordingVfs;
using testing::TempDir;

struct StoreFiles : ::testing::Test {
    TempDir dir;
    // What the saving thread (this one) does with the files, and the store
    // that `open_watched` opens, on `clock`.
    RecordingVfs vfs;
    ManualClock clock;
    std::optional<Store> store;
    fs::path data() const { return dir.path() / "data"; }
    fs::path file() const { return dir.path() / "a.md"; }
    void SetUp() override {
        fs::create_directories(data());
        testing::write_bytes(file(), "a");
        vfs.watch_this_thread();
    }
    // Opens the store on `clock`, its log long from `restart_frames` on,
    // and waits until its thread copied the opening's schema back and
    // started the log again; the counts here start after that.
    void open_watched(int restart_frames) {
        NoteStoreOptions options;
        options.checkpoints.restart_frames = restart_frames;
        options.clock = clock.clock();
        auto opened = open_note_store(data(), options);
        ASSERT_TRUE(opened) << opened.error().one_line();
        store.emplace(std::move(*opened));
        ASSERT_TRUE(vfs.wait_until("the first copy of the log and its syncs", [&] {
            return vfs.log_starts_elsewhere() >= 1 && vfs.syncs_running_elsewhere() == 0;
        }));
        vfs.forget_counts_here();
    }
    // The note's stored text in the database file alone, copied without its
    // log.
    std::string body_in_file_alone() const {
        const fs::path copy = dir.path() / "copy";
        fs::create_directories(copy);
        fs::copy_file(data() / "dovu.sqlite3", copy / "dovu.sqlite3", fs::copy_options::overwrite_existing);
        return RawDb(copy / "dovu.sqlite3").scalar("SELECT body FROM notes");
    }
};

// Saves in three stretches, each followed by a pause: the saving thread
// never syncs and never starts the log itself; the store's own thread copies
// the log back in each pause, and the file alone then holds the last save.
TEST_F(StoreFiles, SavingNeverWaitsForTheDiskOnTheSavingThread) {
    // Opening wrote the schema here; the store's thread copies it back and
    // starts the log again at once.
    ASSERT_NO_FATAL_FAILURE(open_watched(1));

    auto created = create_note_for_path(*store, file().string());
    ASSERT_TRUE(created) << created.error().one_line();
    std::string last;
    for (int stretch = 0; stretch < 3; ++stretch) {
        for (int i = 0; i < 10; ++i) {
            last = "stretch " + std::to_string(stretch) + " save " + std::to_string(i);
            ASSERT_TRUE(save_note_document(*store, created->id, markdown_to_document(last)));
        }
        const int started = vfs.log_starts_elsewhere();
        clock.advance(std::chrono::seconds(2));
        ASSERT_TRUE(vfs.wait_until("the log to start again", [&] { return vfs.log_starts_elsewhere() > started; }))
            << "stretch " << stretch;
    }
    EXPECT_EQ(vfs.syncs_here(), 0);
    EXPECT_EQ(vfs.log_starts_here(), 0);
    EXPECT_GE(vfs.syncs_elsewhere(), 3);

    // The database file without its log holds the last save.
    EXPECT_NE(body_in_file_alone().find(last), std::string::npos);
}

// The store's thread holds the file's write lock while the commit that
// starts the log again syncs its header, however slow the disk: a save then
// waits for it instead of failing after the busy time-out meant for other
// programs.
TEST_F(StoreFiles, ASaveWaitsForTheStoreThreadsOwnCommitOnASlowDisk) {
    vfs.slow_syncs_elsewhere(std::chrono::milliseconds(400));
    ASSERT_NO_FATAL_FAILURE(open_watched(1));
    auto created = create_note_for_path(*store, file().string());
    ASSERT_TRUE(created) << created.error().one_line();
    ASSERT_TRUE(save_note_document(*store, created->id, markdown_to_document("before the pause")));

    const int started = vfs.log_starts_elsewhere();
    clock.advance(std::chrono::seconds(2));
    // The log's new header is written; its sync takes 400 ms.
    ASSERT_TRUE(vfs.wait_until("the log to start again", [&] { return vfs.log_starts_elsewhere() > started; }));
    auto saved = save_note_document(*store, created->id, markdown_to_document("during the header's sync"));
    ASSERT_TRUE(saved) << saved.error().one_line();
    RawDb raw(data() / "dovu.sqlite3");
    EXPECT_NE(raw.scalar("SELECT body FROM notes").find("during the header"), std::string::npos);
    EXPECT_EQ(vfs.syncs_here(), 0);
}

// A transaction that has read and then writes meets a held write lock
// without SQLite's wait, and only a fresh attempt can succeed: while the
// thread's own commit that starts the log again is synced, the attempts are
// made until it ends, however long the disk takes, also when the
// connection's own waits run on a clock that no one moves in real time.
TEST_F(StoreFiles, ATransactionTriedAgainWaitsForTheThreadsOwnCommitOnASlowDisk) {
    const fs::path path = data() / "other.sqlite3";
    auto opened = sqlite::open_database(path);
    ASSERT_TRUE(opened) << opened.error().one_line();
    sqlite::Connection& db = *opened;
    ASSERT_TRUE(db.use_write_ahead_log());
    ASSERT_TRUE(db.execute("CREATE TABLE t (x INTEGER)"));
    db.wait_when_busy(clock.clock(), std::chrono::milliseconds(500));
    sqlite::CheckpointPolicy policy;
    policy.restart_frames = 1;
    ASSERT_TRUE(db.checkpoint_in_background(path, policy, clock.clock(), sqlite::AtLink::refuse));
    ASSERT_TRUE(vfs.wait_until("the first copy of the log and its syncs",
                               [&] { return vfs.log_starts_elsewhere() >= 1 && vfs.syncs_running_elsewhere() == 0; }));

    // Longer than the connection's bound even in real time.
    vfs.slow_syncs_elsewhere(std::chrono::milliseconds(800));
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)"));
    const int started = vfs.log_starts_elsewhere();
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(vfs.wait_until("the log to start again", [&] { return vfs.log_starts_elsewhere() > started; }));
    Status done = db.retry_when_busy([&]() -> Status {
        auto transaction = sqlite::Transaction::begin(db);
        DOVU_TRY(transaction);
        auto count = db.prepare("SELECT count(*) FROM t");
        DOVU_TRY(count);
        DOVU_TRY(count->step());
        DOVU_TRY(db.execute("INSERT INTO t VALUES (2)"));
        return transaction->commit();
    });
    vfs.slow_syncs_elsewhere(std::chrono::milliseconds(0));
    ASSERT_TRUE(done) << done.error().one_line();
    EXPECT_EQ(RawDb(path).scalar("SELECT group_concat(x) FROM t"), "1,2");
}

// Saves that never pause (one every 100 ms on the store's clock, a long note
// each) in a store whose log counts as long from a few frames on: the
// store's thread starts the log again while they go on, and its file stays
// small; the saving thread never syncs and never starts the log itself, also
// when a save comes while the copy before the restart waits for the disk.
TEST_F(StoreFiles, TheLogStartsAgainWhileSavesGoOn) {
    ASSERT_NO_FATAL_FAILURE(open_watched(40));
    auto created = create_note_for_path(*store, file().string());
    ASSERT_TRUE(created) << created.error().one_line();

    // One paragraph of about 60 KB, so that each save writes a few dozen
    // frames.
    std::string paragraphs;
    for (int i = 0; i < 2000; ++i) paragraphs += "word" + std::to_string(i) + " ";
    const auto save = [&](int n) {
        // A key more each time, as typing adds them: the stored row grows.
        return save_note_document(*store, created->id,
                                  markdown_to_document(paragraphs + std::string(static_cast<std::size_t>(n), 'k') +
                                                       " key " + std::to_string(n)));
    };
    const fs::path log = data() / "dovu.sqlite3-wal";
    const int started = vfs.log_starts_elsewhere();
    std::uintmax_t largest_log = 0;
    int n = 0;
    for (; n < 60; ++n) {
        ASSERT_TRUE(save(n)) << n;
        clock.advance(std::chrono::milliseconds(100));
        // The thread does what is due by then before the next save.
        ASSERT_TRUE(store->connection().wait_for_checkpoints_at(clock.now(), std::chrono::seconds(30)))
            << "waited 30 s for the store's thread after save " << n;
        largest_log = std::max(largest_log, fs::file_size(log));
    }
    EXPECT_GE(vfs.log_starts_elsewhere(), started + 3) << "the log was not started again while saves went on";
    const auto health = store->connection().checkpoint_health();
    ASSERT_TRUE(health);
    EXPECT_GE(health->log_restarts, 3u);
    // Each save writes about ten frames; sixty of them without a restart
    // leave a log of more than 2 MB.
    EXPECT_LT(largest_log, std::uintmax_t{1} << 20);

    // A save while the copy before a restart syncs: frames the copy did not
    // take; the thread gives up its try, copies them and tries again.
    vfs.slow_syncs_elsewhere(std::chrono::milliseconds(300));
    const int before_slow = vfs.log_starts_elsewhere();
    for (int round = 0; round < 3; ++round, ++n) {
        ASSERT_TRUE(save(n));
        clock.advance(std::chrono::milliseconds(800));
        store->connection().wait_for_checkpoints_at(clock.now(), std::chrono::milliseconds(0));
        ASSERT_TRUE(vfs.wait_until("a sync of the store's thread", [&] { return vfs.syncs_running_elsewhere() > 0; }));
        ASSERT_TRUE(save(n + 100));
    }
    vfs.slow_syncs_elsewhere(std::chrono::milliseconds(0));
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(store->connection().wait_for_checkpoints_at(clock.now(), std::chrono::seconds(30)))
        << "waited 30 s for the store's thread to copy the last save";
    EXPECT_GT(vfs.log_starts_elsewhere(), before_slow);

    EXPECT_EQ(vfs.syncs_here(), 0);
    EXPECT_EQ(vfs.log_starts_here(), 0);
    // The file alone holds the last save.
    EXPECT_NE(body_in_file_alone().find("key " + std::to_string(n - 1 + 100)), std::string::npos);
}

// A save of a long note writes about the note's own size to the log: the
// value's new pages and the page that points to them, not its old pages
// once more as zeros (a full secure delete wrote each save's pages twice).
TEST_F(StoreFiles, ASaveOfALongNoteWritesAboutTheNotesSizeToTheLog) {
    // Never long: the log only grows here, and the clock never moves, so
    // nothing is copied back meanwhile.
    ASSERT_NO_FATAL_FAILURE(open_watched(1 << 20));
    auto created = create_note_for_path(*store, file().string());
    ASSERT_TRUE(created) << created.error().one_line();
    std::string text;
    for (int i = 0; text.size() < 100'000; ++i) text += "word" + std::to_string(i) + (i % 20 == 19 ? "\n\n" : " ");
    ASSERT_TRUE(save_note_document(*store, created->id, markdown_to_document(text)));
    const fs::path log = data() / "dovu.sqlite3-wal";
    const std::uintmax_t before = fs::file_size(log);
    constexpr int kSaves = 5;
    for (int i = 0; i < kSaves; ++i) {
        text += 'k';
        ASSERT_TRUE(save_note_document(*store, created->id, markdown_to_document(text)));
    }
    const double per_save = static_cast<double>(fs::file_size(log) - before) / kSaves;
    const double stored = std::stod(RawDb(data() / "dovu.sqlite3").scalar("SELECT length(CAST(body AS BLOB)) FROM notes"));
    EXPECT_LT(per_save, 1.25 * stored) << per_save << " bytes of log per save of a note stored in " << stored;
}

// A reader beside the file holds a place in the log while it grows long:
// the copy finishes, but the log cannot start again while the reader is in
// it. Once the reader ends, the log starts again without another save (the
// thread's own held commit copied first), after the wait of a held try, and
// after the next save's copy at once: a held restart yields and is tried
// again.
TEST_F(StoreFiles, ARestartHeldByAReaderIsTriedAgainOnceItEnds) {
    ASSERT_NO_FATAL_FAILURE(open_watched(40));
    auto created = create_note_for_path(*store, file().string());
    ASSERT_TRUE(created) << created.error().one_line();
    std::string text;
    for (int i = 0; text.size() < 250'000; ++i) text += "word" + std::to_string(i) + " ";
    const auto restarts = [&] { return store->connection().checkpoint_health()->log_restarts; };
    const auto advance = [&](std::chrono::milliseconds by) {
        for (auto moved = std::chrono::milliseconds(0); moved < by; moved += std::chrono::milliseconds(100)) {
            clock.advance(std::chrono::milliseconds(100));
            if (!store->connection().wait_for_checkpoints_at(clock.now(), std::chrono::seconds(30))) return false;
        }
        return true;
    };
    const fs::path log = data() / "dovu.sqlite3-wal";
    for (const bool save_after : {false, true}) {
        SCOPED_TRACE(save_after ? "a save after the reader" : "no save after the reader");
        text += save_after ? "b" : "a";
        ASSERT_TRUE(save_note_document(*store, created->id, markdown_to_document(text)));
        const std::uint64_t before = restarts();
        {
            // Its place is at the log's newest frame, not yet copied.
            RawDb reader(data() / "dovu.sqlite3");
            reader.exec("BEGIN");
            ASSERT_EQ(reader.scalar("SELECT count(*) FROM notes"), "1");
            ASSERT_TRUE(advance(std::chrono::seconds(3)));
            EXPECT_EQ(restarts(), before) << "the log started again under the reader's place";
            ASSERT_TRUE(store->connection().in_file_through().has_value());
            reader.exec("COMMIT");
        }
        if (save_after) {
            ASSERT_TRUE(save_note_document(*store, created->id, markdown_to_document(text + "!")));
            // Its copy comes due within the spacing, sooner than a held
            // try's wait.
            ASSERT_TRUE(advance(std::chrono::milliseconds(1000)));
        } else {
            ASSERT_TRUE(advance(sqlite::CheckpointPolicy{}.restart_retry + std::chrono::milliseconds(500)));
        }
        EXPECT_GT(restarts(), before) << "the log was not started again after the reader ended";
        EXPECT_LT(fs::file_size(log), std::uintmax_t{4} << 20);
    }
    EXPECT_EQ(vfs.syncs_here(), 0);
    EXPECT_EQ(vfs.log_starts_here(), 0);
}

// While another program holds a read snapshot of the file, no copy can
// finish: the store's thread syncs the log after each save's try instead,
// so that every save is on the disk all the same, never the saving thread.
TEST_F(StoreFiles, WhileAReaderHoldsTheLogBackTheStoresThreadSyncsTheSavesInIt) {
    ASSERT_NO_FATAL_FAILURE(open_watched(4096));
    auto created = create_note_for_path(*store, file().string());
    ASSERT_TRUE(created) << created.error().one_line();
    ASSERT_TRUE(save_note_document(*store, created->id, markdown_to_document("before the reader")));
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(store->connection().wait_for_checkpoints_at(clock.now(), std::chrono::seconds(30)));
    RawDb reader(data() / "dovu.sqlite3");
    reader.exec("BEGIN");
    ASSERT_EQ(reader.scalar("SELECT count(*) FROM notes"), "1");
    for (int i = 0; i < 3; ++i) {
        const int syncs = vfs.syncs_elsewhere();
        ASSERT_TRUE(save_note_document(*store, created->id, markdown_to_document("held " + std::to_string(i))));
        clock.advance(std::chrono::seconds(1));
        ASSERT_TRUE(store->connection().wait_for_checkpoints_at(clock.now(), std::chrono::seconds(30)));
        EXPECT_GT(vfs.syncs_elsewhere(), syncs) << "save " << i << " was not synced in the log";
    }
    EXPECT_GE(store->connection().checkpoint_health()->held_in_row, 3);
    EXPECT_EQ(store->connection().checkpoint_health()->failed_in_row, 0);
    EXPECT_EQ(vfs.syncs_here(), 0);
    reader.exec("COMMIT");
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(store->connection().wait_for_checkpoints_at(clock.now(), std::chrono::seconds(30)));
    EXPECT_NE(body_in_file_alone().find("held 2"), std::string::npos);
}

// The log and its index are private from their first byte, as the
// database is, whatever the umask.
TEST_F(StoreFiles, TheLogFilesAreAsPrivateAsTheDatabase) {
    const mode_t old_mask = ::umask(0);
    auto opened = open_note_store(data());
    ::umask(old_mask);
    ASSERT_TRUE(opened) << opened.error().one_line();
    auto created = create_note_for_path(*opened, file().string());
    ASSERT_TRUE(created) << created.error().one_line();
    ASSERT_TRUE(save_note_document(*opened, created->id, markdown_to_document("text")));
    for (const char* name : {"dovu.sqlite3", "dovu.sqlite3-wal", "dovu.sqlite3-shm"}) {
        SCOPED_TRACE(name);
        struct stat st {};
        ASSERT_EQ(::stat((data() / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

// Another connection to the file (a test, a second program) sees every
// committed save while the store is open, and the store sees its changes.
TEST_F(StoreFiles, OtherConnectionsSeeEveryCommittedSave) {
    auto opened = open_note_store(data());
    ASSERT_TRUE(opened) << opened.error().one_line();
    auto created = create_note_for_path(*opened, file().string());
    ASSERT_TRUE(created) << created.error().one_line();
    RawDb raw(data() / "dovu.sqlite3");
    for (const char* text : {"one", "two", "three"}) {
        ASSERT_TRUE(save_note_document(*opened, created->id, markdown_to_document(text)));
        EXPECT_NE(raw.scalar("SELECT body FROM notes").find(text), std::string::npos) << text;
    }
    raw.exec("INSERT INTO settings (key, value) VALUES ('k', 'from outside')");
    auto value = get_setting(*opened, "k");
    ASSERT_TRUE(value) << value.error().one_line();
    EXPECT_EQ(*value, std::optional<std::string>("from outside"));
}

}  // namespace
// Two spellings of one file (a "." in the path, a link to its folder) are
// one file: the connections to it share one thread, which copies back what
// both commit (two threads' pins would each keep the other's log from ever
// starting again).
TEST_F(StoreFiles, TheThreadIsSharedByTheFilesIdentityNotItsSpelling) {
    const fs::path path = data() / "other.sqlite3";
    fs::create_directory_symlink(data(), data().parent_path() / "link-to-data");
    const fs::path spellings[] = {path, data() / "." / "other.sqlite3", data().parent_path() / "link-to-data" / "other.sqlite3"};
    std::vector<sqlite::Connection> connections;
    for (const fs::path& spelling : spellings) {
        auto opened = sqlite::open_database(spelling, sqlite::AtLink::follow);
        ASSERT_TRUE(opened) << opened.error().one_line();
        ASSERT_TRUE(opened->use_write_ahead_log());
        connections.push_back(std::move(*opened));
    }
    ASSERT_TRUE(connections[0].execute("CREATE TABLE t (x INTEGER)"));
    for (std::size_t i = 0; i < connections.size(); ++i)
        ASSERT_TRUE(connections[i].checkpoint_in_background(spellings[i], {}, clock.clock(), sqlite::AtLink::follow));
    for (std::size_t i = 0; i < connections.size(); ++i) {
        ASSERT_TRUE(connections[i].execute("INSERT INTO t VALUES (1)"));
        clock.advance(std::chrono::seconds(2));
        ASSERT_TRUE(connections[i].wait_for_checkpoints_at(clock.now(), std::chrono::seconds(30)));
    }
    // One thread: each connection's health is the same thread's count.
    const auto attempts = connections[0].checkpoint_health()->copy_attempts;
    EXPECT_GE(attempts, connections.size());
    for (const sqlite::Connection& db : connections) EXPECT_EQ(db.checkpoint_health()->copy_attempts, attempts);
}

// A connection no longer followed by the thread gets SQLite's automatic
// copies back: its commits keep the log at a few megabytes, as SQLite keeps
// it by itself (without them it grew by every commit).
TEST_F(StoreFiles, AConnectionNoLongerFollowedCopiesItsLogBackItself) {
    const fs::path path = data() / "other.sqlite3";
    auto opened = sqlite::open_database(path);
    ASSERT_TRUE(opened) << opened.error().one_line();
    sqlite::Connection& db = *opened;
    ASSERT_TRUE(db.use_write_ahead_log());
    ASSERT_TRUE(db.execute("CREATE TABLE t (x BLOB)"));
    ASSERT_TRUE(db.checkpoint_in_background(path, {}, clock.clock(), sqlite::AtLink::refuse));
    db.end_background_checkpoints();
    for (int i = 0; i < 3000; ++i) ASSERT_TRUE(db.execute("INSERT INTO t VALUES (randomblob(4000))"));
    // SQLite's own copies come after 1,000 pages of 4 KB.
    EXPECT_LT(fs::file_size(fs::path(path.string() + "-wal")), 8u * 1024 * 1024);
}

}  // namespace dovu
