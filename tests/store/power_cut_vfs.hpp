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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace dovu::testing {

class PowerCutVfs {
public:
    // How long a held sync waits for the test before it goes on by itself
    // (and counts as one the test forgot or that made someone wait).
    static constexpr std::chrono::seconds kHoldLimit{20};

    PowerCutVfs() {
        base_ = sqlite3_vfs_find(nullptr);
        vfs_ = *base_;
        vfs_.zName = "dovu-test-power-cut";
        vfs_.szOsFile = static_cast<int>(sizeof(File));
        vfs_.pAppData = this;
        vfs_.xOpen = &PowerCutVfs::open;
        vfs_.xDelete = &PowerCutVfs::remove;
        methods_ = {3,        &close,       &read,      &write,   &truncate, &sync,   &file_size,
                    &lock,    &unlock,      &reserved,  &control, &sector,   &device, &shm_map,
                    &shm_lock, &shm_barrier, &shm_unmap, &fetch,   &unfetch};
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~PowerCutVfs() {
        release_held_syncs();
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(base_, 1);
    }
    PowerCutVfs(const PowerCutVfs&) = delete;
    PowerCutVfs& operator=(const PowerCutVfs&) = delete;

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
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
        PowerCutVfs* owner;
        std::string path;
    };
    static File* as(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
    static sqlite3_file* real(sqlite3_file* f) { return as(f)->real; }

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out) {
        auto* self = static_cast<PowerCutVfs*>(vfs->pAppData);
        File* file = as(f);
        file->base.pMethods = nullptr;
        new (&file->path) std::string(name != nullptr ? name : "");
        file->owner = self;
        file->real = static_cast<sqlite3_file*>(sqlite3_malloc(self->base_->szOsFile));
        if (file->real == nullptr) {
            file->path.~basic_string();
            return SQLITE_NOMEM;
        }
        std::memset(file->real, 0, static_cast<std::size_t>(self->base_->szOsFile));
        const int rc = self->base_->xOpen(self->base_, name, file->real, flags, out);
        if (rc != SQLITE_OK) {
            if (file->real->pMethods != nullptr) file->real->pMethods->xClose(file->real);
            sqlite3_free(file->real);
            file->path.~basic_string();
            return rc;
        }
        file->base.pMethods = &self->methods_;
        return rc;
    }
    // A file SQLite removes (a rollback journal once its transaction is
    // done) is taken as gone for good.
    static int remove(sqlite3_vfs* vfs, const char* name, int sync_folder) {
        auto* self = static_cast<PowerCutVfs*>(vfs->pAppData);
        const int rc = self->base_->xDelete(self->base_, name, sync_folder);
        std::lock_guard lock(self->mutex_);
        self->synced_.erase(name);
        return rc;
    }
    static int close(sqlite3_file* f) {
        const int rc = real(f)->pMethods->xClose(real(f));
        sqlite3_free(real(f));
        as(f)->path.~basic_string();
        return rc;
    }
    static int read(sqlite3_file* f, void* p, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), p, n, o); }
    static int write(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
        return real(f)->pMethods->xWrite(real(f), p, n, o);
    }
    static int truncate(sqlite3_file* f, sqlite3_int64 s) { return real(f)->pMethods->xTruncate(real(f), s); }
    static int sync(sqlite3_file* f, int flags) {
        File* file = as(f);
        PowerCutVfs* owner = file->owner;
        const bool here = std::this_thread::get_id() == owner->watched_;
        {
            std::unique_lock lock(owner->mutex_);
            if (here) ++owner->syncs_here_;
            if (!here && owner->holding_) {
                const int released = owner->released_;
                ++owner->waiting_;
                ++owner->holds_;
                const bool let_go = owner->changed_.wait_for(lock, kHoldLimit, [&] {
                    return owner->released_ != released || !owner->holding_;
                });
                --owner->waiting_;
                if (!let_go) ++owner->expired_;
            }
        }
        const int rc = real(f)->pMethods->xSync(real(f), flags);
        if (rc != SQLITE_OK) return rc;
        // What the file holds now is what it holds after a power cut.
        sqlite3_int64 size = 0;
        if (real(f)->pMethods->xFileSize(real(f), &size) != SQLITE_OK) return SQLITE_IOERR_FSYNC;
        std::string bytes(static_cast<std::size_t>(size), '\0');
        if (size > 0 && real(f)->pMethods->xRead(real(f), bytes.data(), static_cast<int>(size), 0) != SQLITE_OK)
            return SQLITE_IOERR_FSYNC;
        std::lock_guard lock(owner->mutex_);
        owner->synced_[file->path] = std::move(bytes);
        return rc;
    }
    static int file_size(sqlite3_file* f, sqlite3_int64* s) { return real(f)->pMethods->xFileSize(real(f), s); }
    static int lock(sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); }
    static int unlock(sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
    static int reserved(sqlite3_file* f, int* r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); }
    static int control(sqlite3_file* f, int op, void* a) { return real(f)->pMethods->xFileControl(real(f), op, a); }
    static int sector(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
    static int device(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
    static int shm_map(sqlite3_file* f, int i, int s, int e, void volatile** p) {
        return real(f)->pMethods->xShmMap(real(f), i, s, e, p);
    }
    static int shm_lock(sqlite3_file* f, int o, int n, int fl) { return real(f)->pMethods->xShmLock(real(f), o, n, fl); }
    static void shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
    static int shm_unmap(sqlite3_file* f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); }
    static int fetch(sqlite3_file* f, sqlite3_int64 o, int a, void** p) { return real(f)->pMethods->xFetch(real(f), o, a, p); }
    static int unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); }

    sqlite3_vfs* base_ = nullptr;
    sqlite3_vfs vfs_{};
    sqlite3_io_methods methods_{};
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
