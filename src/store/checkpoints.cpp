#include "store/checkpoints.hpp"

#include <algorithm>
#include <map>
#include <memory>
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
// A long log's tries to start again in a row while commits keep coming
// between the copy and the thread's commit; then it waits for the next copy
// the schedule makes.
constexpr int kRestartTries = 8;
// Tries in a row of a copy that a reader's place held back, before the copy
// waits for the spacing (the pauses between them double from 1 ms).
constexpr int kQuickTries = 6;
// The most frames the thread's own commit writes (the first page).
constexpr int kOwnCommitFrames = 2;
// The log's length in pages after which SQLite's own hook copies it back at
// a commit (its default).
constexpr int kAutomaticCheckpointPages = 1000;
// The size the log file is cut back to when it starts again.
constexpr const char* kLogSizeLimit = "PRAGMA journal_size_limit = 4194304";

// Waiting for a lock or for a read to move on is waiting for another
// connection in real time, whatever clock drives the checkpoint schedule or
// a caller's waits.
void sleep_in_real_time(std::chrono::milliseconds how_long) {
    static const Clock real = Clock::system();
    real.sleep(how_long);
}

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

namespace {

// The threads of this process by the file they copy back, known by its
// device and inode (two spellings of one path, or a link and its target,
// are one file): every connection of the process to one file is followed by
// one thread (the pins of a second would keep the first from ever starting
// the log again). An inode number comes back only once the file is gone,
// and the thread's connections keep its file.
using FileKey = std::pair<dev_t, ino_t>;
std::mutex threads_mutex;
std::map<FileKey, std::weak_ptr<BackgroundCheckpoints>>& threads_by_file() {
    static std::map<FileKey, std::weak_ptr<BackgroundCheckpoints>> threads;
    return threads;
}

// The first bytes of the file: its header, which names its size in pages and
// the counts that change with its contents.
constexpr std::size_t kHeaderBytes = 100;

}  // namespace

Status Connection::checkpoint_in_background(const std::filesystem::path& path, CheckpointPolicy policy, Clock clock,
                                            AtLink links, const StartThread& start_thread) {
    std::shared_ptr<BackgroundCheckpoints> checkpoints;
    auto status = platform::path_status(path, links == AtLink::follow);
    if (!status) return fail(std::move(status.error().error));
    {
        std::lock_guard lock(threads_mutex);
        std::weak_ptr<BackgroundCheckpoints>& slot =
            threads_by_file()[FileKey{status->identity.device, status->identity.inode}];
        checkpoints = slot.lock();
        if (!checkpoints) {
            auto own = open_database(path, links);
            DOVU_TRY(own);
            DOVU_TRY(own->execute("PRAGMA synchronous = NORMAL"));
            DOVU_TRY(own->execute(kLogSizeLimit));
            // Its own commit (the one that starts the log again) copies
            // nothing back; the thread's hook on it sees whether it started
            // the log again.
            std::array<Connection, 2> pins;
            for (Connection& pin : pins) {
                auto opened = open_database(path, links);
                DOVU_TRY(opened);
                pin = std::move(*opened);
            }
            checkpoints = std::make_shared<BackgroundCheckpoints>(path, std::move(*own), std::move(pins), policy,
                                                                  std::move(clock));
            if (!checkpoints->start(start_thread))
                return fail("Could not start the thread that writes the database file");
            slot = checkpoints;
        }
    }
    checkpoints->follow(db_, busy_.get());
    checkpoints_ = std::move(checkpoints);
    return {};
}

bool Connection::file_written_by_another() const { return checkpoints_ && checkpoints_->written_by_another(false); }

std::function<bool()> Connection::file_written_by_another_check() const {
    return [checkpoints = std::weak_ptr<BackgroundCheckpoints>(checkpoints_)] {
        const std::shared_ptr<BackgroundCheckpoints> thread = checkpoints.lock();
        return thread && thread->written_by_another(false);
    };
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

bool Connection::wait_while_log_starts() const { return checkpoints_ && checkpoints_->wait_while_starting_log(); }

void Connection::stop_being_followed() {
    if (!checkpoints_) return;
    checkpoints_->unfollow(db_);
    // The last connection that the thread follows ends it here.
    checkpoints_.reset();
}

BackgroundCheckpoints::BackgroundCheckpoints(std::filesystem::path file, Connection own, std::array<Connection, 2> pins,
                                             CheckpointPolicy policy, Clock clock)
    : file_(std::move(file)),
      own_(std::move(own)),
      pins_{Pin{std::move(pins[0]), std::nullopt}, Pin{std::move(pins[1]), std::nullopt}},
      policy_(policy),
      clock_(std::move(clock)) {}

bool BackgroundCheckpoints::start(const StartThread& start_thread) {
    last_commit_ = clock_.now();
    // Every connection of the thread opens the log and its index now, by
    // the file's name, while that names the file they opened: opened only
    // at a first read later, after the file or its folder moved, they
    // would open (or make) whatever log is at that name by then.
    (void)own_.execute("SELECT count(*) FROM sqlite_schema");
    for (Pin& pin : pins_) (void)pin.db.execute("SELECT count(*) FROM sqlite_schema");
    {
        // The file as the store opened it: another program's write from
        // here on is found.
        std::lock_guard file(file_mutex_);
        mark_file();
    }
    sqlite3_wal_hook(own_.handle(), &BackgroundCheckpoints::on_own_commit, this);
    return start_thread(thread_, [this] { run(); });
}

void BackgroundCheckpoints::follow(sqlite3* db, Connection::BusyWait* wait) {
    auto follower = std::make_unique<Follower>(Follower{this, db, wait, 0});
    // The hook takes the place of SQLite's own checkpoints at commit.
    sqlite3_wal_hook(db, &BackgroundCheckpoints::on_commit, this);
    sqlite3_busy_handler(db, &BackgroundCheckpoints::on_busy, follower.get());
    std::lock_guard lock(mutex_);
    followers_.push_back(std::move(follower));
}

void BackgroundCheckpoints::wait_when_busy(sqlite3* db, Connection::BusyWait* wait) {
    std::lock_guard lock(mutex_);
    for (const auto& follower : followers_)
        if (follower->db == db) follower->wait = wait;
}

void BackgroundCheckpoints::unfollow(sqlite3* db) {
    // On the thread that uses `db`: no commit of it runs now. SQLite's own
    // hook (a copy after a commit that left the log long) takes the place
    // of this thread's.
    sqlite3_wal_autocheckpoint(db, kAutomaticCheckpointPages);
    std::lock_guard lock(mutex_);
    for (auto at = followers_.begin(); at != followers_.end(); ++at) {
        if ((*at)->db != db) continue;
        if ((*at)->wait != nullptr) {
            sqlite3_busy_handler(db, &Connection::on_busy, (*at)->wait);
        } else {
            sqlite3_busy_timeout(db, kBusyTimeoutMs);
        }
        followers_.erase(at);
        break;
    }
}

BackgroundCheckpoints::~BackgroundCheckpoints() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    stop_asked_ = true;
    if (thread_.joinable()) thread_.join();
    // The pins end before the last followed connection closes, which then
    // copies the whole log back and removes it.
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
        .log_restarts = log_restarts_,
        .failed_in_row = disk_failed_in_row_,
        .failing_since = disk_failing_since_,
        .held_in_row = held_in_row_,
        .held_since = held_since_,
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

int BackgroundCheckpoints::on_own_commit(void* self, sqlite3*, const char*, int frames) {
    // On the thread itself, under no lock of ours.
    static_cast<BackgroundCheckpoints*>(self)->own_commit_frames_ = frames;
    return SQLITE_OK;
}

bool BackgroundCheckpoints::wait_while_starting_log() const {
    if (!starting_log_.load()) return false;
    sleep_in_real_time(std::chrono::milliseconds(1));
    return true;
}

int BackgroundCheckpoints::on_busy(void* data, int count) {
    // The busy time-out, too, is real time.
    Follower& follower = *static_cast<Follower*>(data);
    if (count == 0) follower.waited_ms = 0;
    if (follower.owner->wait_while_starting_log()) return 1;
    // A connection that waits in its own way for other holders goes on
    // doing so.
    if (follower.wait != nullptr) return Connection::on_busy(follower.wait, count);
    if (follower.waited_ms >= kBusyTimeoutMs) return 0;
    const int step = std::min(count < 4 ? 1 << count : 10, kBusyTimeoutMs - follower.waited_ms);
    sleep_in_real_time(std::chrono::milliseconds(step));
    follower.waited_ms += step;
    return 1;
}

bool BackgroundCheckpoints::retry_waits(Clock::time_point now) const {
    if (!retry_at_ || now >= *retry_at_) return false;
    // A commit since the failed copy is tried again after the spacing; one
    // since a copy another program held back after the quiet time, so that
    // each is synced in the log soon and, once the reader ends, in the file
    // soon after.
    const std::chrono::milliseconds wait = last_failure_held_ ? policy_.quiet : policy_.spacing;
    return commits_ == commits_at_failure_ || now - *last_failure_ < wait;
}

void BackgroundCheckpoints::copy_failed(Copy copy, Clock::time_point now, std::uint64_t commits_before) {
    ++failed_in_row_;
    if (copy == Copy::partial) {
        ++held_in_row_;
        if (!held_since_) held_since_ = now;
    } else {
        ++disk_failed_in_row_;
        if (!disk_failing_since_) disk_failing_since_ = now;
    }
    const bool commits_came = failed_in_row_ == 1 || commits_ > commits_at_failure_;
    if (copy == Copy::partial || commits_came) {
        retry_wait_ = policy_.spacing;
    } else {
        retry_wait_ = std::min(std::max(retry_wait_ * 2, policy_.spacing), policy_.longest_retry);
    }
    retry_at_ = now + retry_wait_;
    last_failure_ = now;
    last_failure_held_ = copy == Copy::partial;
    commits_at_failure_ = commits_before;
}

std::optional<BackgroundCheckpoints::FileMark> BackgroundCheckpoints::read_mark() const {
    auto status = platform::path_status(file_, true);
    if (!status) return std::nullopt;
    auto handle = platform::ReadHandle::open(file_);
    if (!handle) return std::nullopt;
    auto header = handle->read_up_to(kHeaderBytes);
    if (!header) return std::nullopt;
    // Read again through the handle: the header is of the file whose status
    // it is.
    auto read_status = handle->status();
    if (!read_status || !(read_status->identity == status->identity)) return std::nullopt;
    return FileMark{read_status->identity, read_status->size, read_status->modified_ns, std::move(*header)};
}

bool BackgroundCheckpoints::file_as_left() {
    if (written_by_another_) return false;
    if (!mark_) return true;
    const std::optional<FileMark> now = read_mark();
    if (!now || *now == *mark_) return true;
    written_by_another_ = true;
    return false;
}

void BackgroundCheckpoints::mark_file() {
    if (written_by_another_) return;
    mark_ = read_mark();
}

bool BackgroundCheckpoints::written_by_another(bool wait) {
    if (written_by_another_) return true;
    std::unique_lock file(file_mutex_, std::defer_lock);
    if (wait) {
        file.lock();
    } else if (!file.try_lock()) {
        // The thread looks itself before it writes.
        return written_by_another_;
    }
    return !file_as_left();
}

bool BackgroundCheckpoints::copy_due(Clock::time_point now) const {
    if (written_by_another_) return false;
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
    // The log of a file another program wrote into is left whole.
    if (written_by_another_) return false;
    if (frames_ < policy_.restart_frames || retry_waits(now)) return false;
    return restart_tries_ < kRestartTries || now - last_restart_try_ >= policy_.restart_retry;
}

void BackgroundCheckpoints::run() {
    // A log left by a program that ended without closing the file is copied
    // back now, and a new or empty log is started here, before the first
    // commit of the followed connection. A read first opens the log.
    (void)own_.execute("SELECT count(*) FROM sqlite_schema");
    {
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(mutex_);
            seen = commits_;
        }
        int log = -1, copied = -1;
        bool whole = false;
        {
            std::lock_guard file(file_mutex_);
            if (file_as_left()) {
                whole = sqlite3_wal_checkpoint_v2(own_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log,
                                                  &copied) == SQLITE_OK &&
                        log == copied;
                mark_file();
            }
        }
        // The log is pinned from here on, started again or not.
        if (!whole || start_log_again(seen) == Restart::commits_came) pin_again();
    }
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
        const bool long_log = restart_due(now);
        // A copy the schedule asks for, and the wait after tries that did
        // not start the log again, give a long log its tries again.
        if (restart_tries_ >= kRestartTries && (long_log || copy_due(now))) restart_tries_ = 0;
        if (copy_due(now) || (long_log && first_pending_)) {
            const std::uint64_t seen = commits_;
            const int frames = frames_;
            const Clock::time_point seen_at = last_commit_;
            ++copy_attempts_;
            copy_marker_ = seen;
            first_after_marker_.reset();
            last_copy_ = now;
            lock.unlock();
            pin_again();
            Copy copied = copy_back(frames);
            // A copy held back for a moment: SQLite stops a copy at the old
            // frame of a reader's place in the log that a read beginning
            // just then (the followed connection's next save) is moving, and
            // that moment may also leave the pin, moved just before, at an
            // older place. It is tried again at once, the pin moved first, a
            // few times with a short pause between; a reader beside the file
            // that holds a snapshot keeps every try from finishing and the
            // copy waits for the spacing.
            for (int tried = 1; copied == Copy::partial && tried < kQuickTries; ++tried) {
                sleep_in_real_time(std::chrono::milliseconds(1 << (tried - 1)));
                pin_again();
                copied = copy_back(frames);
            }
            // Another program holds the copy back: what was committed is
            // synced in the log meanwhile, by this thread, so that it is on
            // the disk all the same (a commit itself never syncs).
            if (copied == Copy::partial && !sync_log()) copied = Copy::failed;
            lock.lock();
            if (copied == Copy::done) {
                in_file_through_ = seen_at;
                first_pending_ = commits_ > seen ? first_after_marker_ : std::nullopt;
                failed_in_row_ = 0;
                disk_failed_in_row_ = 0;
                disk_failing_since_.reset();
                held_in_row_ = 0;
                held_since_.reset();
                retry_at_.reset();
                retry_wait_ = std::chrono::milliseconds(0);
                if (restart_due(now)) {
                    lock.unlock();
                    const Restart restarted = start_log_again(seen);
                    lock.lock();
                    log_restarted(restarted, seen);
                }
            } else {
                // Tried again after a wait, never at once: a reader beside
                // the file would otherwise make this a loop without a pause.
                copy_failed(copied, now, seen);
            }
            continue;
        }
        if (long_log) {
            // Everything of the followed connection is copied: only the
            // commit that starts the log again is left. A try before it
            // that a reader held back left its own commit in the log, which
            // is copied first (the log starts again only once every frame
            // of it is in the file).
            const std::uint64_t seen = commits_;
            const int frames = frames_;
            lock.unlock();
            const Restart restarted = copy_back(frames) == Copy::done ? start_log_again(seen) : Restart::held;
            lock.lock();
            log_restarted(restarted, seen);
            continue;
        }
        seen_ = now;
        looked_.notify_all();
        // Nothing can come due before a commit but a long log's next try.
        if (!first_pending_ && frames_ < policy_.restart_frames) {
            wake_.wait(lock);
            continue;
        }
        wake_.wait_for(lock, kTick);
    }
}

void BackgroundCheckpoints::log_restarted(Restart restarted, std::uint64_t seen) {
    last_restart_try_ = clock_.now();
    // A commit whose count came only after the thread took the lock (its
    // hook runs after the lock is given up) kept the log from starting again.
    if (restarted == Restart::held && commits_ != seen) restarted = Restart::commits_came;
    // The log's length after the thread's own commit, unless a commit of
    // the followed connection came after it and set it itself.
    const bool own_last = commits_ == seen && own_commit_frames_ >= 0;
    switch (restarted) {
        case Restart::done:
            restart_tries_ = 0;
            ++log_restarts_;
            if (own_last) frames_ = own_commit_frames_;
            break;
        case Restart::commits_came:
            // Their frames are copied at once and the log tried again.
            ++restart_tries_;
            break;
        case Restart::held:
            // A reader's place in the log (another program) or a failure:
            // tried again after the next copy the schedule makes.
            restart_tries_ = kRestartTries;
            if (own_last) frames_ = own_commit_frames_;
            break;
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

bool BackgroundCheckpoints::sync_log() {
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(own_.handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK ||
        log == nullptr || log->pMethods == nullptr)
        return false;
    return log->pMethods->xSync(log, SQLITE_SYNC_NORMAL) == SQLITE_OK;
}

BackgroundCheckpoints::Copy BackgroundCheckpoints::copy_back(int frames) {
    std::lock_guard file(file_mutex_);
    // Nothing is written into a file another program wrote into.
    if (!file_as_left()) return Copy::failed;
    int log = -1, copied = -1;
    const int rc = sqlite3_wal_checkpoint_v2(own_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
    mark_file();
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) return Copy::partial;
    if (rc != SQLITE_OK) return Copy::failed;
    return copied >= frames || copied == log ? Copy::done : Copy::partial;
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

BackgroundCheckpoints::Restart BackgroundCheckpoints::start_log_again(std::uint64_t copied_through) {
    if (written_by_another_) return Restart::held;
    // While the thread holds the write lock, a commit of the followed
    // connection waits for it (its busy handler knows).
    starting_log_ = true;
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done{starting_log_};
    auto transaction = Transaction::begin(own_, Transaction::Kind::immediate);
    if (!transaction) {
        pin_again();
        return Restart::held;
    }
    {
        // No commit can come now. One that came since the copy began left
        // frames that are not in the file: the log cannot start again, and
        // the lock is given up before anything is written.
        std::lock_guard lock(mutex_);
        if (commits_ != copied_through) return Restart::commits_came;
    }
    // The commit below starts the log again (its first frame syncs the
    // log's new header) only where no reader holds a place in the log: the
    // pin goes while the lock keeps the followed connection from writing,
    // so that connection never finds the log free to start again itself.
    unpin();
    struct PinAgain {
        BackgroundCheckpoints& self;
        ~PinAgain() { self.pin_again(); }
    } pin_after{*this};
    own_commit_frames_ = -1;
    // A commit needs a changed page: the schema version, written as it is.
    std::int64_t version = 0;
    {
        auto stmt = own_.prepare("PRAGMA user_version");
        if (!stmt) return Restart::held;
        auto row = stmt->step();
        if (!row || !*row) return Restart::held;
        auto value = stmt->column_int64(0);
        if (!value) return Restart::held;
        version = *value;
    }
    if (!own_.execute(("PRAGMA user_version = " + std::to_string(version)).c_str())) return Restart::held;
    if (!transaction->commit()) return Restart::held;
    // Its frames are the whole log when it started the log again.
    return own_commit_frames_ >= 0 && own_commit_frames_ <= kOwnCommitFrames ? Restart::done : Restart::held;
}

}  // namespace dovu::sqlite
