#pragma once
// A VFS over the default one for the store's durability tests. Every write
// reaches the real file (SQLite and other connections see it at once), and
// besides that the VFS keeps, per file, the bytes it held at its last sync:
// what a power cut would leave. `cut_into` writes those bytes into another
// folder, so opening that copy is opening the store after the power came
// back. Syncs on threads other than the watched one can be held until the
// test lets them go, to show who waits for them.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "store/wrapping_vfs.hpp"

namespace dovu::testing {

class PowerCutVfs final : public WrappingVfs {
public:
    // How long a held sync waits for the test before it goes on by itself
    // (and counts as one the test forgot or that made someone wait).
    static constexpr std::chrono::seconds kHoldLimit{20};

    PowerCutVfs() : WrappingVfs("dovu-test-power-cut") {}
    ~PowerCutVfs() override {
        release_held_syncs();
        unregister();
    }

    void watch_this_thread() { watched_ = std::this_thread::get_id(); }

    // From now on each sync on another thread than the watched one waits
    // until `let_one_sync_go` (or the hold limit).
    void hold_syncs_elsewhere() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    // Lets the sync that waits now go; the next one waits again.
    void let_one_sync_go() {
        std::lock_guard lock(mutex_);
        ++released_;
        changed_.notify_all();
    }
    void release_held_syncs() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    // Whether a sync is waiting now.
    bool sync_held() const {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }
    // Syncs that were held so far.
    int holds() const {
        std::lock_guard lock(mutex_);
        return holds_;
    }
    // Held syncs that went on by themselves at the hold limit.
    int expired_holds() const {
        std::lock_guard lock(mutex_);
        return expired_;
    }
    int syncs_here() const {
        std::lock_guard lock(mutex_);
        return syncs_here_;
    }

    // Writes what every file of `folder` held at its last sync into `into`
    // under the same names ("-shm" is memory and never kept): a file never
    // synced is empty there, or absent when SQLite made it.
    void cut_into(const std::filesystem::path& folder, const std::filesystem::path& into) const {
        std::lock_guard lock(mutex_);
        std::filesystem::create_directories(into);
        for (const auto& [path, bytes] : synced_) {
            const std::filesystem::path file(path);
            if (file.parent_path() != folder) continue;
            const std::string name = file.filename().string();
            if (name.ends_with("-shm")) continue;
            std::ofstream out(into / name, std::ios::binary | std::ios::trunc);
            out << bytes;
        }
        if (!std::filesystem::exists(into / "dovu.sqlite3")) std::ofstream(into / "dovu.sqlite3").flush();
    }

private:
    // A file SQLite removes (a rollback journal once its transaction is
    // done) is taken as gone for good.
    void on_removed(const char* name, int /*result*/) override {
        std::lock_guard lock(mutex_);
        synced_.erase(name);
    }
    int on_sync(File& file, int flags) override {
        const bool here = std::this_thread::get_id() == watched_;
        {
            std::unique_lock lock(mutex_);
            if (here) ++syncs_here_;
            if (!here && holding_) {
                const int released = released_;
                ++waiting_;
                ++holds_;
                const bool let_go =
                    changed_.wait_for(lock, kHoldLimit, [&] { return released_ != released || !holding_; });
                --waiting_;
                if (!let_go) ++expired_;
            }
        }
        sqlite3_file* real = file.real;
        const int rc = real->pMethods->xSync(real, flags);
        if (rc != SQLITE_OK) return rc;
        // What the file holds now is what it holds after a power cut.
        sqlite3_int64 size = 0;
        if (real->pMethods->xFileSize(real, &size) != SQLITE_OK) return SQLITE_IOERR_FSYNC;
        std::string bytes(static_cast<std::size_t>(size), '\0');
        if (size > 0 && real->pMethods->xRead(real, bytes.data(), static_cast<int>(size), 0) != SQLITE_OK)
            return SQLITE_IOERR_FSYNC;
        std::lock_guard lock(mutex_);
        synced_[file.path] = std::move(bytes);
        return rc;
    }

    std::thread::id watched_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::string> synced_;
    bool holding_ = false;
    int released_ = 0;
    int waiting_ = 0;
    int holds_ = 0;
    int expired_ = 0;
    int syncs_here_ = 0;
};

}  // namespace dovu::testing
