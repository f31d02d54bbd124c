#include "store/checkpoints.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

namespace dovu::sqlite {

namespace {

// How often the thread looks at the clock while frames wait for a pause.
constexpr std::chrono::milliseconds kTick{100};
// As long as the followed connection waits for another program's lock (the
// busy time-out every connection of the program is opened with).
constexpr int kBusyTimeoutMs = 150;
// The size the log file is cut back to when it starts again.
constexpr const char* kLogSizeLimit = "PRAGMA journal_size_limit = 4194304";

}  // namespace

Result<bool> Connection::use_write_ahead_log() {
    auto stmt = prepare("PRAGMA journal_mode = WAL");
    if (!stmt) return fail(std::move(stmt.error()));
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail(no_rows_error());
    auto mode = stmt->column_text(0);
    if (!mode) return fail(std::move(mode.error()));
    if (*mode != "wal") return false;
    // In the log, NORMAL syncs only when the log is copied back: a commit is
    // a write to the file system and no more.
    if (auto s = execute("PRAGMA synchronous = NORMAL"); !s) return fail(std::move(s.error()));
    return true;
}

Status Connection::checkpoint_in_background(const std::filesystem::path& path, CheckpointPolicy policy, Clock clock) {
    auto own = open_database(path);
    if (!own) return fail(std::move(own.error()));
    if (auto s = own->execute("PRAGMA synchronous = NORMAL"); !s) return fail(std::move(s.error()));
    if (auto s = own->execute(kLogSizeLimit); !s) return fail(std::move(s.error()));
    std::unique_ptr<BackgroundCheckpoints, EndCheckpoints> checkpoints(
        new BackgroundCheckpoints(db_, std::move(*own), policy, std::move(clock)));
    if (!checkpoints->start()) return fail("Could not start the thread that writes the database file");
    checkpoints_ = std::move(checkpoints);
    return {};
}

void Connection::EndCheckpoints::operator()(BackgroundCheckpoints* checkpoints) const { delete checkpoints; }

BackgroundCheckpoints::BackgroundCheckpoints(sqlite3* followed, Connection own, CheckpointPolicy policy, Clock clock)
    : followed_(followed), own_(std::move(own)), policy_(policy), clock_(std::move(clock)) {}

bool BackgroundCheckpoints::start() {
    last_commit_ = clock_.now();
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    // The hook takes the place of SQLite's own checkpoints at commit.
    sqlite3_wal_hook(followed_, &BackgroundCheckpoints::on_commit, this);
    sqlite3_busy_handler(followed_, &BackgroundCheckpoints::on_busy, this);
    return true;
}

BackgroundCheckpoints::~BackgroundCheckpoints() {
    // The followed connection is used on this thread: no commit runs now.
    if (thread_.joinable()) {
        sqlite3_wal_hook(followed_, nullptr, nullptr);
        sqlite3_busy_timeout(followed_, kBusyTimeoutMs);
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

int BackgroundCheckpoints::on_commit(void* self, sqlite3*, const char*, int frames) {
    auto* checkpoints = static_cast<BackgroundCheckpoints*>(self);
    {
        std::lock_guard lock(checkpoints->mutex_);
        checkpoints->frames_ = frames;
        ++checkpoints->commits_;
        checkpoints->last_commit_ = checkpoints->clock_.now();
    }
    checkpoints->wake_.notify_one();
    return SQLITE_OK;
}

int BackgroundCheckpoints::on_busy(void* self, int count) {
    // Waiting for a lock is waiting for another connection in real time,
    // whatever clock drives the checkpoint schedule.
    static const Clock real = Clock::system();
    auto* checkpoints = static_cast<BackgroundCheckpoints*>(self);
    if (count == 0) checkpoints->waited_ms_ = 0;
    if (checkpoints->starting_log_.load()) {
        real.sleep(std::chrono::milliseconds(1));
        return 1;
    }
    if (checkpoints->waited_ms_ >= kBusyTimeoutMs) return 0;
    const int step = std::min(count < 4 ? 1 << count : 10, kBusyTimeoutMs - checkpoints->waited_ms_);
    real.sleep(std::chrono::milliseconds(step));
    checkpoints->waited_ms_ += step;
    return 1;
}

bool BackgroundCheckpoints::due() const {
    if (frames_ >= policy_.busy_frames) return true;
    return frames_ >= policy_.pause_frames && clock_.now() - last_commit_ >= policy_.pause;
}

void BackgroundCheckpoints::run() {
    // A log left by a program that ended without closing the file is copied
    // back now, and a new or empty log is started here, before the first
    // commit of the followed connection. A read first opens the log.
    (void)own_.execute("SELECT count(*) FROM sqlite_schema");
    copy_back();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Below the pause's count only a commit can make a copy due.
        if (frames_ < policy_.pause_frames && frames_ < policy_.busy_frames) wake_.wait(lock);
        else wake_.wait_for(lock, kTick);
        if (stopping_ || !due()) continue;
        const std::uint64_t seen = commits_;
        lock.unlock();
        copy_back();
        lock.lock();
        // The commit that started the log again is no frame to copy; a
        // commit that came meanwhile set the count itself.
        if (commits_ == seen) frames_ = 0;
    }
}

void BackgroundCheckpoints::copy_back() {
    int log = -1, copied = -1;
    if (sqlite3_wal_checkpoint_v2(own_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) != SQLITE_OK) return;
    // Commits that came during the copy keep the log going; the next pass
    // copies them.
    if (log != copied) return;
    start_log_again();
}

void BackgroundCheckpoints::start_log_again() {
    // A commit needs a changed page: the schema version, written as it is.
    // While it holds the lock, the followed connection waits for it.
    starting_log_ = true;
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done{starting_log_};
    auto transaction = Transaction::begin(own_, Transaction::Kind::immediate);
    if (!transaction) return;
    std::int64_t version = 0;
    {
        auto stmt = own_.prepare("PRAGMA user_version");
        if (!stmt) return;
        auto row = stmt->step();
        if (!row || !*row) return;
        auto value = stmt->column_int64(0);
        if (!value) return;
        version = *value;
    }
    if (!own_.execute(("PRAGMA user_version = " + std::to_string(version)).c_str())) return;
    (void)transaction->commit();
}

}  // namespace dovu::sqlite
