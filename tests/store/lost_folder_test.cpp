// A data folder taken away while the store is open (removed, moved): from
// then on the store takes no change, says why, and stays so. Its database
// file replaced or removed in a folder that stays: the store's log leaves
// the names where a start would replay it onto the file now there, and the
// store goes on in a copy of its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

#include "document/markdown.hpp"
#include "i18n/i18n.hpp"
#include "store/store.hpp"
#include "store/store_fixture.hpp"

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

TEST(LostDataFolder, TheStoreTakesNoChangeOnceItsFileIsNoLongerAtItsPath) {
    struct Case {
        const char* name;
        // Takes the folder away; returns where the opened file is now, if
        // anywhere.
        std::function<std::optional<fs::path>(const fs::path& data)> take_away;
    };
    const Case cases[] = {
        {"the folder removed",
         [](const fs::path& data) -> std::optional<fs::path> {
             fs::remove_all(data);
             return std::nullopt;
         }},
        {"the folder moved",
         [](const fs::path& data) -> std::optional<fs::path> {
             fs::rename(data, data.parent_path() / "moved");
             return data.parent_path() / "moved" / "dovu.sqlite3";
         }},
        {"another folder put in its place",
         [](const fs::path& data) -> std::optional<fs::path> {
             fs::rename(data, data.parent_path() / "moved");
             fs::create_directories(data);
             RawDb(data / "dovu.sqlite3").exec("CREATE TABLE other (x)");
             return data.parent_path() / "moved" / "dovu.sqlite3";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path data = dir.path() / "data";
        fs::create_directories(data);
        testing::write_bytes(dir.path() / "a.md", "");
        auto store = open_note_store(data);
        ASSERT_TRUE(store) << store.error().one_line();
        auto created = create_note_for_path(*store, (dir.path() / "a.md").string());
        ASSERT_TRUE(created) << created.error().one_line();
        ASSERT_TRUE(save_note_document(*store, created->id, markdown_to_document("before")));
        ASSERT_TRUE(check_store_in_place(*store));

        const auto now_at = c.take_away(data);
        const std::string why = translate_with("launch.the_data_folder_was_removed_or_moved", {{"0", display_path(data)}});
        // A save is refused before anyone looked, and says why afterwards.
        auto saved = save_note_document(*store, created->id, markdown_to_document("after"));
        EXPECT_FALSE(saved);
        auto in_place = check_store_in_place(*store);
        ASSERT_FALSE(in_place);
        EXPECT_EQ(in_place.error().message(), why);
        EXPECT_FALSE(put_setting(*store, "k", "v"));
        // The loaded note is as last saved.
        EXPECT_EQ(note_by_id(*store, created->id)->document, markdown_to_document("before"));
        if (now_at) {
            RawDb raw(*now_at);
            EXPECT_EQ(raw.scalar("SELECT count(*) FROM notes WHERE body LIKE '%after%'"), "0");
            EXPECT_EQ(raw.scalar("SELECT count(*) FROM settings"), "0");
        }
    }
}

// Once lost, always lost: the folder put back does not make the store take
// changes again (what it holds in memory may be older than the file).
TEST(LostDataFolder, AFolderPutBackStaysLost) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    fs::create_directories(data);
    auto store = open_note_store(data);
    ASSERT_TRUE(store) << store.error().one_line();
    fs::rename(data, dir.path() / "away");
    EXPECT_FALSE(check_store_in_place(*store));
    fs::rename(dir.path() / "away", data);
    EXPECT_FALSE(check_store_in_place(*store));
    EXPECT_FALSE(put_setting(*store, "k", "v"));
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

struct Case {
    const char* name;
    bool other_store;
    bool with_log;
    const char* kept_prefix;
    const char* line_key;
};

const Case kCases[] = {
    {"another store renamed over it", true, false, "dovu-replaced-",
     "store.another_program_replaced_while_dovu_was_running"},
    {"another store renamed over it with its own log", true, true, "dovu-replaced-",
     "store.another_program_replaced_while_dovu_was_running"},
    {"removed", false, false, "dovu-removed-", "store.was_removed_while_dovu_was_running"},
};

// What one run of the program does: a note saved, the file taken away, the
// store told (as the window's poll tells it), a note saved after. Then the
// program ends: closed, or killed where it stands.
void run_until_the_end(const Case& c, const fs::path& data, const fs::path& other, bool killed) {
    auto store = open_note_store(data);
    ASSERT_TRUE(store) << store.error().one_line();
    testing::write_bytes(data.parent_path() / "a.md", "");
    auto created = create_note_for_path(*store, (data.parent_path() / "a.md").string());
    ASSERT_TRUE(created) << created.error().one_line();
    ASSERT_TRUE(save_note_document(*store, created->id, markdown_to_document("before")));
    if (c.other_store) {
        fs::rename(other / "dovu.sqlite3", data / "dovu.sqlite3");
        if (c.with_log) fs::rename(other / "dovu.sqlite3-wal", data / "dovu.sqlite3-wal");
    } else {
        fs::remove(data / "dovu.sqlite3");
    }
    // Refused before the store was told, kept after.
    EXPECT_FALSE(save_note_document(*store, created->id, markdown_to_document("refused")));
    auto in_place = check_store_in_place(*store);
    ASSERT_TRUE(in_place) << in_place.error().one_line();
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
            if (c.other_store) {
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

            // The next start opens the file at the path unchanged.
            {
                auto next = open_note_store(data);
                ASSERT_TRUE(next) << next.error().one_line();
                EXPECT_EQ(next->notes().size(), expected ? expected->size() : 0u);
            }
            const Rows found = notes_of(data / "dovu.sqlite3");
            EXPECT_TRUE(found == expected.value_or(Rows{})) << found.size() << " notes at the path";
            // The kept copy holds the program's note as last saved.
            const std::vector<fs::path> kept = kept_copies(data);
            ASSERT_EQ(kept.size(), 1u);
            const Rows held = notes_of(kept[0]);
            ASSERT_EQ(held.size(), 1u);
            EXPECT_NE(held[0][1].find("after"), std::string::npos) << held[0][1];
        }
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
