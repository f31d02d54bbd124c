#pragma once
// A slow disk inside one benchmark program: a SQLite VFS over the default
// one whose file syncs first sleep for the delay set, made the default for
// every connection opened after it (the store's and a reference's alike).

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

namespace dovu::bench {

class SlowDiskVfs {
public:
    SlowDiskVfs() {
        base_ = sqlite3_vfs_find(nullptr);
        vfs_ = *base_;
        vfs_.zName = "dovu-bench-slow-disk";
        vfs_.szOsFile = static_cast<int>(offsetof(File, real)) + base_->szOsFile;
        vfs_.pAppData = this;
        vfs_.xOpen = &SlowDiskVfs::open;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~SlowDiskVfs() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(base_, 1);
    }
    SlowDiskVfs(const SlowDiskVfs&) = delete;
    SlowDiskVfs& operator=(const SlowDiskVfs&) = delete;

    // Every sync from now on waits this long first.
    void set_delay(std::chrono::milliseconds delay) { delay_ms_ = static_cast<int>(delay.count()); }

private:
    // The file of the default VFS follows its wrapper in one allocation;
    // only xSync differs from its own methods.
    struct File {
        sqlite3_file base;
        SlowDiskVfs* owner;
        const sqlite3_io_methods* real_methods;
        alignas(std::max_align_t) unsigned char real[1];
    };
    static File* as(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out) {
        auto* self = static_cast<SlowDiskVfs*>(vfs->pAppData);
        File* file = as(f);
        file->base.pMethods = nullptr;
        file->owner = self;
        auto* real = reinterpret_cast<sqlite3_file*>(file->real);
        std::memset(real, 0, static_cast<std::size_t>(self->base_->szOsFile));
        const int rc = self->base_->xOpen(self->base_, name, real, flags, out);
        if (real->pMethods == nullptr) return rc;
        file->real_methods = real->pMethods;
        self->methods_ = *real->pMethods;
        self->methods_.xClose = [](sqlite3_file* f) { return as(f)->real_methods->xClose(inner(f)); };
        self->methods_.xRead = [](sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
            return as(f)->real_methods->xRead(inner(f), p, n, o);
        };
        self->methods_.xWrite = [](sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
            return as(f)->real_methods->xWrite(inner(f), p, n, o);
        };
        self->methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) { return as(f)->real_methods->xTruncate(inner(f), s); };
        self->methods_.xSync = [](sqlite3_file* f, int flags) {
            const int ms = as(f)->owner->delay_ms_.load();
            if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return as(f)->real_methods->xSync(inner(f), flags);
        };
        self->methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) { return as(f)->real_methods->xFileSize(inner(f), s); };
        self->methods_.xLock = [](sqlite3_file* f, int l) { return as(f)->real_methods->xLock(inner(f), l); };
        self->methods_.xUnlock = [](sqlite3_file* f, int l) { return as(f)->real_methods->xUnlock(inner(f), l); };
        self->methods_.xCheckReservedLock = [](sqlite3_file* f, int* r) {
            return as(f)->real_methods->xCheckReservedLock(inner(f), r);
        };
        self->methods_.xFileControl = [](sqlite3_file* f, int op, void* a) {
            return as(f)->real_methods->xFileControl(inner(f), op, a);
        };
        self->methods_.xSectorSize = [](sqlite3_file* f) { return as(f)->real_methods->xSectorSize(inner(f)); };
        self->methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
            return as(f)->real_methods->xDeviceCharacteristics(inner(f));
        };
        self->methods_.xShmMap = [](sqlite3_file* f, int i, int s, int e, void volatile** p) {
            return as(f)->real_methods->xShmMap(inner(f), i, s, e, p);
        };
        self->methods_.xShmLock = [](sqlite3_file* f, int o, int n, int fl) {
            return as(f)->real_methods->xShmLock(inner(f), o, n, fl);
        };
        self->methods_.xShmBarrier = [](sqlite3_file* f) { as(f)->real_methods->xShmBarrier(inner(f)); };
        self->methods_.xShmUnmap = [](sqlite3_file* f, int d) { return as(f)->real_methods->xShmUnmap(inner(f), d); };
        self->methods_.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int a, void** p) {
            return as(f)->real_methods->xFetch(inner(f), o, a, p);
        };
        self->methods_.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
            return as(f)->real_methods->xUnfetch(inner(f), o, p);
        };
        file->base.pMethods = &self->methods_;
        return rc;
    }
    static sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<sqlite3_file*>(as(f)->real); }

    sqlite3_vfs* base_ = nullptr;
    sqlite3_vfs vfs_{};
    sqlite3_io_methods methods_{};
    std::atomic<int> delay_ms_{0};
};

}  // namespace dovu::bench
