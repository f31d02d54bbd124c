#pragma once
// A thin layer over the SQLite C interface: one owned connection, prepared
// statements that finalise themselves, bound parameters and checked column
// readers. Every failure becomes a dovu::Error carrying SQLite's own text.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "clock/clock.hpp"
#include "error/error.hpp"

namespace dovu::sqlite {

// The error of a failed call on `db` with result code `rc`.
Error error_from(sqlite3* db, int rc);
// The wrapper's error for a query that was expected to return a row.
Error no_rows_error();
// The error of a TEXT column `column` named `name` whose bytes are not UTF-8.
Error invalid_utf8_error(int column, const char* name);

class Statement;
class BackgroundCheckpoints;

// Whether a database file may be reached through a symbolic link at its
// place: the note store is opened where the user placed it (a link to a file
// moved elsewhere included); every other file is refused through a link.
enum class AtLink { refuse, follow };


// Where a connection's database stands: equal stamps taken on one connection
// mean that nothing was written in between, neither by that connection nor
// committed by any other (another connection in this process or another
// process).
struct ChangeStamp {
    std::uint64_t connection;  // which open connection, never reused in a process
    std::int64_t others;  // "PRAGMA data_version"
    std::int64_t own;     // rows this connection changed, triggers included
    friend bool operator==(const ChangeStamp&, const ChangeStamp&) = default;
};

// When the background checkpoints copy the write-ahead log back into the
// database file (which syncs it there). Every commit is in the file itself
// at the latest `longest_wait` after it, on the clock the thread is given.
struct CheckpointPolicy {
    // A burst of commits is copied once none has come for this long,
    std::chrono::milliseconds quiet{250};
    // but no sooner than this after the previous copy began.
    std::chrono::milliseconds spacing{750};
    // While commits go on, a commit is copied at the latest this long after it.
    std::chrono::milliseconds longest_wait{750};
    // Frames in the log from which it is started again from its beginning
    // (16 MB of 4 KB pages), also while commits go on: the thread then holds
    // the file's write lock only while the log's new header is synced. When
    // commits keep coming between its copies and that commit, it is tried
    // again after the next copy or after this long.
    int restart_frames = 4096;
    std::chrono::milliseconds restart_retry{std::chrono::seconds(2)};
    // A copy that could not finish (another program holds a snapshot of the
    // file) is tried again after `spacing`; one that failed, too, when
    // commits came since, otherwise after twice the last wait, up to this.
    std::chrono::milliseconds longest_retry{std::chrono::seconds(5)};
};

// Starts `thread` running `work`; false when no thread can be started. The
// program starts a std::thread; a test gives one that fails.
using StartThread = std::function<bool(std::thread& thread, std::function<void()> work)>;
bool start_std_thread(std::thread& thread, std::function<void()> work);

// What the background copies have done, on their clock.
struct CheckpointHealth {
    // The time on the thread's clock when this was taken.
    Clock::time_point now{};
    // Copies begun, and the copies in a row (up to now) that could not
    // finish or failed, since the first of them.
    std::uint64_t copy_attempts = 0;
    // How often the log was started again from its beginning.
    std::uint64_t log_restarts = 0;
    int failed_in_row = 0;
    std::optional<Clock::time_point> failing_since;
    // The copies in a row (up to now) that another program held back (a
    // reader's snapshot of the file, or its own copy), since the first of
    // them. Meanwhile the thread syncs the log itself after each try, so
    // that what was committed is on the disk all the same.
    int held_in_row = 0;
    std::optional<Clock::time_point> held_since;
    // The structure check asked for: not yet done, or what it found (an
    // empty list when the file is sound).
    std::optional<std::vector<std::string>> structure_problems;
};

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens `path` (UTF-8, no NUL) with `flags`.
    static Result<Connection> open(const std::string& path, int flags);

    Status busy_timeout(int milliseconds);
    // Waits, on `clock`, for a lock another connection holds for as long as
    // `bound`: each statement, and each whole `retry_when_busy` operation.
    // The waits are short steps, so a lock given up soon costs little.
    void wait_when_busy(Clock clock, std::chrono::milliseconds bound);
    // Runs `attempt` (which begins and ends its own transaction) again while
    // it fails because another connection held the lock, up to the bound of
    // `wait_when_busy` since the first attempt. A deferred transaction that
    // has read and then writes meets a lock without SQLite's wait (it would
    // wait for a writer that waits for its own read snapshot): only a fresh
    // attempt can succeed. Inside another transaction, the error goes up to
    // the operation that owns it. The commit of the background thread that
    // starts the log again is waited out however long its sync takes, as a
    // statement's own wait does.
    template <class F>
    auto retry_when_busy(F&& attempt) -> decltype(attempt());
    // Runs one or more statements without parameters.
    Status execute(const char* sql);
    Result<Statement> prepare(std::string_view sql) const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    bool in_transaction() const;
    // The stamp of the database as this connection sees it now; none while a
    // transaction is open (its writes may still be rolled back) or when
    // SQLite cannot say.
    std::optional<ChangeStamp> change_stamp() const;

    // Keeps the file's changes in a write-ahead log beside it ("-wal", with
    // its index "-shm", both of the file's own mode) whose commits are not
    // synced: a committed change is in the file system at once and survives
    // the program being killed; a power loss may take only the commits not
    // yet copied back, never the file's consistency. False when the file
    // cannot keep such a log (it then keeps its rollback journal, synced at
    // every commit).
    Result<bool> use_write_ahead_log();
    // Copies the log back into the file (and syncs both) on a thread of its
    // own with connections of its own to `path`, never on this connection's
    // thread, which then never waits for the disk while it commits: each
    // commit is in the file itself within the policy's longest wait, and the
    // log is started again once it is long. Every connection of the process
    // to one file is followed by one thread (the first one's policy and
    // clock). Until
    // this succeeds, commits of this connection copy the log back themselves
    // once it is long.
    Status checkpoint_in_background(const std::filesystem::path& path, CheckpointPolicy policy, Clock clock,
                                    AtLink links, const StartThread& start_thread = start_std_thread);
    // With the background copies: the time (on their clock) of the latest
    // commit that, with every commit before it, is synced into the file
    // itself. None without them or before their first copy.
    std::optional<Clock::time_point> in_file_through() const;
    // With the background copies: what they have done; none without them.
    std::optional<CheckpointHealth> checkpoint_health() const;
    // With the background copies: the file's structure is checked on their
    // thread, with their own connection, as soon as it is free; the answer
    // comes in `checkpoint_health`. False without them.
    bool check_structure_in_background();
    // Waits until the background thread has looked at its clock at `at` or
    // later (it is woken to look now), at most `limit` of real time; false
    // when it did not. For a caller that moved the thread's clock.
    bool wait_for_checkpoints_at(Clock::time_point at, std::chrono::milliseconds limit) const;

    // With the background copies: whether another program wrote into the
    // file since their last write (see `BackgroundCheckpoints`); from then
    // on nothing is copied into it, nor is it when this connection closes.
    // False without them.
    bool file_written_by_another() const;
    // The same question for a caller that outlives a move of this
    // connection: false once the copies ended.
    std::function<bool()> file_written_by_another_check() const;

    // Leaves the write-ahead log as it is when the connection closes (by
    // default the last connection copies it back into the file): a file
    // that failed its checks is closed without a byte of it changed. Nor is
    // the log or its index then removed by their names, which may belong
    // to another file by then.
    void keep_log_at_close();
    // Only the first half of that: commits still copy the log back as
    // SQLite does by itself, but closing neither copies it back nor removes
    // it by its name (which may name another file by then).
    void leave_log_at_close();
    // Ends the background copies: their thread, and their connections,
    // which leave the log as it is since this one stays open. Nothing of
    // theirs opens the log by its name afterwards.
    void end_background_checkpoints();
    // The names of the write-ahead log and of its index as SQLite gives
    // them for this connection's file (beside the file a link names).
    std::filesystem::path log_path() const;
    std::filesystem::path log_index_path() const;
    // Writes the whole database as this connection sees it (its log
    // included) into `into`, an empty database.
    Status copy_into(Connection& into) const;

    sqlite3* handle() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }

private:
    friend class BackgroundCheckpoints;
    explicit Connection(sqlite3* db);
    void close();
    void stop_being_followed();
    struct BusyWait {
        Clock clock;
        std::chrono::milliseconds bound{0};
        // The end of the current statement's wait, and of the whole
        // operation's while `retry_when_busy` runs one.
        Clock::time_point statement_deadline{};
        std::optional<Clock::time_point> operation_deadline;
    };
    static int on_busy(void* wait, int count);
    // A moment's wait, in real time, while the background thread that
    // follows this connection holds the write lock to start the log again;
    // false at once when it does not.
    bool wait_while_log_starts() const;
    // One step of a wait that ends at `deadline`; false when it has passed.
    static bool wait_a_step(BusyWait& wait, int count, Clock::time_point deadline);
    sqlite3* db_ = nullptr;
    std::uint64_t serial_ = 0;
    // On the heap: SQLite keeps its address while the connection moves.
    std::unique_ptr<BusyWait> busy_;
    // Stops following this connection before it closes (the last of the
    // process's connections to the file it follows ends it).
    std::shared_ptr<BackgroundCheckpoints> checkpoints_;
};

class Statement {
public:
    Statement() = default;
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1.
    Status bind_text(int index, std::string_view text);
    Status bind_blob(int index, std::span<const std::uint8_t> bytes);
    Status bind_int64(int index, std::int64_t value);
    Status bind_null(int index);
    Status bind_optional_text(int index, std::optional<std::string_view> text);
    Status bind_optional_blob(int index, const std::optional<std::vector<std::uint8_t>>& bytes);

    // One step: true when a row is ready, false when the statement is done.
    Result<bool> step();
    // Steps to the end, expecting no row (INSERT, UPDATE, DELETE).
    Status run();
    // Makes the statement ready to run again; bindings are cleared.
    Status reset();

    // Column readers of the current row (columns numbered from 0). They check
    // the stored type and refuse anything else.
    Result<std::vector<std::uint8_t>> column_blob(int column) const;
    Result<std::optional<std::vector<std::uint8_t>>> column_optional_blob(int column) const;
    // The same without a copy: valid until the statement steps or resets.
    Result<std::span<const std::uint8_t>> column_blob_view(int column) const;
    // TEXT that must be valid UTF-8.
    Result<std::string> column_text(int column) const;
    // The same, without a copy: valid until the statement steps or resets.
    Result<std::string_view> column_text_view(int column) const;
    // The bytes of a TEXT column without the UTF-8 check, for a caller that
    // checks them later (with `invalid_utf8_error` for its failure).
    Result<std::string_view> column_text_unchecked(int column) const;
    Result<std::optional<std::string>> column_optional_text(int column) const;
    Result<std::int64_t> column_int64(int column) const;
    // An INTEGER read as a flag: any non-zero value is true.
    Result<bool> column_bool(int column) const;

    sqlite3_stmt* handle() const { return stmt_; }

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Error conversion_error(int column, std::string_view wanted) const;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// Opens (creating when missing) one of the program's database files with the
// settings both share: read-write, URI names, no connection mutex (each
// connection is used by one thread at a time), never through a symbolic link
// at the file's place unless `links` says so (a link whose target is missing
// is refused: nothing is created where it points), a new file private (0600)
// from its creation, a busy time-out of 150 ms and foreign keys enforced.
// The path must be UTF-8 without NUL. Errors come as SQLite or the file
// system give them; callers add their own context.
Result<Connection> open_database(const std::filesystem::path& path, AtLink links = AtLink::refuse);
// The same for a second connection that only reads a file another
// connection of this process opened: read-only, never creating the file.
Result<Connection> open_database_for_reading(const std::filesystem::path& path, AtLink links = AtLink::refuse);

// A transaction that rolls back unless committed: every write of several
// statements runs in one, so a failing statement leaves nothing of the
// earlier ones behind.
class Transaction {
public:
    enum class Kind { deferred, immediate };
    static Result<Transaction> begin(Connection& db, Kind kind = Kind::deferred);

    Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // Rolls back when not committed; an error of the rollback itself is
    // ignored (the error that ended the work is the one to report).
    ~Transaction();

    Status commit();

private:
    explicit Transaction(Connection& db) : db_(&db) {}
    Connection* db_;
};

template <class F>
auto Connection::retry_when_busy(F&& attempt) -> decltype(attempt()) {
    if (!busy_ || busy_->operation_deadline) return attempt();
    BusyWait& wait = *busy_;
    const Clock::time_point deadline = wait.clock.now() + wait.bound;
    wait.operation_deadline = deadline;
    struct End {
        BusyWait& wait;
        ~End() { wait.operation_deadline.reset(); }
    } end{wait};
    for (int count = 0;;) {
        auto result = attempt();
        if (result || result.error().kind() != ErrorKind::busy || in_transaction()) return result;
        if (wait_while_log_starts()) continue;
        if (!wait_a_step(wait, count++, deadline)) return result;
    }
}

}  // namespace dovu::sqlite
