#pragma once
// Internal to the SQLite layer: the thread that copies a connection's
// write-ahead log back into its database file.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "store/sqlite.hpp"

namespace dovu::sqlite {

// Started by `Connection::checkpoint_in_background`; owned by the connection
// whose commits it follows and ended before that connection closes.
//
// The connection's commits only append to the log. This thread, with a
// connection of its own, copies the log into the file once the policy says
// so, which syncs the log and then the file here. A log copied back whole is
// started again from its beginning by the next commit, and the first frame
// written there syncs the log's new header before it; that commit is made
// here too, one that changes nothing, so that the followed connection never
// meets a sync of its own.
class BackgroundCheckpoints {
public:
    BackgroundCheckpoints(sqlite3* followed, Connection own, CheckpointPolicy policy, Clock clock);
    ~BackgroundCheckpoints();
    BackgroundCheckpoints(const BackgroundCheckpoints&) = delete;
    BackgroundCheckpoints& operator=(const BackgroundCheckpoints&) = delete;

    // Starts the thread; false when it cannot be started.
    bool start();

private:
    static int on_commit(void* self, sqlite3* db, const char* name, int frames);
    // The followed connection's busy handler: it waits for the commit that
    // starts the log again however long that commit's sync takes, and for
    // any other lock holder (another program) as long as the busy time-out.
    static int on_busy(void* self, int count);
    void run();
    // Under the lock: whether the log is to be copied now.
    bool due() const;
    // Copies the log back; when the copy is whole, starts the log again.
    void copy_back();
    void start_log_again();

    sqlite3* followed_;
    Connection own_;
    const CheckpointPolicy policy_;
    const Clock clock_;

    std::mutex mutex_;
    std::condition_variable wake_;
    int frames_ = 0;             // in the log after the last commit seen
    std::uint64_t commits_ = 0;  // commits seen
    Clock::time_point last_commit_;
    bool stopping_ = false;
    std::atomic<bool> starting_log_{false};
    int waited_ms_ = 0;  // by the followed connection for another holder
    std::thread thread_;
};

}  // namespace dovu::sqlite
