// A data folder taken away while the store is open (removed, moved): from
// then on the store takes no change, says why, and stays so. Its database
// file replaced or removed in a folder that stays: the store's log leaves
// the names where a start would replay it onto the file now there, and the
// store goes on in a copy of its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>

#include "document/markdown.hpp"
#include "i18n/i18n.hpp"
#include "store/store.hpp"
#include "store/store_fixture.hpp"
#include "store/wrapping_vfs.hpp"

namespace dovu {
namespace {

namespace fs = std::filesystem;
using testing::RawDb;
using testing::TempDir;

// The file at the path is the opened one only when both its device and its
// inode are the same: either alone repeats on another file.
TEST(LostDataFolder, TheOpenedFileIsKnownByItsDeviceAndItsInode) {
    const platform::FileIdentity opened{.device = 2049, .inode = 131'077};
    struct Case {
        const char* name;
        std::optional<platform::FileIdentity> found;
        bool same;
    };
    const Case cases[] = {
        {"the same file", platform::FileIdentity{.device = 2049, .inode = 131'077}, true},
        {"another inode on the same device", platform::FileIdentity{.device = 2049, .inode = 131'078}, false},
        {"the same inode number on another device", platform::FileIdentity{.device = 2050, .inode = 131'077}, false},
        {"another file on another device", platform::FileIdentity{.device = 64'768, .inode = 12}, false},
        {"nothing at the path", std::nullopt, false},
    };
    for (const Case& c : cases) EXPECT_EQ(still_the_opened_file(opened, c.found), c.same) << c.name;
}

// The data folder taken away while the store is open: a save is refused
// until the store looked (as the window's poll looks). Moved (another
// folder perhaps put in its place), the folder holds the whole store, and
// the store goes on saving where the folder is now; removed, what the store
// holds is kept in a file of its own beside where the folder was. Nothing
// is written into a folder put in the old place; the window says where the
// notes are; the next start where they are finds every one.
TEST(LostDataFolder, TheStoreGoesOnWhereTheFolderIsNowOrBesideWhereItWas) {
    struct Case {
        const char* name;
        // Takes the folder away; returns where the opened folder is now, if
        // anywhere.
        std::function<std::optional<fs::path>(const fs::path& data)> take_away;
        bool folder_put_there;
    };
    const Case cases[] = {
        {"the folder removed",
         [](const fs::path& data) -> std::optional<fs::path> {
             fs::remove_all(data);
             return std::nullopt;
         },
         false},
        {"the folder moved",
         [](const fs::path& data) -> std::optional<fs::path> {
             fs::rename(data, data.parent_path() / "moved");
             return data.parent_path() / "moved";
         },
         false},
        {"another folder put in its place",
         [](const fs::path& data) -> std::optional<fs::path> {
             fs::rename(data, data.parent_path() / "moved");
             fs::create_directories(data);
             RawDb(data / "dovu.sqlite3").exec("CREATE TABLE other (x)");
             return data.parent_path() / "moved";
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path data = dir.path() / "data";
        fs::create_directories(data);
        testing::write_bytes(dir.path() / "a.md", "");
        Uuid id;
        std::optional<fs::path> now_at;
        fs::path notes_now;
        {
            auto store = open_note_store(data);
            ASSERT_TRUE(store) << store.error().one_line();
            auto created = create_note_for_path(*store, (dir.path() / "a.md").string());
            ASSERT_TRUE(created) << created.error().one_line();
            id = created->id;
            ASSERT_TRUE(save_note_document(*store, id, markdown_to_document("before")));
            ASSERT_TRUE(check_store_in_place(*store));

            now_at = c.take_away(data);
            // A save is refused before anyone looked, and taken afterwards.
            EXPECT_FALSE(save_note_document(*store, id, markdown_to_document("refused")));
            auto in_place = check_store_in_place(*store);
            ASSERT_TRUE(in_place) << in_place.error().one_line();
            auto saved = save_note_document(*store, id, markdown_to_document("after"));
            ASSERT_TRUE(saved) << saved.error().one_line();
            ASSERT_TRUE(put_setting(*store, "k", "v"));
            const StoreHealth health = store_health(*store);
            ASSERT_TRUE(health.kept);
            notes_now = health.kept->kept;
            if (now_at) {
                EXPECT_EQ(notes_now, *now_at / "dovu.sqlite3");
                EXPECT_EQ(store_health_line(health),
                          translate_with("store.the_data_folder_was_moved_while_dovu_was_running",
                                         {{"0", display_path(data)}, {"1", display_path(*now_at)}}));
            } else {
                EXPECT_EQ(notes_now.parent_path(), dir.path());
                EXPECT_TRUE(notes_now.filename().string().starts_with("dovu-removed-")) << notes_now;
                EXPECT_EQ(store_health_line(health),
                          translate_with("store.was_removed_while_dovu_was_running",
                                         {{"0", display_path(data / "dovu.sqlite3")}, {"1", display_path(notes_now)}}));
            }
        }
        // Closed: every note where the window said, nothing in a folder put
        // in the old place.
        if (now_at) {
            auto next = open_note_store(*now_at);
            ASSERT_TRUE(next) << next.error().one_line();
            ASSERT_EQ(next->notes().size(), 1u);
            EXPECT_EQ(note_by_id(*next, id)->document, markdown_to_document("after"));
        } else {
            RawDb raw(notes_now);
            EXPECT_EQ(raw.scalar("SELECT count(*) FROM notes WHERE body LIKE '%after%'"), "1");
        }
        if (c.folder_put_there) {
            EXPECT_FALSE(fs::exists(data / "dovu.sqlite3-wal"));
            RawDb raw(data / "dovu.sqlite3");
            EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_schema WHERE name = 'notes'"), "0");
        }
    }
}

// A folder moved and put back: the store follows it both times.
TEST(LostDataFolder, AFolderMovedAndPutBackIsFollowed) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    fs::create_directories(data);
    {
        auto store = open_note_store(data);
        ASSERT_TRUE(store) << store.error().one_line();
        fs::rename(data, dir.path() / "away");
        EXPECT_TRUE(check_store_in_place(*store));
        ASSERT_TRUE(put_setting(*store, "k", "away"));
        fs::rename(dir.path() / "away", data);
        EXPECT_TRUE(check_store_in_place(*store));
        ASSERT_TRUE(put_setting(*store, "k", "back"));
        EXPECT_EQ(store->database_path(), data / "dovu.sqlite3");
    }
    RawDb raw(data / "dovu.sqlite3");
    EXPECT_EQ(raw.scalar("SELECT value FROM settings WHERE key = 'k'"), "back");
}

namespace replaced {

using Rows = std::vector<std::vector<std::string>>;

// Every note of a store file, as text; the file and its log are left as
// they are.
Rows notes_of(const fs::path& file) {
    RawDb db(file);
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return db.rows("SELECT hex(id), body FROM notes ORDER BY id");
}

// A valid store made elsewhere, as a sync client or a restore brings it:
// 300 notes, in rollback mode, or with the last of them only in a log of
// its own beside it.
void make_other_store(const fs::path& folder, bool with_log) {
    fs::create_directories(folder);
    { ASSERT_TRUE(open_note_store(folder)); }
    RawDb other(folder / "dovu.sqlite3");
    other.exec(with_log ? "PRAGMA journal_mode = WAL" : "PRAGMA journal_mode = DELETE");
    for (int i = 0; i < 300; ++i)
        other.exec("INSERT INTO notes (id, body) VALUES (randomblob(16), 'other note " + std::to_string(i) + "')");
    if (with_log) {
        sqlite3_db_config(other.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        other.exec("INSERT INTO notes (id, body) VALUES (randomblob(16), 'only in its log')");
    }
}

// The kept copies in the data folder.
std::vector<fs::path> kept_copies(const fs::path& data) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(data)) {
        const std::string name = entry.path().filename().string();
        if ((name.starts_with("dovu-replaced-") || name.starts_with("dovu-removed-")) && name.ends_with(".sqlite3"))
            found.push_back(entry.path());
    }
    return found;
}

// How the file at the store's path stops being the store's.
enum class Taken { renamed_over, written_into, removed };

struct Case {
    const char* name;
    Taken taken;
    bool with_log;
    const char* kept_prefix;
    const char* line_key;
};

const Case kCases[] = {
    {"another store renamed over it", Taken::renamed_over, false, "dovu-replaced-",
     "store.another_program_replaced_while_dovu_was_running"},
    {"another store renamed over it with its own log", Taken::renamed_over, true, "dovu-replaced-",
     "store.another_program_replaced_while_dovu_was_running"},
    {"another store copied into it in place", Taken::written_into, false, "dovu-replaced-",
     "store.another_program_wrote_into_while_dovu_was_running"},
    {"removed", Taken::removed, false, "dovu-removed-", "store.was_removed_while_dovu_was_running"},
};

// Waits until the store's thread is past the copy it makes as it starts
// (on its own, whatever the clock): a write into the file during that copy
// is one no check can tell from the copy's own.
::testing::AssertionResult thread_past_its_first_copy(Store& store, const ManualClock& clock) {
    if (store.connection().wait_for_checkpoints_at(clock.now(), std::chrono::seconds(60)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the store's thread did not get past its first copy within 60 s";
}

// Writes the bytes of `from` into the file at `to` where it lies, as `cp`
// and `rsync --inplace` do: the same file, cut and written again.
void write_in_place(const fs::path& from, const fs::path& to) {
    const std::string bytes = testing::read_bytes(from);
    const int fd = ::open(to.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::close(fd), 0);
}

// The store's own log and index are gone from the names beside the path;
// a log another program put there with its file is there, the same file.
void no_log_of_the_store_beside(const fs::path& data, const std::optional<platform::FileIdentity>& other_log) {
    const auto log = platform::path_status(data / "dovu.sqlite3-wal", false);
    if (other_log) {
        ASSERT_TRUE(log) << "the other program's log is gone";
        EXPECT_TRUE(log->identity == *other_log) << "another file is at the log's name";
    } else {
        EXPECT_FALSE(log) << "a log is left at the store's name";
    }
    EXPECT_FALSE(fs::exists(data / "dovu.sqlite3-shm")) << "the log's index is left at the store's name";
}

// What one run of the program does: a note saved, the file taken away, the
// store told (as the window's poll tells it), a note saved after. Then the
// program ends: closed, or killed where it stands.
void run_until_the_end(const Case& c, const fs::path& data, const fs::path& other, bool killed) {
    // The store's thread copies the log into the file only when this clock
    // moves: never while the other program writes.
    ManualClock clock;
    NoteStoreOptions options;
    options.clock = clock.clock();
    auto store = open_note_store(data, options);
    ASSERT_TRUE(store) << store.error().one_line();
    testing::write_bytes(data.parent_path() / "a.md", "");
    auto created = create_note_for_path(*store, (data.parent_path() / "a.md").string());
    ASSERT_TRUE(created) << created.error().one_line();
    ASSERT_TRUE(save_note_document(*store, created->id, markdown_to_document("before")));
    ASSERT_TRUE(thread_past_its_first_copy(*store, clock));
    std::optional<platform::FileIdentity> other_log;
    switch (c.taken) {
        case Taken::renamed_over:
            fs::rename(other / "dovu.sqlite3", data / "dovu.sqlite3");
            if (c.with_log) {
                fs::rename(other / "dovu.sqlite3-wal", data / "dovu.sqlite3-wal");
                other_log = platform::path_status(data / "dovu.sqlite3-wal", false)->identity;
            }
            break;
        case Taken::written_into:
            ASSERT_NO_FATAL_FAILURE(write_in_place(other / "dovu.sqlite3", data / "dovu.sqlite3"));
            break;
        case Taken::removed:
            fs::remove(data / "dovu.sqlite3");
            break;
    }
    // Refused before the store was told, kept after.
    EXPECT_FALSE(save_note_document(*store, created->id, markdown_to_document("refused")));
    auto in_place = check_store_in_place(*store);
    ASSERT_TRUE(in_place) << in_place.error().one_line();
    ASSERT_NO_FATAL_FAILURE(no_log_of_the_store_beside(data, other_log));
    auto saved = save_note_document(*store, created->id, markdown_to_document("after"));
    ASSERT_TRUE(saved) << saved.error().one_line();
    const std::vector<fs::path> kept = kept_copies(data);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].filename().string().starts_with(c.kept_prefix)) << kept[0];
    // The window says what happened and where the notes are.
    const StoreHealth health = store_health(*store);
    ASSERT_TRUE(health.kept);
    EXPECT_EQ(health.kept->kept, kept[0]);
    EXPECT_EQ(store_health_line(health),
              translate_with(c.line_key, {{"0", display_path(data / "dovu.sqlite3")}, {"1", display_path(kept[0])}}));
    if (killed) ::raise(SIGKILL);
}

}  // namespace replaced

// A file renamed over the store's (or the store's removed) while the program
// runs: whichever way the program ends then, the next start finds the file
// at the path as it was put there, and what the program held, with what was
// saved after, is in the kept copy.
TEST(ReplacedStoreFile, ItsLogNeverReachesTheFileNowAtItsPathAndItsNotesAreKept) {
    using namespace replaced;
    for (const Case& c : kCases) {
        for (const bool killed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (killed ? ", killed" : ", closed"));
            TempDir dir;
            const fs::path data = dir.path() / "data";
            const fs::path other = dir.path() / "other";
            fs::create_directories(data);
            std::optional<Rows> expected;
            if (c.taken != Taken::removed) {
                make_other_store(other, c.with_log);
                expected = notes_of(other / "dovu.sqlite3");
                ASSERT_EQ(expected->size(), c.with_log ? 301u : 300u);
            }
            // The run in a process of its own, so that it can be killed.
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                run_until_the_end(c, data, other, killed);
                ::_exit(::testing::Test::HasFailure() ? 1 : 0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            if (killed) {
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run failed: " << status;
            } else {
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run failed: " << status;
            }

            // The next start opens the file at the path unchanged; after a
            // removal it makes an empty store and says where the kept copy
            // is, that time only.
            for (int start = 0; start < 2; ++start) {
                auto next = open_note_store(data);
                ASSERT_TRUE(next) << next.error().one_line();
                EXPECT_EQ(next->notes().size(), expected ? expected->size() : 0u);
                const StoreHealth health = store_health(*next);
                if (c.taken == Taken::removed && start == 0) {
                    const std::vector<fs::path> kept = kept_copies(data);
                    ASSERT_EQ(kept.size(), 1u);
                    EXPECT_EQ(store_health_line(health),
                              translate_with("store.a_removed_store_is_kept_beside",
                                             {{"0", display_path(data / "dovu.sqlite3")}, {"1", display_path(kept[0])}}));
                } else {
                    EXPECT_EQ(store_health_line(health), std::nullopt);
                }
            }
            const Rows found = notes_of(data / "dovu.sqlite3");
            EXPECT_TRUE(found == expected.value_or(Rows{})) << found.size() << " notes at the path";
            // The kept copy holds the program's note as last saved, in one
            // file once the program closed it.
            const std::vector<fs::path> kept = kept_copies(data);
            ASSERT_EQ(kept.size(), 1u);
            if (!killed) {
                for (const char* beside : {"-wal", "-shm", "-journal"})
                    EXPECT_FALSE(fs::exists(fs::path(kept[0].string() + beside))) << beside << " left beside " << kept[0];
            }
            const Rows held = notes_of(kept[0]);
            ASSERT_EQ(held.size(), 1u);
            EXPECT_NE(held[0][1].find("after"), std::string::npos) << held[0][1];
        }
    }
}

namespace rescue {

// A VFS whose writes into the rescue's new file (a temporary file of the
// data folder, and its journal) fail while `failing` is set, as on a full
// disk.
class FailingCopyVfs final : public testing::WrappingVfs {
public:
    FailingCopyVfs() : WrappingVfs("dovu-test-failing-copy") {}
    ~FailingCopyVfs() override { unregister(); }
    std::atomic<bool> failing{false};

private:
    int on_write(File& file, const void* bytes, int count, sqlite3_int64 offset) override {
        if (failing && fs::path(file.path).filename().string().starts_with(".tmp")) return SQLITE_FULL;
        return file.real->pMethods->xWrite(file.real, bytes, count, offset);
    }
};

enum class Fault {
    // The store's own log cannot be renamed away from its name.
    log_not_renamed,
    // Between the look and the rename another program put its own log at
    // the name, and it cannot be renamed back at once.
    other_log_not_put_back,
    // The kept copy cannot be written.
    copy_not_written,
};

struct FaultCase {
    const char* name;
    Fault fault;
    replaced::Taken taken;
};

const FaultCase kFaultCases[] = {
    {"the log cannot be renamed", Fault::log_not_renamed, replaced::Taken::renamed_over},
    {"the log cannot be renamed, the file written into", Fault::log_not_renamed, replaced::Taken::written_into},
    {"another program's log cannot be put back", Fault::other_log_not_put_back, replaced::Taken::renamed_over},
    {"the copy cannot be written", Fault::copy_not_written, replaced::Taken::renamed_over},
    {"the copy cannot be written, the file written into", Fault::copy_not_written, replaced::Taken::written_into},
};

}  // namespace rescue

// Each step of the rescue can fail: the failure is what the store says
// (never a kept copy that is not there), nothing of another program is lost,
// the store's log never stays where a start would replay it after a copy
// was announced, and the rescue is tried again after a while and then keeps
// everything.
TEST(ReplacedStoreFile, AFailedStepOfTheRescueIsReportedAndTriedAgain) {
    using namespace replaced;
    using namespace rescue;
    for (const FaultCase& c : kFaultCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path data = dir.path() / "data";
        const fs::path other = dir.path() / "other";
        fs::create_directories(data);
        make_other_store(other, false);
        const Rows expected = notes_of(other / "dovu.sqlite3");
        const fs::path log = data / "dovu.sqlite3-wal";
        const std::string other_log_bytes = "another program's log";

        FailingCopyVfs vfs;
        ManualClock clock;
        bool refusing = true;
        std::optional<fs::path> aside;
        NoteStoreOptions options;
        options.clock = clock.clock();
        options.rename_file = [&](const fs::path& from, const fs::path& to, platform::Replace replace) -> Status {
            if (refusing && c.fault == Fault::log_not_renamed && from == log) return fail("rename refused");
            if (c.fault == Fault::other_log_not_put_back) {
                if (from == log && !aside) {
                    // Another program's log comes to the name just now.
                    fs::rename(log, dir.path() / "moved-away-wal");
                    testing::write_bytes(log, other_log_bytes);
                    aside = to;
                } else if (refusing && aside && from == *aside) {
                    return fail("rename refused");
                }
            }
            return platform::rename_file(from, to, replace);
        };
        auto store = open_note_store(data, options);
        ASSERT_TRUE(store) << store.error().one_line();
        testing::write_bytes(dir.path() / "a.md", "");
        auto created = create_note_for_path(*store, (dir.path() / "a.md").string());
        ASSERT_TRUE(created) << created.error().one_line();
        ASSERT_TRUE(save_note_document(*store, created->id, markdown_to_document("before")));
        ASSERT_TRUE(thread_past_its_first_copy(*store, clock));
        if (c.taken == Taken::written_into) {
            ASSERT_NO_FATAL_FAILURE(write_in_place(other / "dovu.sqlite3", data / "dovu.sqlite3"));
        } else {
            fs::rename(other / "dovu.sqlite3", data / "dovu.sqlite3");
        }
        vfs.failing = c.fault == Fault::copy_not_written;

        for (int look = 0; look < 2; ++look) {
            auto in_place = check_store_in_place(*store);
            ASSERT_FALSE(in_place) << "the rescue is announced though a step failed";
            EXPECT_NE(in_place.error().message().find(display_path(data / "dovu.sqlite3")), std::string::npos)
                << in_place.error().message();
            EXPECT_FALSE(store_health(*store).kept);
            EXPECT_TRUE(kept_copies(data).empty());
            EXPECT_FALSE(save_note_document(*store, created->id, markdown_to_document("refused")));
        }
        switch (c.fault) {
            case Fault::log_not_renamed:
                EXPECT_TRUE(fs::exists(log)) << "the log that could not be renamed is gone";
                break;
            case Fault::other_log_not_put_back: {
                ASSERT_TRUE(aside);
                // Where it is now is said, and it is there, whole.
                const std::string message = check_store_in_place(*store).error().message();
                EXPECT_NE(message.find(display_path(*aside)), std::string::npos) << message;
                EXPECT_EQ(testing::read_bytes(*aside), other_log_bytes);
                break;
            }
            case Fault::copy_not_written:
                // The log left its names before the copy was begun.
                ASSERT_NO_FATAL_FAILURE(no_log_of_the_store_beside(data, std::nullopt));
                for (const auto& entry : fs::directory_iterator(data))
                    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
                break;
        }

        // Tried again after a while, once the step works.
        refusing = false;
        vfs.failing = false;
        clock.advance(std::chrono::seconds(10));
        auto in_place = check_store_in_place(*store);
        ASSERT_TRUE(in_place) << in_place.error().one_line();
        ASSERT_TRUE(save_note_document(*store, created->id, markdown_to_document("after")));
        if (c.fault == Fault::other_log_not_put_back) {
            EXPECT_EQ(testing::read_bytes(log), other_log_bytes) << "another program's log is not back at its name";
            EXPECT_FALSE(fs::exists(*aside));
        } else {
            ASSERT_NO_FATAL_FAILURE(no_log_of_the_store_beside(data, std::nullopt));
        }
        const std::vector<fs::path> kept = kept_copies(data);
        ASSERT_EQ(kept.size(), 1u);
        const Rows held = notes_of(kept[0]);
        ASSERT_EQ(held.size(), 1u);
        EXPECT_NE(held[0][1].find("after"), std::string::npos) << held[0][1];
        store = fail("closed");
        EXPECT_TRUE(notes_of(data / "dovu.sqlite3") == expected) << notes_of(data / "dovu.sqlite3").size();
    }
}

// A second program that took the data folder over is the reason told, for
// good: not a folder removed or moved.
TEST(ReplacedStoreFile, AStoreTakenAwayByItsOwnerSaysWhy) {
    TempDir dir;
    auto store = open_note_store(dir.path());
    ASSERT_TRUE(store) << store.error().one_line();
    mark_store_lost(*store, Error("another program works here"));
    for (int look = 0; look < 2; ++look) {
        auto in_place = check_store_in_place(*store);
        ASSERT_FALSE(in_place);
        EXPECT_EQ(in_place.error().message(), "another program works here");
    }
    EXPECT_FALSE(put_setting(*store, "k", "v"));
    EXPECT_TRUE(replaced::kept_copies(dir.path()).empty());
}

}  // namespace
}  // namespace dovu
