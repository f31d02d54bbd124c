#pragma once
// An exclusive advisory lock on a whole file (flock), held as long as the
// FileLock object lives. The file is opened close-on-exec, so programs started
// by this process never inherit the lock.

#include <filesystem>

#include "error/error.hpp"

namespace dovu::platform {

class FileLock {
public:
    // Opens the file for reading and writing, creating it (mode 0600) when
    // missing and never truncating it. No lock is taken yet.
    static Result<FileLock> open(const std::filesystem::path& path);

    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Tries to take the exclusive lock without waiting: true when taken (or
    // already held through this object), false when another open file holds
    // it, an error for any other failure.
    Result<bool> try_lock_exclusive();

    // Whether the file at the path is still the one this object has open
    // (neither removed nor replaced); an error when that cannot be found out.
    Result<bool> still_at_path() const;

    bool is_open() const { return fd_ >= 0; }
    bool is_locked() const { return locked_; }
    const std::filesystem::path& path() const { return path_; }
    // The same file, found at `path` now (its folder moved).
    void moved_to(std::filesystem::path path) { path_ = std::move(path); }

    // Closes the file, which releases the lock.
    void close();

private:
    FileLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::filesystem::path path_;
    int fd_ = -1;
    bool locked_ = false;
};

}  // namespace dovu::platform
