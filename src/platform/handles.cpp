// File and folder handles: status by handle, bounded reads, and every
// operation of the folder handle `Directory`, all of which refuse to follow a
// link in the place of the folder or of an entry.
#include "platform/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_internals.hpp"
#include "platform/random.hpp"

namespace fs = std::filesystem;

namespace dovu::platform {

namespace {

// Shared by the path, handle and entry queries. The type `symlink` can come out only when the
// caller filled `st` with a call that does not follow links.
FileStatus status_of(const struct stat& st) {
    FileStatus out;
    if (S_ISREG(st.st_mode)) {
        out.type = EntryType::regular;
    } else if (S_ISDIR(st.st_mode)) {
        out.type = EntryType::directory;
    } else if (S_ISLNK(st.st_mode)) {
        out.type = EntryType::symlink;
    } else {
        out.type = EntryType::other;
    }
    out.identity = {st.st_dev, st.st_ino};
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    out.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return out;
}

// Takes the descriptor by reference and marks it closed, so a second call on the same variable
// does nothing.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string name_text(std::string_view name) { return std::string(name); }

std::string folder_text(const fs::path& folder) { return folder.empty() ? std::string(".") : folder.string(); }

}  // namespace

std::expected<FileStatus, StatusError> path_status(const fs::path& path, bool follow_links) {
    struct stat st {};
    const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) {
        const int err = errno;
        // Both codes count as missing: for "/a/f/x" where "f" is a regular file the system gives
        // ENOTDIR, and nothing can exist there either.
        return std::unexpected(StatusError{system_error(path.string(), err), err == ENOENT || err == ENOTDIR, err});
    }
    return status_of(st);
}

// ---- ReadHandle ----------------------------------------------------------------

Result<ReadHandle> ReadHandle::open(const fs::path& path) {
    // With O_NONBLOCK the open of a FIFO returns at once instead of waiting for a writer. O_NOCTTY
    // keeps a terminal at the path from becoming the controlling terminal of the process.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(system_error(path.string(), errno));
    return ReadHandle(fd);
}

ReadHandle::ReadHandle(ReadHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

ReadHandle& ReadHandle::operator=(ReadHandle&& other) noexcept {
    if (this != &other) {
        close_fd(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

ReadHandle::~ReadHandle() { close_fd(fd_); }

Result<FileStatus> ReadHandle::status() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(system_error("Could not read the file's metadata", errno));
    return status_of(st);
}

Result<std::string> ReadHandle::read_up_to(std::size_t limit) {
    std::string out;
    std::size_t chunk = 64 * 1024;
    // Blocks start at 64 KiB and double up to 1 MiB, so small files cost little memory and large
    // ones few calls. The limit caps the last block: with 100,000 the requests are 65,536 and then
    // 34,464 bytes if the first is filled. A limit of 0 reads nothing.
    while (out.size() < limit) {
        const std::size_t want = std::min(chunk, limit - out.size());
        const std::size_t at = out.size();
        out.resize(at + want);
        const ssize_t n = ::read(fd_, out.data() + at, want);
        if (n < 0) {
            if (errno == EINTR) {
                out.resize(at);
                continue;
            }
            return fail(system_error("Could not read the file", errno));
        }
        // The string was grown to the full request before the read; this cuts it back to what
        // arrived, also at the end of the file, where n is 0.
        out.resize(at + static_cast<std::size_t>(n));
        if (n == 0) break;
        if (chunk < 1024 * 1024) chunk *= 2;
    }
    return out;
}

// ---- Directory -------------------------------------------------------------------------

Result<Directory> Directory::open_no_follow(const fs::path& path) {
    int fd = ::open(folder_text(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        // O_NOFOLLOW on a link gives ELOOP (or ENOTDIR with O_DIRECTORY).
        if (err == ELOOP || err == ENOTDIR) {
            // Asked only after the open has failed, to word the message. The refusal itself came
            // from the open, so a path that changes in between can alter the text but not the
            // outcome.
            if (auto link = is_link(path); link && *link)
                return fail("Could not open the folder " + path.string() + ": it is a symbolic link");
        }
        return fail(system_error("Could not open the folder " + folder_text(path), err));
    }
    return Directory(path, fd);
}

// The source keeps no descriptor, so its destructor cannot close the folder that this object now
// holds.
Directory::Directory(Directory&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

Directory& Directory::operator=(Directory&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Directory::~Directory() {
    if (fd_ >= 0) ::close(fd_);
}

// The listing closes the descriptor it is given, so `fd_` cannot be handed over. Opening "." anew
// also gives a read position of its own; a duplicate would share it, and a second listing would
// start where the first one ended.
Result<std::vector<DirEntry>> Directory::list() const {
    // The listing reads through its own descriptor of the same folder.
    int dfd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return fail(system_error("Could not list " + folder_text(path_), errno));
    return detail::list_open_directory(dfd, path_);
}

Result<std::vector<DirEntry>> Directory::list_without_times() const {
    int dfd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return fail(system_error("Could not list " + folder_text(path_), errno));
    return detail::list_open_directory(dfd, path_, false);
}

Result<std::optional<std::string>> Directory::read_file(const std::string& name, std::size_t max_bytes) const {
    std::string out;
    auto read = read_file_into(name, out, max_bytes);
    DOVU_TRY(read);
    // Too large is an empty optional, while an empty file is an optional that holds an empty
    // string.
    if (!*read) return std::optional<std::string>();
    return std::optional<std::string>(std::move(out));
}

Result<bool> Directory::read_file_into(const std::string& name, std::string& out, std::size_t max_bytes) const {
    out.clear();
    const auto shown = [&] { return (path_ / name).string(); };
    // O_NONBLOCK lets the open of a FIFO return, so that the type check below can refuse it. That
    // check uses the open descriptor, so the file checked is the file read.
    int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(system_error("Could not open " + shown(), errno));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return fail(system_error("Could not inspect " + shown(), err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(shown() + " is not a regular file");
    }
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    // Decided on the reported size before memory is set aside. The file may still grow afterwards,
    // which the check inside the loop catches.
    if (size > max_bytes) {
        ::close(fd);
        return false;
    }
    // Room for one byte more than the file holds, so that the end of a file
    // that did not grow shows in the first read; the buffer keeps its
    // capacity for the caller's next file.
    std::size_t length = 0;
    // A 10-byte file gets 11 bytes of room: the first read brings 10, and the next one has a byte
    // of room left and returns 0, which ends the loop without growing the buffer.
    out.resize(static_cast<std::size_t>(size) + 1);
    while (true) {
        // A full buffer would make the next read ask for 0 bytes, which returns 0 and would look
        // like the end of the file. Growth is by half but at least 4096, so 11 becomes 4107.
        if (length == out.size()) out.resize(out.size() + std::max<std::size_t>(out.size() / 2, 4096));
        const ssize_t n = ::read(fd, out.data() + length, out.size() - length);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            out.clear();
            return fail(system_error("Could not read " + shown(), err));
        }
        if (n == 0) break;
        length += static_cast<std::size_t>(n);
        if (length > max_bytes) {
            ::close(fd);
            out.clear();
            return false;
        }
    }
    ::close(fd);
    // Drops the spare room, so the caller sees the bytes that were read and nothing after them.
    out.resize(length);
    return true;
}

Status Directory::remove(const std::string& name, bool folder) const {
    // unlinkat refuses a folder without AT_REMOVEDIR and a file with it, so `folder` must match
    // what the entry is.
    if (::unlinkat(fd_, name.c_str(), folder ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
        return fail(system_error("Could not delete " + (path_ / name).string(), errno));
    return {};
}

Result<Directory> Directory::open_folder(std::string_view name) const {
    // A string_view need not end in a zero byte, which the system call needs, so the name is
    // copied first.
    const std::string n = name_text(name);
    const int fd = ::openat(fd_, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(system_error("Could not open the folder " + (path_ / n).string(), errno));
    // The new handle has its own descriptor and may outlive this one. Its path is used for
    // messages and is joined from the path this folder was opened under.
    return Directory(path_ / n, fd);
}

Result<FileIdentity> Directory::identity() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(system_error("Could not read the folder's metadata", errno));
    return FileIdentity{st.st_dev, st.st_ino};
}

Result<std::optional<FileStatus>> Directory::entry_status(std::string_view name) const {
    struct stat st {};
    const std::string n = name_text(name);
    if (::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // A missing entry is an answer, not a failure: the result holds an empty optional, and
        // other errors come back as errors.
        if (errno == ENOENT) return std::optional<FileStatus>{};
        return fail(system_error(n, errno));
    }
    return std::optional<FileStatus>(status_of(st));
}

std::expected<ReadHandle, Directory::OpenError> Directory::open_file(std::string_view name) const {
    const std::string n = name_text(name);
    const int fd = ::openat(fd_, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // ELOOP is what O_NOFOLLOW gives for a link in the last place, so callers can tell a
        // refused link from other failures.
        return std::unexpected(OpenError{system_error(n, err), err == ELOOP});
    }
    return ReadHandle(fd);
}

Result<bool> Directory::create_new_file(std::string_view name, std::string_view bytes, mode_t mode,
                                        const std::function<Status()>& before_move) const {
    std::string temp;
    int fd = -1;
    // Leaves with an open descriptor or after 100 taken names; errors other than EEXIST end it at
    // once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = ".tmp" + random_alphanumeric(6);
        fd = ::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
        if (fd < 0 && errno != EEXIST) return fail(system_error("Could not create a temporary file", errno));
    }
    if (fd < 0) return fail("Could not create a temporary file: too many name collisions");

    // Works at each stage below: once `fd` is -1 only the name is removed. Callers save errno
    // before it, since close and unlink may change it.
    auto discard = [&] {
        close_fd(fd);
        ::unlinkat(fd_, temp.c_str(), 0);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            discard();
            return fail(system_error("Could not write " + temp, err));
        }
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the callback and the move, so the final name never leads to contents that are
    // not yet on disk.
    if (::fsync(fd) != 0) {
        const int err = errno;
        discard();
        return fail(system_error("Could not flush " + temp, err));
    }
    if (::close(fd) != 0) {
        const int err = errno;
        // The number is free again even though close failed, so `discard` must not close it a
        // second time.
        fd = -1;
        discard();
        return fail(system_error("Could not close " + temp, err));
    }
    fd = -1;
    // An empty function counts as nothing to do. The callback runs while the file still has its
    // temporary name, so its failure leaves nothing under the final one.
    if (before_move) {
        if (Status s = before_move(); !s) {
            discard();
            return fail(std::move(s.error()));
        }
    }
    const std::string target = name_text(name);
    // Check and move are one step within the same open folder, so a file that appears during the
    // callback is kept and gives false.
    if (::renameat2(fd_, temp.c_str(), fd_, target.c_str(), RENAME_NOREPLACE) != 0) {
        int err = errno;
        if (err == ENOSYS || err == EINVAL) {
            // File systems without renameat2: a hard link fails on an existing
            // target just the same.
            err = ::linkat(fd_, temp.c_str(), fd_, target.c_str(), 0) == 0 ? 0 : errno;
        }
        // Needed after a successful link as well: the file then has two names, and removing the
        // temporary one leaves it under the final name.
        discard();
        if (err == EEXIST) return false;
        if (err != 0) return fail(system_error("Could not move " + temp + " to " + target, err));
        ::fsync(fd_);
        return true;
    }
    ::fsync(fd_);
    return true;
}

}  // namespace dovu::platform
