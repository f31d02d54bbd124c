#include "store/checkpoints.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

namespace dovu::sqlite {

namespace {

// The longest the thread waits before it looks at its clock again while
// something may come due (a test's clock moves without waking it).
constexpr std::chrono::milliseconds kTick{100};
// As long as the followed connection waits for another program's lock (the
// busy time-out every connection of the program is opened with).
constexpr int kBusyTimeoutMs = 150;
// The size the log file is cut back to when it starts again.
constexpr const char* kLogSizeLimit = "PRAGMA journal_size_limit = 4194304";

}  // namespace

Result<bool> Connection::use_write_ahead_log() {
    auto stmt = prepare("PRAGMA journal_mode = WAL");
    DOVU_TRY(stmt);
    auto row = stmt->step();
    DOVU_TRY(row);
    if (!*row) return fail(no_rows_error());
    auto mode = stmt->column_text(0);
    DOVU_TRY(mode);
    if (*mode != "wal") return false;
    // In the log, NORMAL syncs only when the log is copied back or started
    // again: a commit is a write to the file system and no more.
    DOVU_TRY(execute("PRAGMA synchronous = NORMAL"));
    return true;
}

Status Connection::checkpoint_in_background(const std::filesystem::path& path, CheckpointPolicy policy, Clock clock,
                                            AtLink links) {
    auto own = open_database(path, links);
    DOVU_TRY(own);
    DOVU_TRY(own->execute("PRAGMA synchronous = NORMAL"));
    DOVU_TRY(own->execute(kLogSizeLimit));
    // Its own commit (the one that starts the log again) copies nothing back.
    sqlite3_wal_autocheckpoint(own->handle(), 0);
    std::array<Connection, 2> pins;
    for (Connection& pin : pins) {
        auto opened = open_database(path, links);
        DOVU_TRY(opened);
        pin = std::move(*opened);
    }
    std::unique_ptr<BackgroundCheckpoints, EndCheckpoints> checkpoints(
        new BackgroundCheckpoints(db_, std::move(*own), std::move(pins), policy, std::move(clock)));
    if (!checkpoints->start()) return fail("Could not start the thread that writes the database file");
    checkpoints_ = std::move(checkpoints);
    return {};
}

std::optional<Clock::time_point> Connection::in_file_through() const {
    if (!checkpoints_) return std::nullopt;
    return checkpoints_->in_file_through();
}

void Connection::EndCheckpoints::operator()(BackgroundCheckpoints* checkpoints) const { delete checkpoints; }

BackgroundCheckpoints::BackgroundCheckpoints(sqlite3* followed, Connection own, std::array<Connection, 2> pins,
                                             CheckpointPolicy policy, Clock clock)
    : followed_(followed),
      own_(std::move(own)),
      pins_{Pin{std::move(pins[0]), std::nullopt}, Pin{std::move(pins[1]), std::nullopt}},
      policy_(policy),
      clock_(std::move(clock)) {}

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
    // The pins end before the followed connection closes, which then copies
    // the whole log back and removes it.
    unpin();
}

std::optional<Clock::time_point> BackgroundCheckpoints::in_file_through() const {
    std::lock_guard lock(mutex_);
    return in_file_through_;
}

int BackgroundCheckpoints::on_commit(void* self, sqlite3*, const char*, int frames) {
    auto* checkpoints = static_cast<BackgroundCheckpoints*>(self);
    {
        std::lock_guard lock(checkpoints->mutex_);
        const Clock::time_point now = checkpoints->clock_.now();
        checkpoints->frames_ = frames;
        ++checkpoints->commits_;
        checkpoints->last_commit_ = now;
        if (!checkpoints->first_pending_) checkpoints->first_pending_ = now;
        if (!checkpoints->first_after_marker_) checkpoints->first_after_marker_ = now;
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

bool BackgroundCheckpoints::copy_due(Clock::time_point now) const {
    if (!first_pending_) return false;
    // A commit that waited its longest is copied whatever came since; the
    // copies that end bursts are spaced, so quick short bursts are copied
    // together. The longest wait also spaces copies (it counts from a
    // commit after the previous copy began).
    if (now - *first_pending_ >= policy_.longest_wait) return true;
    if (now - last_commit_ < policy_.quiet) return false;
    return !last_copy_ || now - *last_copy_ >= policy_.spacing;
}

bool BackgroundCheckpoints::restart_due(Clock::time_point now) const {
    return !first_pending_ && frames_ >= policy_.restart_frames && now - last_commit_ >= policy_.restart_quiet;
}

void BackgroundCheckpoints::run() {
    // A log left by a program that ended without closing the file is copied
    // back now, and a new or empty log is started here, before the first
    // commit of the followed connection. A read first opens the log.
    (void)own_.execute("SELECT count(*) FROM sqlite_schema");
    restart_log();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const Clock::time_point now = clock_.now();
        if (copy_due(now)) {
            const std::uint64_t seen = commits_;
            const int frames = frames_;
            const Clock::time_point seen_at = last_commit_;
            copy_marker_ = seen;
            first_after_marker_.reset();
            last_copy_ = now;
            lock.unlock();
            pin_again();
            const bool copied = copy_back(frames);
            lock.lock();
            if (copied) {
                in_file_through_ = seen_at;
                first_pending_ = commits_ > seen ? first_after_marker_ : std::nullopt;
            }
            continue;
        }
        if (restart_due(now)) {
            const std::uint64_t seen = commits_;
            lock.unlock();
            restart_log();
            lock.lock();
            // The commit that started the log again is no frame to copy; a
            // commit that came meanwhile set the count itself.
            if (commits_ == seen) frames_ = 0;
            continue;
        }
        // Nothing can come due before a commit but a long log's pause.
        if (!first_pending_ && frames_ < policy_.restart_frames) {
            wake_.wait(lock);
            continue;
        }
        wake_.wait_for(lock, kTick);
    }
}

void BackgroundCheckpoints::pin_again() {
    const int next = pinned_ == 0 ? 1 : 0;
    Pin& pin = pins_[static_cast<std::size_t>(next)];
    pin.read.reset();
    auto read = Transaction::begin(pin.db);
    if (!read) return;
    // A deferred transaction takes its reader's place at its first read.
    auto stmt = pin.db.prepare("SELECT count(*) FROM sqlite_schema");
    if (!stmt || !stmt->step()) return;
    pin.read.emplace(std::move(*read));
    if (pinned_ >= 0) pins_[static_cast<std::size_t>(pinned_)].read.reset();
    pinned_ = next;
}

void BackgroundCheckpoints::unpin() {
    for (Pin& pin : pins_) pin.read.reset();
    pinned_ = -1;
}

bool BackgroundCheckpoints::copy_back(int frames) {
    int log = -1, copied = -1;
    if (sqlite3_wal_checkpoint_v2(own_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) != SQLITE_OK)
        return false;
    return copied >= frames || copied == log;
}

void BackgroundCheckpoints::restart_log() {
    unpin();
    int log = -1, copied = -1;
    if (sqlite3_wal_checkpoint_v2(own_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) == SQLITE_OK &&
        log == copied)
        start_log_again();
    pin_again();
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
