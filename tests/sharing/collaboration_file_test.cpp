// How the collaboration file is kept: as the note store keeps its own. A
// comment commits on the UI thread without waiting for the disk, is in the
// file itself within a second, and the log is started again while comments
// keep coming, also with the local store and a hosted one open on the file
// at once (one thread of the process follows both).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/random.hpp"
#include "sharing/collaboration/comments.hpp"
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

}  // namespace
}  // namespace dovu
