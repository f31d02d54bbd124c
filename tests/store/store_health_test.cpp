// What stands in the way of keeping saved text safe, found by the store: a
// reader beside the file (copies wait and finish once it ends, never spin),
// a thread that cannot start (commits are synced instead), a file that
// cannot be written (refused at opening), a damaged page outside the notes
// (found by the check on the store's own thread).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "document/markdown.hpp"
#include "i18n/i18n.hpp"
#include "store/store.hpp"
#include "store/store_fixture.hpp"
#include "store/wrapping_vfs.hpp"

namespace dovu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RawDb;
using testing::TempDir;

// How long a test waits, in real time, for the store's thread to act on a
// moved clock before it calls that a failure.
constexpr std::chrono::milliseconds kThreadLimit{10000};

std::int64_t synchronous(const Store& store) {
    auto stmt = store.connection().prepare("PRAGMA synchronous");
    if (!stmt || !stmt->step()) return -1;
    auto value = stmt->column_int64(0);
    return value ? *value : -1;
}

struct StoreBeside : ::testing::Test {
    TempDir dir;
    ManualClock clock;
    fs::path data() const { return dir.path() / "data"; }
    fs::path file() const { return dir.path() / "a.md"; }
    void SetUp() override {
        fs::create_directories(data());
        testing::write_bytes(file(), "a");
    }
    NoteStoreOptions options() const {
        NoteStoreOptions o;
        o.clock = clock.clock();
        return o;
    }
    // Makes the store's note and waits until that first save is in the file.
    void make_note_in_file(Store& store, Uuid& note) {
        auto created = create_note_for_path(store, file().string());
        ASSERT_TRUE(created) << created.error().one_line();
        note = created->id;
        ASSERT_TRUE(advance(store, 1s));
        ASSERT_TRUE(store.connection().in_file_through().has_value()) << "the first save reached the file";
    }
    // Moves the store's clock on and waits until its thread has done what
    // came due by then.
    ::testing::AssertionResult advance(const Store& store, std::chrono::milliseconds by) {
        clock.advance(by);
        if (store.connection().wait_for_checkpoints_at(clock.now(), kThreadLimit))
            return ::testing::AssertionSuccess();
        const auto health = store.connection().checkpoint_health();
        return ::testing::AssertionFailure()
               << "waited " << kThreadLimit.count() << " ms for the store's thread to finish what was due, "
               << "after " << (health ? health->copy_attempts : 0) << " copies";
    }
};

// Another program holds a read snapshot of the file for 5 s while notes are
// saved: the copies into the file wait between tries (a few tries, not a
// loop), the save line names the reader, and the saving thread's commits
// are never synced for it (the store's thread syncs the log); once the
// reader ends, the file alone holds every save within a second and all is
// as before.
TEST_F(StoreBeside, AReaderMakesCopiesWaitAndTheyFinishWhenItEnds) {
    auto store = open_note_store(data(), options());
    ASSERT_TRUE(store) << store.error().one_line();
    Uuid note;
    ASSERT_NO_FATAL_FAILURE(make_note_in_file(*store, note));
    const std::uint64_t attempts_before = store->connection().checkpoint_health()->copy_attempts;

    RawDb reader(data() / "dovu.sqlite3");
    reader.exec("BEGIN");
    ASSERT_EQ(reader.scalar("SELECT count(*) FROM notes"), "1");

    const auto reader_time = 5000ms;
    const auto step = 100ms;
    Clock::time_point last_save{};
    std::string last_text;
    for (auto held = 0ms; held < reader_time; held += step) {
        last_text = "key " + std::to_string(held.count());
        ASSERT_TRUE(save_note_document(*store, note, markdown_to_document(last_text)));
        last_save = clock.now();
        ASSERT_TRUE(advance(*store, step)) << "with the reader held for " << held.count() << " ms";
    }
    const sqlite::CheckpointHealth held = *store->connection().checkpoint_health();
    // While saves keep coming, one try per quiet time at the most (and one
    // at its start): each syncs the saves in the log.
    const auto quiet = NoteStoreOptions{}.checkpoints.quiet;
    EXPECT_LE(held.copy_attempts - attempts_before, static_cast<std::uint64_t>(reader_time / quiet) + 1);
    EXPECT_GE(held.held_in_row, 2) << "the reader kept the copies from finishing";
    EXPECT_EQ(held.failed_in_row, 0) << "a reader is no failing disk";
    const StoreHealth failing = store_health(*store);
    EXPECT_FALSE(copies_keep_failing(failing));
    EXPECT_TRUE(copies_held_back(failing));
    const auto line = store_health_line(failing);
    ASSERT_TRUE(line.has_value());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(failing.held_for).count();
    EXPECT_EQ(*line, translate_with("store.another_program_is_reading_dovu_sqlite3",
                                    {{"count", std::to_string(seconds)}}));
    ASSERT_TRUE(follow_store_health(*store, failing));
    EXPECT_EQ(synchronous(*store), 1) << "the saving thread's commits are not synced for a reader";

    reader.exec("COMMIT");
    for (auto waited = 0ms; waited < 1000ms; waited += step) ASSERT_TRUE(advance(*store, step));
    const auto through = store->connection().in_file_through();
    ASSERT_TRUE(through.has_value());
    EXPECT_GE(*through, last_save) << "the last save reached the file within a second after the reader ended";
    const StoreHealth after = store_health(*store);
    EXPECT_EQ(after.failed_copies, 0);
    EXPECT_FALSE(store_health_line(after).has_value());
    ASSERT_TRUE(follow_store_health(*store, after));
    EXPECT_EQ(synchronous(*store), 1) << "commits go back to the log alone";

    // The database file alone, without its log, holds the last save.
    const fs::path alone = dir.path() / "alone";
    fs::create_directories(alone);
    fs::copy_file(data() / "dovu.sqlite3", alone / "dovu.sqlite3");
    RawDb copy(alone / "dovu.sqlite3");
    EXPECT_NE(copy.scalar("SELECT body FROM notes").find(last_text), std::string::npos);
}

// A VFS that refuses the next `to_refuse` exclusive locks of a reader's place
// in the log's index asked on other threads than the test's, as SQLite meets
// them while a read of another connection is moving its place just then.
class MovingReaderVfs final : public testing::WrappingVfs {
public:
    MovingReaderVfs() : WrappingVfs("dovu-test-moving-reader"), test_thread_(std::this_thread::get_id()) {}
    ~MovingReaderVfs() override { unregister(); }
    std::atomic<int> to_refuse{0};
    std::atomic<int> refused{0};

private:
    int on_shm_lock(File& file, int offset, int count, int flags) override {
        // The places after the locks of the writer, the copy, the recovery
        // and the read of the file alone.
        const bool place = offset >= 4 && offset <= 7 && count == 1;
        if (place && flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE) && std::this_thread::get_id() != test_thread_) {
            int left = to_refuse.load();
            while (left > 0 && !to_refuse.compare_exchange_weak(left, left - 1)) {
            }
            if (left > 0) {
                ++refused;
                return SQLITE_BUSY;
            }
        }
        return file.real->pMethods->xShmLock(file.real, offset, count, flags);
    }
    const std::thread::id test_thread_;
};

// A read that begins while a copy runs holds the copy back for a moment
// (the copy stops at the old frame of the place that read is moving, or
// the pin itself is left at an older place): the copy is tried again at
// once, and the save is in the file as soon as its copy comes due, not a
// spacing later.
TEST_F(StoreBeside, ACopyHeldBackForAMomentIsTriedAgainAtOnce) {
    MovingReaderVfs vfs;
    auto store = open_note_store(data(), options());
    ASSERT_TRUE(store) << store.error().one_line();
    Uuid note;
    ASSERT_NO_FATAL_FAILURE(make_note_in_file(*store, note));

    ASSERT_TRUE(save_note_document(*store, note, markdown_to_document("held back for a moment")));
    const Clock::time_point saved = clock.now();
    // Every place the thread's first try may lock.
    vfs.to_refuse = 4;
    ASSERT_TRUE(advance(*store, 1s));
    EXPECT_GT(vfs.refused.load(), 0) << "the copy met a place being moved";
    const auto through = store->connection().in_file_through();
    ASSERT_TRUE(through.has_value());
    EXPECT_TRUE(*through >= saved) << "the save reached the file when its copy came due; it holds commits up to "
                                   << (saved - *through) / 1ms << " ms before it";
    EXPECT_EQ(store->connection().checkpoint_health()->failed_in_row, 0);
    EXPECT_EQ(store_health(*store).failed_copies, 0);
}

// A VFS whose writes into the database file fail while `failing` is set, as
// a failing disk's would; the log's writes go through.
class FailingDiskVfs final : public testing::WrappingVfs {
public:
    FailingDiskVfs() : WrappingVfs("dovu-test-failing-disk") {}
    ~FailingDiskVfs() override { unregister(); }
    std::atomic<bool> failing{false};

private:
    int on_write(File& file, const void* bytes, int count, sqlite3_int64 offset) override {
        if (failing && (file.open_flags & SQLITE_OPEN_MAIN_DB) != 0) return SQLITE_IOERR_WRITE;
        return file.real->pMethods->xWrite(file.real, bytes, count, offset);
    }
};

// Copies that fail on the disk wait longer each time while nothing is saved
// (not a try per spacing for ever), come again after the spacing once a
// save comes, and the save line says that saved text is not yet safe; once
// the disk takes writes again the file holds every save.
TEST_F(StoreBeside, FailingCopiesBackOffAndFinishWhenTheDiskWorks) {
    FailingDiskVfs vfs;
    auto store = open_note_store(data(), options());
    ASSERT_TRUE(store) << store.error().one_line();
    Uuid note;
    ASSERT_NO_FATAL_FAILURE(make_note_in_file(*store, note));

    vfs.failing = true;
    ASSERT_TRUE(save_note_document(*store, note, markdown_to_document("while the disk fails")));
    const std::uint64_t before = store->connection().checkpoint_health()->copy_attempts;
    const auto step = 100ms;
    const auto idle = 20000ms;
    for (auto waited = 0ms; waited < idle; waited += step) ASSERT_TRUE(advance(*store, step));
    const sqlite::CheckpointHealth failing = *store->connection().checkpoint_health();
    const auto spacing = NoteStoreOptions{}.checkpoints.spacing;
    EXPECT_GE(failing.failed_in_row, 3);
    EXPECT_LE(failing.copy_attempts - before, static_cast<std::uint64_t>(idle / spacing) / 2)
        << "fewer than half the tries of one per spacing";
    EXPECT_TRUE(copies_keep_failing(store_health(*store)));
    EXPECT_TRUE(store_health_line(store_health(*store)).has_value());

    // A save is tried at once (the last try is long past), not after the
    // longest wait, and then after the spacing: the save brought the wait
    // between tries back to it from the longest retry the failures had
    // grown to. The try after that, with no save since, waits longer again.
    ASSERT_TRUE(save_note_document(*store, note, markdown_to_document("saved again")));
    for (auto waited = step; waited < spacing; waited += step) ASSERT_TRUE(advance(*store, step));
    EXPECT_EQ(store->connection().checkpoint_health()->copy_attempts, failing.copy_attempts + 1);
    for (auto waited = spacing; waited < 2 * spacing + step; waited += step) ASSERT_TRUE(advance(*store, step));
    EXPECT_EQ(store->connection().checkpoint_health()->copy_attempts, failing.copy_attempts + 2)
        << "the try after the save's came after the spacing, not after the longest retry";

    vfs.failing = false;
    ASSERT_TRUE(save_note_document(*store, note, markdown_to_document("the disk works")));
    const Clock::time_point last_save = clock.now();
    for (auto waited = 0ms; waited < 1000ms; waited += step) ASSERT_TRUE(advance(*store, step));
    ASSERT_TRUE(store->connection().in_file_through().has_value());
    EXPECT_GE(*store->connection().in_file_through(), last_save);
    EXPECT_EQ(store_health(*store).failed_copies, 0);
    EXPECT_FALSE(store_health_line(store_health(*store)).has_value());
}

// The thread that syncs the file cannot start: the store still opens, every
// commit is synced as it is made, and the save line says so.
TEST_F(StoreBeside, AWriterThatCannotStartMakesCommitsSynced) {
    NoteStoreOptions o = options();
    o.start_thread = [](std::thread&, std::function<void()>) { return false; };
    auto store = open_note_store(data(), std::move(o));
    ASSERT_TRUE(store) << store.error().one_line();
    EXPECT_EQ(synchronous(*store), 2);
    const StoreHealth health = store_health(*store);
    ASSERT_TRUE(health.writer_failure.has_value());
    EXPECT_EQ(store_health_line(health),
              translate_with("store.every_change_is_synced_as_it_is_saved", {{"error", *health.writer_failure}}));
    auto created = create_note_for_path(*store, file().string());
    ASSERT_TRUE(created);
    ASSERT_TRUE(save_note_document(*store, created->id, markdown_to_document("synced")));
    ASSERT_TRUE(follow_store_health(*store, health));
    EXPECT_EQ(synchronous(*store), 2);
    EXPECT_FALSE(check_store_structure(*store)) << "no thread to check on";
}

// A VFS that opens the database file read-only, as the file system does
// when the program may not write it.
class ReadOnlyStoreVfs final : public testing::WrappingVfs {
public:
    ReadOnlyStoreVfs() : WrappingVfs("dovu-test-read-only") {}
    ~ReadOnlyStoreVfs() override { unregister(); }

private:
    int on_open(const char* name, int flags) override {
        if (name == nullptr || (flags & SQLITE_OPEN_MAIN_DB) == 0 || !std::string(name).ends_with("dovu.sqlite3"))
            return flags;
        return (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    }
};

// A write-ahead log or its index beside the file that the program cannot
// write (left by another user or a copy, an immutable flag) made every save
// fail after an opening that went well: the store is refused at opening,
// naming the file, and nothing is written.
TEST(UnwritableStore, AnUnwritableLogOrIndexBesideItIsRefusedAtOpening) {
    for (const char* beside : {"-wal", "-shm"}) {
        SCOPED_TRACE(beside);
        TempDir dir;
        const fs::path file = dir.path() / "dovu.sqlite3";
        {
            auto first = open_note_store(dir.path());
            ASSERT_TRUE(first) << first.error().one_line();
        }
        fs::path side = file;
        side += beside;
        testing::write_bytes(side, "");
        if (std::system(("chattr +i '" + side.string() + "' 2>/dev/null").c_str()) != 0) {
            std::cout << "[ skipped ] " << beside << ": this machine cannot make the file immutable\n";
            continue;
        }
        const std::string before = testing::read_bytes(file);
        auto store = open_note_store(dir.path());
        (void)std::system(("chattr -i '" + side.string() + "' 2>/dev/null").c_str());
        EXPECT_FALSE(store) << "the store opened and every save would fail";
        if (!store) {
            const std::string text = store.error().one_line();
            EXPECT_TRUE(text.starts_with(translate_with("store.could_not_open_the_database", {{"0", file.string()}})))
                << text;
            EXPECT_NE(text.find(side.string() + ": attempt to write a readonly database"), std::string::npos) << text;
        }
        EXPECT_TRUE(testing::read_bytes(file) == before);
        // Writable again, it opens.
        store = open_note_store(dir.path());
        EXPECT_TRUE(store) << store.error().one_line();
    }
}

// A store the program cannot write is refused at opening, with the same
// kind of error as a folder it cannot write, root or not.
TEST(UnwritableStore, IsRefusedAtOpening) {
    struct Case {
        const char* name;
        // Makes the closed file unwritable; false when this machine cannot.
        bool (*make_unwritable)(const fs::path& file);
        void (*undo)(const fs::path& file);
    };
    const Case cases[] = {
        {"file mode 0400",
         [](const fs::path& file) { return ::geteuid() != 0 && ::chmod(file.c_str(), 0400) == 0; },
         [](const fs::path& file) { ::chmod(file.c_str(), 0600); }},
        {"an immutable file",
         [](const fs::path& file) {
             return std::system(("chattr +i '" + file.string() + "' 2>/dev/null").c_str()) == 0;
         },
         [](const fs::path& file) { (void)std::system(("chattr -i '" + file.string() + "' 2>/dev/null").c_str()); }},
        {"a file the file system opens read-only", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir.path() / "dovu.sqlite3";
        {
            auto first = open_note_store(dir.path());
            ASSERT_TRUE(first) << first.error().one_line();
        }
        std::optional<ReadOnlyStoreVfs> vfs;
        if (c.make_unwritable == nullptr) {
            vfs.emplace();
        } else if (!c.make_unwritable(file)) {
            std::cout << "[ skipped ] " << c.name << ": this machine cannot make the file unwritable for this user\n";
            continue;
        }
        const std::string before = testing::read_bytes(file);
        auto store = open_note_store(dir.path());
        vfs.reset();
        if (c.undo != nullptr) c.undo(file);
        EXPECT_FALSE(store) << "the store opened and the first save would fail";
        if (store) continue;
        const std::string text = store.error().one_line();
        EXPECT_TRUE(text.starts_with(translate_with("store.could_not_open_the_database", {{"0", file.string()}})))
            << text;
        EXPECT_NE(text.find("readonly"), std::string::npos) << text;
        EXPECT_TRUE(testing::read_bytes(file) == before);
    }
}

// After opening, the structure check on the store's thread finds a damaged
// page that loading never reads (the index of the paths' identities), and
// the save line says what to do; a sound file passes.
TEST_F(StoreBeside, TheStructureCheckFindsADamagedIndex) {
    struct Case {
        const char* name;
        bool damage;
    };
    for (const Case c : {Case{"a sound file", false}, Case{"a zeroed index page", true}}) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const fs::path store_file = folder.path() / "dovu.sqlite3";
        {
            auto store = open_note_store(folder.path());
            ASSERT_TRUE(store) << store.error().one_line();
            for (int n = 0; n < 40; ++n) {
                const fs::path linked = dir.path() / ("n" + std::to_string(n) + ".md");
                testing::write_bytes(linked, "");
                ASSERT_TRUE(create_note_for_path(*store, linked.string()));
            }
        }
        ASSERT_FALSE(fs::exists(folder.path() / "dovu.sqlite3-wal")) << "the closed store left its log";
        if (c.damage) {
            std::int64_t page = 0, page_size = 0;
            {
                RawDb raw(store_file);
                page = std::stoll(raw.scalar("SELECT rootpage FROM sqlite_schema WHERE name = 'note_paths_identity'"));
                page_size = std::stoll(raw.scalar("PRAGMA page_size"));
            }
            std::string bytes = testing::read_bytes(store_file);
            ASSERT_GE(static_cast<std::int64_t>(bytes.size()), page * page_size);
            std::fill_n(bytes.begin() + (page - 1) * page_size, page_size, '\0');
            testing::write_bytes(store_file, bytes);
        }
        auto store = open_note_store(folder.path(), options());
        ASSERT_TRUE(store) << "loading reads no page of that index: " << store.error().one_line();
        ASSERT_TRUE(advance(*store, 0ms));
        EXPECT_TRUE(store_health(*store).damage.empty()) << "nothing is checked before it is asked for";
        ASSERT_TRUE(check_store_structure(*store));
        ASSERT_TRUE(store->connection().wait_for_checkpoints_at(clock.now(), kThreadLimit))
            << "waited for the structure check";
        const StoreHealth health = store_health(*store);
        EXPECT_EQ(!health.damage.empty(), c.damage);
        const auto line = store_health_line(health);
        EXPECT_EQ(line.has_value(), c.damage);
        if (line && !health.damage.empty()) {
            std::string problems;
            for (const std::string& problem : health.damage) problems += (problems.empty() ? "" : "; ") + problem;
            EXPECT_EQ(*line, translate_with("store.the_database_file_is_damaged", {{"error", problems}}));
        }
    }
}

}  // namespace
}  // namespace dovu
