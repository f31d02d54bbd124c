#pragma once
// Internal to the SQLite layer: the thread that copies a connection's
// write-ahead log back into its database file.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "store/sqlite.hpp"

namespace dovu::sqlite {

// Started by `Connection::checkpoint_in_background`; owned by the connection
// whose commits it follows and ended before that connection closes.
//
// The followed connection's commits only append to the log and never sync.
// This thread, with a connection of its own, copies the log into the file
// after each burst of commits (and at the latest a little while after a
// commit while commits go on), which syncs the log and then the file here.
// Such a copy takes no lock that a commit needs: the followed connection
// goes on committing while the thread waits for the disk.
//
// The log is started again from its beginning only when it has grown long,
// in a longer pause: the first frame written there syncs the log's new
// header while it holds the file's write lock. That commit is made here, one
// that changes nothing. Between those restarts a read kept open on one of
// two more connections of the thread's own ("the pin") holds a reader's
// place in the log, so the followed connection never starts the log again
// itself (and never meets that sync): a writer starts it again only when no
// reader holds such a place. The pin is moved to the log's newest frame
// before each copy, so it never holds a frame back from being copied.
class BackgroundCheckpoints {
public:
    BackgroundCheckpoints(sqlite3* followed, Connection own, std::array<Connection, 2> pins, CheckpointPolicy policy,
                          Clock clock);
    ~BackgroundCheckpoints();
    BackgroundCheckpoints(const BackgroundCheckpoints&) = delete;
    BackgroundCheckpoints& operator=(const BackgroundCheckpoints&) = delete;

    // Starts the thread; false when it cannot be started.
    bool start();

    // The time (on the thread's clock) of the latest commit of the followed
    // connection that, with every commit before it, is synced into the
    // database file itself; none before the first.
    std::optional<Clock::time_point> in_file_through() const;

private:
    static int on_commit(void* self, sqlite3* db, const char* name, int frames);
    // The followed connection's busy handler: it waits for the commit that
    // starts the log again however long that commit's sync takes, and for
    // any other lock holder (another program) as long as the busy time-out.
    static int on_busy(void* self, int count);
    void run();
    // Under the lock: whether the commits not yet copied are to be copied
    // now, and whether the log is to be started again now.
    bool copy_due(Clock::time_point now) const;
    bool restart_due(Clock::time_point now) const;
    // Moves the pin to the log's newest frame (a read begun on the other pin
    // connection before the old one ends), or takes it away.
    void pin_again();
    void unpin();
    // Copies the log back; true when every frame up to `frames` is in the
    // file and synced.
    bool copy_back(int frames);
    // Copies the whole log back and starts it again (pin taken away first,
    // put back after).
    void restart_log();
    void start_log_again();

    sqlite3* followed_;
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
    std::condition_variable wake_;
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
    int waited_ms_ = 0;  // by the followed connection for another holder
    std::thread thread_;
};

}  // namespace dovu::sqlite
