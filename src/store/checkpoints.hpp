#pragma once
// Internal to the SQLite layer: the thread that copies a connection's
// write-ahead log back into its database file.

#include <array>
#include <atomic>
#include <filesystem>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "store/sqlite.hpp"

namespace dovu::sqlite {

// Started by `Connection::checkpoint_in_background`; shared by the
// connections of the process to one file whose commits it follows, and
// ended when the last of them stops following before it closes.
//
// The followed connections' commits only append to the log and never sync.
// This thread, with a connection of its own, copies the log into the file
// after each burst of commits (and at the latest a little while after a
// commit while commits go on), which syncs the log and then the file here.
// Such a copy takes no lock that a commit needs: the followed connection
// goes on committing while the thread waits for the disk.
//
// Once the log has grown long it is started again from its beginning, also
// while commits go on: right after a copy that left nothing behind, the
// thread takes the file's write lock and, when no commit came since the copy
// began, makes a commit of its own that changes nothing and starts the log
// again (its first frame syncs the log's new header; the file is cut back to
// a few megabytes). A commit of a followed connection that comes meanwhile
// waits for that one sync of a block of a log just synced, a millisecond or
// two on an ordinary disk. A commit that came between leaves frames not yet in the
// file: the lock is given up at once, those frames are copied and the log is
// tried again, a few times in a row, then after the next copy or the policy's
// wait. Between restarts a read kept open on one of two more connections of
// the thread's own ("the pin") holds a reader's place in the log, so the
// followed connection never starts the log again itself (and never meets
// that sync): a writer starts it again only when no reader holds such a
// place, and the pin goes only while the thread holds the write lock. The
// pin is moved to the log's newest frame before each copy, so it never holds
// a frame back from being copied.
//
// Nothing but these copies writes into the file while the connections are
// open (commits go to the log), so the file stays as the thread's last
// write left it: its size, its modification time and its header. Before
// each copy the thread looks; once another program wrote into the file (a
// backup copied over it in place, as `cp` and `rsync --inplace` do), nothing
// is copied into it again nor is the log started again: the log then holds
// the only copy of what the followed connection committed since, and the
// file the other program's text.
//
// A copy that cannot finish is tried again at once a few times, a moment
// apart (a read of this process beginning just then holds a copy back for
// that moment); when another program holds a snapshot of the file the
// thread syncs the log itself, and the copy is tried again after the
// spacing, or after the quiet time once a commit came, so a reader beside
// the file costs a look now and then and the copy finishes soon after the
// reader ends. A copy
// that fails (the disk) is tried again after the spacing when commits came
// since, otherwise after twice the last wait, up to the policy's longest
// retry.
class BackgroundCheckpoints {
public:
    BackgroundCheckpoints(std::filesystem::path file, Connection own, std::array<Connection, 2> pins,
                          CheckpointPolicy policy, Clock clock);
    ~BackgroundCheckpoints();
    BackgroundCheckpoints(const BackgroundCheckpoints&) = delete;
    BackgroundCheckpoints& operator=(const BackgroundCheckpoints&) = delete;

    // Starts the thread; false when it cannot be started.
    bool start(const StartThread& start_thread);
    // Follows the commits of `db`, whose own wait for other lock holders
    // (when it has one) is `wait`; on the thread that uses `db`.
    void follow(sqlite3* db, Connection::BusyWait* wait);
    void wait_when_busy(sqlite3* db, Connection::BusyWait* wait);
    // Gives `db` back its own busy wait and SQLite's automatic checkpoints.
    void unfollow(sqlite3* db);

    // Whether another program wrote into the file since the thread's last
    // write (or the file at the path is another one); once true, for good.
    // Looks at the file now unless a copy of the thread is writing it, when
    // it answers what the thread found last; with `wait`, waits for that
    // copy and looks.
    bool written_by_another(bool wait);

    // The time (on the thread's clock) of the latest commit of the followed
    // connection that, with every commit before it, is synced into the
    // database file itself; none before the first.
    std::optional<Clock::time_point> in_file_through() const;
    CheckpointHealth health() const;
    // A moment's wait, in real time, while the thread holds the write lock
    // to start the log again; false at once when it does not.
    bool wait_while_starting_log() const;
    void check_structure();
    bool wait_until_seen(Clock::time_point at, std::chrono::milliseconds limit) const;

private:
    static int on_commit(void* self, sqlite3* db, const char* name, int frames);
    // The thread's own connection: how long the log is after its commit.
    static int on_own_commit(void* self, sqlite3* db, const char* name, int frames);
    // A followed connection's busy handler: it waits for the commit that
    // starts the log again however long that commit's sync takes, and for
    // any other lock holder (another program) as the connection's own wait
    // does, or as long as the busy time-out.
    struct Follower {
        BackgroundCheckpoints* owner;
        sqlite3* db;
        Connection::BusyWait* wait;
        int waited_ms;
    };
    static int on_busy(void* follower, int count);
    void run();
    // Under the lock: whether the commits not yet copied are to be copied
    // now, and whether the log is to be started again now.
    bool copy_due(Clock::time_point now) const;
    bool restart_due(Clock::time_point now) const;
    // Moves the pin to the log's newest frame (a read begun on the other pin
    // connection before the old one ends), or takes it away.
    void pin_again();
    void unpin();
    // Copies the log back: done when every frame up to `frames` is in the
    // file and synced; partial when a reader (another program's snapshot)
    // held frames back or another connection held the file; failed on any
    // other error (the disk's).
    enum class Copy { done, partial, failed };
    Copy copy_back(int frames);
    // Under the lock: a copy that did not finish waits before it is tried
    // again.
    void copy_failed(Copy copy, Clock::time_point now, std::uint64_t commits_before);
    bool retry_waits(Clock::time_point now) const;
    // Starts the log again with a commit of the thread's own when no commit
    // of the followed connection came after the first `copied_through`
    // (the log is then copied back whole): done when it did; commits_came
    // when one came (nothing was written, the pin is where it was); held
    // when a reader held its place in the log or the commit failed.
    enum class Restart { done, commits_came, held };
    Restart start_log_again(std::uint64_t copied_through);
    // Under the lock: what a try to start the log again leaves.
    void log_restarted(Restart restarted, std::uint64_t seen);
    // What the file looks like: where it is, its size, its modification
    // time and its header; none when it cannot be read.
    struct FileMark {
        platform::FileIdentity identity;
        std::uint64_t size = 0;
        std::int64_t modified_ns = 0;
        std::string header;
        friend bool operator==(const FileMark&, const FileMark&) = default;
    };
    std::optional<FileMark> read_mark() const;
    // Under `file_mutex_`: whether the file is as the thread's last write
    // left it (true when it cannot be read now: the watch of the file's
    // place tells that); sets `written_by_another_` when it is not.
    bool file_as_left();
    // Under `file_mutex_`, after the thread's own write.
    void mark_file();
    // The problems "PRAGMA quick_check" finds with the thread's connection.
    std::vector<std::string> check_file_structure();

    const std::filesystem::path file_;
    Connection own_;
    struct Pin {
        Connection db;
        std::optional<Transaction> read;
    };
    std::array<Pin, 2> pins_;
    int pinned_ = -1;  // which pin holds the reader's place
    const CheckpointPolicy policy_;
    const Clock clock_;

    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;
    int frames_ = 0;             // in the log after the last commit seen
    std::uint64_t commits_ = 0;  // commits seen
    Clock::time_point last_commit_;
    // The first commit not known to be in the file, when there is one.
    std::optional<Clock::time_point> first_pending_;
    // While a copy runs: the commits counted when it began, and the time of
    // the first commit after them.
    std::uint64_t copy_marker_ = 0;
    std::optional<Clock::time_point> first_after_marker_;
    std::optional<Clock::time_point> last_copy_;
    std::optional<Clock::time_point> in_file_through_;
    bool stopping_ = false;
    std::atomic<bool> starting_log_{false};
    // Held while the thread looks at the file, copies into it and marks it;
    // the file as the thread's last write left it.
    std::mutex file_mutex_;
    std::optional<FileMark> mark_;
    std::atomic<bool> written_by_another_{false};
    std::vector<std::unique_ptr<Follower>> followers_;
    // Set as the thread is asked to stop: a structure check still reading
    // the file ends then (it has nothing left to tell), so that closing
    // never waits for it.
    std::atomic<bool> stop_asked_{false};
    // Syncs the log as the thread's own connection has it open, for a copy
    // that another program held back; false when that failed.
    bool sync_log();
    // Copies begun; copies in a row that did not finish, since when; no
    // copy or restart before `retry_at_` unless commits came after
    // `commits_at_failure_` and the spacing passed.
    std::uint64_t copy_attempts_ = 0;
    int failed_in_row_ = 0;
    // Of them, those that failed (the disk) and those another program held
    // back, each in a row and since when.
    int disk_failed_in_row_ = 0;
    std::optional<Clock::time_point> disk_failing_since_;
    int held_in_row_ = 0;
    std::optional<Clock::time_point> held_since_;
    std::optional<Clock::time_point> retry_at_;
    std::optional<Clock::time_point> last_failure_;
    bool last_failure_held_ = false;
    std::uint64_t commits_at_failure_ = 0;
    std::chrono::milliseconds retry_wait_{0};
    // Tries in a row to start a long log again that commits came between,
    // the last try, and how often the log was started again.
    int restart_tries_ = 0;
    Clock::time_point last_restart_try_{};
    std::uint64_t log_restarts_ = 0;
    // Frames in the log after the thread's own last commit (-1 before it).
    int own_commit_frames_ = -1;
    bool check_asked_ = false;
    std::optional<std::vector<std::string>> structure_problems_;
    // The latest time the thread looked at its clock, for a waiter.
    std::optional<Clock::time_point> seen_;
    mutable std::condition_variable looked_;
    std::thread thread_;
};

}  // namespace dovu::sqlite
