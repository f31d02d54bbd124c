// How the collaboration file is kept: as the note store keeps its own. A
// comment commits on the UI thread without waiting for the disk, is in the
// file itself within a second, and the log is started again while comments
// keep coming, also with the local store and a hosted one open on the file
// at once (one thread of the process follows both).
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/database_files.hpp"
#include "platform/random.hpp"
#include "sharing/collaboration/comments.hpp"
#include "store/paths.hpp"
#include "sharing/collaboration_support.hpp"
#include "store/recording_vfs.hpp"

namespace dovu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether the file alone (copied without its log) holds a comment with `body`.
bool file_alone_holds(const fs::path& file, const fs::path& copy, const std::string& body) {
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    bool found = false;
    if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM comments WHERE body = ?", -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
            found = sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0) == 1;
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return found;
}

TEST(CollaborationFile, CommentsNeverWaitForTheDiskAndTheLogStartsAgainWhileTheyCome) {
    testing::RecordingVfs vfs;
    vfs.watch_this_thread();
    test::TempDir dir;
    ManualClock clock;
    std::optional<sharing::CollaborationStore> stores[2];
    for (int i = 0; i < 2; ++i) {
        auto opened = sharing::open_collaboration_store(dir.path(), i == 0 ? sharing::kLocalSpace : "space-a", "Host",
                                                        clock.clock());
        ASSERT_TRUE(opened) << opened.error().one_line();
        stores[i].emplace(std::move(*opened));
    }
    // Opening started the log here (and synced its header); a background
    // job does that in the program.
    vfs.forget_counts_here();
    const int started = vfs.log_starts_elsewhere();
    const Document document = test::document_of({"a paragraph"});
    const Uuid note = platform::new_uuid_v4();
    const fs::path file = dir.path() / sharing::kCollaborationFile;
    const fs::path log = dir.path() / "collaboration.sqlite3-wal";
    // Long comments, so that a thousand make a long log.
    const std::string text(7'990, 'c');
    std::uintmax_t largest_log = 0;
    std::string last;
    for (int n = 0; n < 1200; ++n) {
        sharing::CollaborationStore& store = *stores[n % 2];
        auto host = sharing::get_member(store, sharing::kHostMemberId);
        ASSERT_TRUE(host) << host.error().one_line();
        last = text + std::to_string(n);
        auto added = sharing::add_comment(store, *host, note, document, 0, std::nullopt, std::nullopt, last);
        ASSERT_TRUE(added) << n << ": " << added.error().one_line();
        clock.advance(100ms);
        ASSERT_TRUE(store.connection().wait_for_checkpoints_at(clock.now(), 30s))
            << "the file's thread did not catch up within 30 s after comment " << n << " (or none follows the file)";
        largest_log = std::max(largest_log, fs::file_size(log));
    }
    EXPECT_EQ(vfs.syncs_here(), 0);
    EXPECT_EQ(vfs.log_starts_here(), 0);
    EXPECT_GT(vfs.log_starts_elsewhere(), started) << "the log was not started again while comments came";
    // 1,200 comments of 8 KB fill a log of more than 20 MB.
    EXPECT_LT(largest_log, std::uintmax_t{18} << 20);

    // The last comment is in the file alone a second after it.
    clock.advance(1s);
    ASSERT_TRUE(stores[0]->connection().wait_for_checkpoints_at(clock.now(), 30s))
        << "the file's thread did not catch up within 30 s after the last comment";
    EXPECT_TRUE(file_alone_holds(file, dir.path() / "copy.sqlite3", last));
}

namespace replaced {

using dovu::testing::rows_of;

// Another comments file, as a restore brings it: the file as it was, with
// a table of 300 rows more, in rollback mode.
void make_other_file(const fs::path& folder) {
    fs::create_directories(folder);
    {
        auto opened = sharing::open_collaboration_store(folder, sharing::kLocalSpace, "Host", Clock::system());
        ASSERT_TRUE(opened) << opened.error().one_line();
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / sharing::kCollaborationFile).c_str(), &db), SQLITE_OK);
    std::string sql = "PRAGMA journal_mode = DELETE; BEGIN; CREATE TABLE other (x);";
    for (int i = 0; i < 300; ++i) sql += "INSERT INTO other VALUES ('other row " + std::to_string(i) + "');";
    sql += "COMMIT;";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

std::vector<fs::path> kept_copies(const fs::path& folder) {
    return dovu::testing::kept_copies_in(folder, "collaboration-replaced-");
}

}  // namespace replaced

// Another comments file renamed over collaboration.sqlite3 or written into
// it in place after a comment was posted: whether the program then looks
// (as the window's poll does) and is killed, or is closed without a look,
// the file at the path is left as the other program put it (its log never
// replayed onto it), and the comment is in the copy kept beside it.
TEST(CollaborationFile, AFileReplacedOrWrittenIntoKeepsItsRowsAndTheCommentsAreKept) {
    using namespace replaced;
    for (const bool in_place : {false, true}) {
        for (const bool looked_then_killed : {false, true}) {
            SCOPED_TRACE(std::string(in_place ? "written into in place" : "renamed over") +
                         (looked_then_killed ? ", looked at, killed" : ", closed"));
            test::TempDir dir;
            const fs::path data = dir.path() / "data";
            const fs::path other = dir.path() / "other";
            make_other_file(other);
            const fs::path file = data / sharing::kCollaborationFile;
            const fs::path other_file = other / sharing::kCollaborationFile;
            const std::vector<std::string> other_rows = rows_of(other_file, "SELECT x FROM other ORDER BY rowid");
            ASSERT_EQ(other_rows.size(), 300u);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                [&] {
                    // The file's thread copies the log back only when this clock
                    // is moved: the other program writes while it does not.
                    ManualClock clock;
                    auto store = sharing::open_collaboration_store(data, sharing::kLocalSpace, "Host", clock.clock());
                    ASSERT_TRUE(store) << store.error().one_line();
                    auto host = sharing::get_member(*store, sharing::kHostMemberId);
                    ASSERT_TRUE(host) << host.error().one_line();
                    const Document document = test::document_of({"a paragraph"});
                    const Uuid note = platform::new_uuid_v4();
                    ASSERT_TRUE(sharing::add_comment(*store, *host, note, document, 0, std::nullopt, std::nullopt,
                                                     "posted before"));
                    clock.advance(2s);
                    ASSERT_TRUE(store->connection().wait_for_checkpoints_at(clock.now(), 30s))
                        << "the file's thread did not catch up within 30 s";
                    ASSERT_TRUE(store->connection().in_file_through()) << "the comment is not in the file";
                    if (in_place) {
                        fs::copy_file(other_file, file, fs::copy_options::overwrite_existing);
                    } else {
                        fs::rename(other_file, file);
                    }
                    EXPECT_FALSE(sharing::add_comment(*store, *host, note, document, 0, std::nullopt, std::nullopt,
                                                      "refused"));
                    if (!looked_then_killed) return;
                    auto looked = store->check_file_in_place();
                    ASSERT_FALSE(looked);
                    // Said either way: where the comments are kept, or (the
                    // pages under a file written into being the other
                    // program's now) that they could not be kept.
                    const std::vector<fs::path> kept = kept_copies(data);
                    if (!in_place || !kept.empty()) {
                        ASSERT_EQ(kept.size(), 1u);
                        EXPECT_NE(looked.error().message().find(display_path(kept[0])), std::string::npos)
                            << looked.error().message();
                    } else {
                        EXPECT_NE(looked.error().message().find("could not keep its comments"), std::string::npos)
                            << looked.error().message();
                    }
                    EXPECT_FALSE(fs::exists(data / "collaboration.sqlite3-wal"));
                    EXPECT_FALSE(fs::exists(data / "collaboration.sqlite3-shm"));
                    if (!::testing::Test::HasFailure()) ::raise(SIGKILL);
                }();
                ::_exit(::testing::Test::HasFailure() ? 1 : 0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            if (looked_then_killed) {
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run failed: " << status;
            } else {
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run failed: " << status;
            }
            EXPECT_FALSE(fs::exists(data / "collaboration.sqlite3-wal")) << "the program's log is left at its name";
            // The next start opens the other program's file as it was put
            // there.
            {
                auto next = sharing::open_collaboration_store(data, sharing::kLocalSpace, "Host", Clock::system());
                ASSERT_TRUE(next) << next.error().one_line();
            }
            EXPECT_EQ(rows_of(file, "SELECT x FROM other ORDER BY rowid"), other_rows);
            EXPECT_EQ(rows_of(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
            // The copy of a file renamed over holds what was posted. Under a
            // file written into, the pages the log does not hold are the
            // other program's: a copy is made only when what the connection
            // reads is whole.
            const std::vector<fs::path> kept = kept_copies(data);
            if (!in_place) {
                ASSERT_EQ(kept.size(), 1u);
                EXPECT_EQ(rows_of(kept[0], "SELECT body FROM comments"), std::vector<std::string>{"posted before"});
            } else {
                EXPECT_LE(kept.size(), 1u);
            }
        }
    }
}

}  // namespace
}  // namespace dovu
