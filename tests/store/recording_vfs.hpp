#pragma once
// A VFS over the default one that counts, per thread, the syncs of every
// file and the writes of a log's header (offset 0 of a "-wal" file): the
// first frame of a log that starts again syncs the header before it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "store/wrapping_vfs.hpp"

namespace dovu::testing {

class RecordingVfs final : public WrappingVfs {
public:
    RecordingVfs() : WrappingVfs("dovu-test-recording") {}
    ~RecordingVfs() override { unregister(); }

    // Counts "here" are those of the calling thread.
    void watch_this_thread() { watched_ = std::this_thread::get_id(); }
    void forget_counts_here() {
        syncs_here_ = 0;
        log_starts_here_ = 0;
    }
    int syncs_here() const { return syncs_here_; }
    int syncs_elsewhere() const { return syncs_elsewhere_; }
    int log_starts_here() const { return log_starts_here_; }
    int log_starts_elsewhere() const { return log_starts_elsewhere_; }
    // Syncs on other threads than the watched one first sleep this long.
    void slow_syncs_elsewhere(std::chrono::milliseconds delay) { delay_elsewhere_ms_ = static_cast<int>(delay.count()); }
    int syncs_running_elsewhere() const { return syncs_running_elsewhere_; }

    // Waits until `done` holds after a change of the counts (the store's
    // thread makes them), at most 30 s; a failure says what was awaited and
    // what the counts were.
    template <typename F>
    ::testing::AssertionResult wait_until(const char* what, F done) {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, std::chrono::seconds(30), done)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "waited 30 s for " << what << "; the store's thread had started the log "
               << log_starts_elsewhere_ << " times, made " << syncs_elsewhere_ << " syncs, "
               << syncs_running_elsewhere_ << " still running";
    }

private:
    bool here() const { return std::this_thread::get_id() == watched_; }

    int on_write(File& file, const void* bytes, int count, sqlite3_int64 offset) override {
        const bool log = (file.open_flags & SQLITE_OPEN_WAL) != 0;
        if (log && offset == 0) {
            ++(here() ? log_starts_here_ : log_starts_elsewhere_);
            changed();
        }
        return file.real->pMethods->xWrite(file.real, bytes, count, offset);
    }
    int on_sync(File& file, int flags) override {
        const bool on_watched = here();
        ++(on_watched ? syncs_here_ : syncs_elsewhere_);
        if (on_watched) return file.real->pMethods->xSync(file.real, flags);
        ++syncs_running_elsewhere_;
        changed();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_elsewhere_ms_.load()));
        const int rc = file.real->pMethods->xSync(file.real, flags);
        --syncs_running_elsewhere_;
        changed();
        return rc;
    }
    // Wakes a waiter: the count changed before the lock is taken, so a
    // waiter either saw it or is waiting already.
    void changed() {
        { std::lock_guard lock(mutex_); }
        changed_.notify_all();
    }

    std::thread::id watched_;
    std::atomic<int> syncs_here_{0}, syncs_elsewhere_{0}, log_starts_here_{0}, log_starts_elsewhere_{0};
    std::atomic<int> delay_elsewhere_ms_{0}, syncs_running_elsewhere_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace dovu::testing
