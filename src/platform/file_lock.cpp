/*
 * Holds an flock lock through one owned descriptor: `open` gets the descriptor,
 * `try_lock_exclusive` locks it, and `close`, which the destructor and move assignment also run,
 * gives up both. The lock belongs to the open file and not to its name, so whether the name still
 * leads to that file is a separate question that `still_at_path` answers.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"

namespace dovu::platform {

Result<FileLock> FileLock::open(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(system_error("Could not open the lock file " + path.string(), errno));
    return FileLock(path, fd);
}

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), locked_(other.locked_) {
    other.fd_ = -1;
    other.locked_ = false;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        locked_ = other.locked_;
        // Leaves the source without a descriptor; otherwise both objects would close the same
        // number, and the second close could hit a file opened since.
        other.fd_ = -1;
        other.locked_ = false;
    }
    return *this;
}

FileLock::~FileLock() { close(); }

void FileLock::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    locked_ = false;
}

Result<bool> FileLock::still_at_path() const {
    if (fd_ < 0) return fail("The lock file is not open");
    struct stat held {}, named {};
    if (::fstat(fd_, &held) != 0) return fail(system_error("Could not read " + path_.string(), errno));
    // lstat keeps a link put at the path from counting as the held file, even one that points to
    // it.
    if (::lstat(path_.c_str(), &named) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return fail(system_error("Could not read " + path_.string(), errno));
    }
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

Result<bool> FileLock::try_lock_exclusive() {
    if (fd_ < 0) return fail("The lock file is not open");
    if (locked_) return true;
    while (true) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            locked_ = true;
            return true;
        }
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return false;
        return fail(system_error("Could not lock " + path_.string(), errno));
    }
}

}  // namespace dovu::platform
