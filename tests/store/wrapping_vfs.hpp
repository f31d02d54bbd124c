#pragma once
// A VFS over SQLite's default one, for tests that watch what the store does
// with its files. Every call goes through to the real file; a test's VFS
// derives from this one and overrides the calls it watches (opening, writing,
// syncing, locking the log's index, removing a file). While it lives it is
// the default VFS, so every connection the store opens goes through it; the
// derived VFS calls `unregister` first thing in its destructor, so that
// nothing reaches its overrides while its members go away.

#include <sqlite3.h>

#include <cstring>
#include <string>

namespace dovu::testing {

class WrappingVfs {
public:
    WrappingVfs(const WrappingVfs&) = delete;
    WrappingVfs& operator=(const WrappingVfs&) = delete;

protected:
    // One open file: the real file of the default VFS under it, and what the
    // overrides want to know of it.
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
        WrappingVfs* owner;
        std::string path;
        int open_flags;
    };

    // Registers the VFS under `name` as the default one.
    explicit WrappingVfs(const char* name) {
        base_ = sqlite3_vfs_find(nullptr);
        vfs_ = *base_;
        vfs_.zName = name;
        vfs_.szOsFile = static_cast<int>(sizeof(File));
        vfs_.pAppData = this;
        vfs_.xOpen = &WrappingVfs::open;
        vfs_.xDelete = &WrappingVfs::remove;
        methods_ = {3,        &close,       &read,      &write,   &truncate, &sync,   &file_size,
                    &lock,    &unlock,      &reserved,  &control, &sector,   &device, &shm_map,
                    &shm_lock, &shm_barrier, &shm_unmap, &fetch,   &unfetch};
        sqlite3_vfs_register(&vfs_, 1);
    }
    virtual ~WrappingVfs() { unregister(); }

    // Puts the default VFS back (once).
    void unregister() {
        if (!registered_) return;
        registered_ = false;
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(base_, 1);
    }

    // The watched calls; each of the defaults passes the call through.
    virtual int on_write(File& file, const void* bytes, int count, sqlite3_int64 offset) {
        return file.real->pMethods->xWrite(file.real, bytes, count, offset);
    }
    virtual int on_sync(File& file, int flags) { return file.real->pMethods->xSync(file.real, flags); }
    // A lock of the log's shared index ("-shm"), asked through a database
    // file's handle.
    virtual int on_shm_lock(File& file, int offset, int count, int flags) {
        return file.real->pMethods->xShmLock(file.real, offset, count, flags);
    }
    // The flags a file is opened with (a test may open one read-only).
    virtual int on_open(const char* /*name*/, int flags) { return flags; }
    // After the default VFS removed the file (`result` is its answer).
    virtual void on_removed(const char* /*name*/, int /*result*/) {}

private:
    static File* as(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
    static sqlite3_file* real(sqlite3_file* f) { return as(f)->real; }

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out) {
        auto* self = static_cast<WrappingVfs*>(vfs->pAppData);
        File* file = as(f);
        file->base.pMethods = nullptr;
        new (&file->path) std::string(name != nullptr ? name : "");
        file->owner = self;
        flags = self->on_open(name, flags);
        file->open_flags = flags;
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
    static int remove(sqlite3_vfs* vfs, const char* name, int sync_folder) {
        auto* self = static_cast<WrappingVfs*>(vfs->pAppData);
        const int rc = self->base_->xDelete(self->base_, name, sync_folder);
        self->on_removed(name, rc);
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
        return as(f)->owner->on_write(*as(f), p, n, o);
    }
    static int truncate(sqlite3_file* f, sqlite3_int64 s) { return real(f)->pMethods->xTruncate(real(f), s); }
    static int sync(sqlite3_file* f, int flags) { return as(f)->owner->on_sync(*as(f), flags); }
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
    static int shm_lock(sqlite3_file* f, int o, int n, int fl) { return as(f)->owner->on_shm_lock(*as(f), o, n, fl); }
    static void shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
    static int shm_unmap(sqlite3_file* f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); }
    static int fetch(sqlite3_file* f, sqlite3_int64 o, int a, void** p) { return real(f)->pMethods->xFetch(real(f), o, a, p); }
    static int unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); }

    sqlite3_vfs* base_ = nullptr;
    sqlite3_vfs vfs_{};
    sqlite3_io_methods methods_{};
    bool registered_ = true;
};

}  // namespace dovu::testing
