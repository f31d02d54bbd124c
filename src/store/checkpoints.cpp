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

bool start_std_thread(std::thread& thread, std::function<void()> work) {
    try {
        thread = std::thread(std::move(work));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

Status Connection::checkpoint_in_background(const std::filesystem::path& path, CheckpointPolicy policy, Clock clock,
                                            AtLink links, const StartThread& start_thread) {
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
    if (!checkpoints->start(start_thread)) return fail("Could not start the thread that writes the database file");
    checkpoints_ = std::move(checkpoints);
    return {};
}

std::optional<Clock::time_point> Connection::in_file_through() const {
    if (!checkpoints_) return std::nullopt;
    return checkpoints_->in_file_through();
}

std::optional<CheckpointHealth> Connection::checkpoint_health() const {
    if (!checkpoints_) return std::nullopt;
    return checkpoints_->health();
}

bool Connection::check_structure_in_background() {
    if (!checkpoints_) return false;
    checkpoints_->check_structure();
    return true;
}

bool Connection::wait_for_checkpoints_at(Clock::time_point at, std::chrono::milliseconds limit) const {
    return checkpoints_ && checkpoints_->wait_until_seen(at, limit);
}

void Connection::EndCheckpoints::operator()(BackgroundCheckpoints* checkpoints) const { delete checkpoints; }

BackgroundCheckpoints::BackgroundCheckpoints(sqlite3* followed, Connection own, std::array<Connection, 2> pins,
                                             CheckpointPolicy policy, Clock clock)
    : followed_(followed),
      own_(std::move(own)),
      pins_{Pin{std::move(pins[0]), std::nullopt}, Pin{std::move(pins[1]), std::nullopt}},
      policy_(policy),
      clock_(std::move(clock)) {}

bool BackgroundCheckpoints::start(const StartThread& start_thread) {
    last_commit_ = clock_.now();
    if (!start_thread(thread_, [this] { run(); })) return false;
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
    stop_asked_ = true;
    if (thread_.joinable()) thread_.join();
    // The pins end before the followed connection closes, which then copies
    // the whole log back and removes it.
    unpin();
}

std::optional<Clock::time_point> BackgroundCheckpoints::in_file_through() const {
    std::lock_guard lock(mutex_);
    return in_file_through_;
}

CheckpointHealth BackgroundCheckpoints::health() const {
    std::lock_guard lock(mutex_);
    return CheckpointHealth{
        .now = clock_.now(),
        .copy_attempts = copy_attempts_,
        .failed_in_row = failed_in_row_,
        .failing_since = failing_since_,
        .structure_problems = structure_problems_,
    };
}

void BackgroundCheckpoints::check_structure() {
    {
        std::lock_guard lock(mutex_);
        check_asked_ = true;
        structure_problems_.reset();
        // A waiter hears of the thread again only after the check.
        seen_.reset();
    }
    wake_.notify_one();
}

bool BackgroundCheckpoints::wait_until_seen(Clock::time_point at, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    wake_.notify_one();
    return looked_.wait_for(lock, limit, [&] { return seen_ && *seen_ >= at; });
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

bool BackgroundCheckpoints::retry_waits(Clock::time_point now) const {
    if (!retry_at_ || now >= *retry_at_) return false;
    // A commit since the failed copy is tried again after the spacing.
    return commits_ == commits_at_failure_ || now - *last_failure_ < policy_.spacing;
}

void BackgroundCheckpoints::copy_failed(Copy copy, Clock::time_point now, std::uint64_t commits_before) {
    ++failed_in_row_;
    if (!failing_since_) failing_since_ = now;
    const bool commits_came = failed_in_row_ == 1 || commits_ > commits_at_failure_;
    if (copy == Copy::partial || commits_came) {
        retry_wait_ = policy_.spacing;
    } else {
        retry_wait_ = std::min(std::max(retry_wait_ * 2, policy_.spacing), policy_.longest_retry);
    }
    retry_at_ = now + retry_wait_;
    last_failure_ = now;
    commits_at_failure_ = commits_before;
}

bool BackgroundCheckpoints::copy_due(Clock::time_point now) const {
    if (!first_pending_) return false;
    if (retry_waits(now)) return false;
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
        if (check_asked_) {
            check_asked_ = false;
            lock.unlock();
            std::vector<std::string> problems = check_file_structure();
            lock.lock();
            structure_problems_ = std::move(problems);
            continue;
        }
        if (copy_due(now)) {
            const std::uint64_t seen = commits_;
            const int frames = frames_;
            const Clock::time_point seen_at = last_commit_;
            ++copy_attempts_;
            copy_marker_ = seen;
            first_after_marker_.reset();
            last_copy_ = now;
            lock.unlock();
            pin_again();
            const Copy copied = copy_back(frames);
            lock.lock();
            if (copied == Copy::done) {
                in_file_through_ = seen_at;
                first_pending_ = commits_ > seen ? first_after_marker_ : std::nullopt;
                failed_in_row_ = 0;
                failing_since_.reset();
                retry_at_.reset();
                retry_wait_ = std::chrono::milliseconds(0);
            } else {
                // Tried again after a wait, never at once: a reader beside
                // the file would otherwise make this a loop without a pause.
                copy_failed(copied, now, seen);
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
        seen_ = now;
        looked_.notify_all();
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

BackgroundCheckpoints::Copy BackgroundCheckpoints::copy_back(int frames) {
    int log = -1, copied = -1;
    const int rc = sqlite3_wal_checkpoint_v2(own_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) return Copy::partial;
    if (rc != SQLITE_OK) return Copy::failed;
    return copied >= frames || copied == log ? Copy::done : Copy::partial;
}

void BackgroundCheckpoints::restart_log() {
    unpin();
    int log = -1, copied = -1;
    if (sqlite3_wal_checkpoint_v2(own_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) == SQLITE_OK &&
        log == copied)
        start_log_again();
    pin_again();
}

std::vector<std::string> BackgroundCheckpoints::check_file_structure() {
    // The check reads every page; the first few problems say enough.
    std::vector<std::string> problems;
    // Every thousand steps of the check: a stop asked ends it.
    sqlite3_progress_handler(
        own_.handle(), 1000, [](void* self) { return static_cast<BackgroundCheckpoints*>(self)->stop_asked_ ? 1 : 0; },
        this);
    struct Unhook {
        sqlite3* db;
        ~Unhook() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
    } unhook{own_.handle()};
    auto stmt = own_.prepare("PRAGMA quick_check(10)");
    if (!stmt) {
        problems.push_back(stmt.error().one_line());
        return problems;
    }
    for (;;) {
        auto row = stmt->step();
        if (!row) {
            problems.push_back(row.error().one_line());
            break;
        }
        if (!*row) break;
        auto line = stmt->column_text(0);
        if (!line) {
            problems.push_back(line.error().one_line());
        } else if (*line != "ok") {
            problems.push_back(std::move(*line));
        }
    }
    return problems;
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
