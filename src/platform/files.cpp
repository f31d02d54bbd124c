/*
 * Does the path-based file work on plain system calls and turns failures into values with the
 * system's text. A whole-file write goes through `TempFile`: create under a random name in the
 * target folder, write, flush, close, rename, then sync the folder, so that a reader of the final
 * name sees the old file or the complete new one. Until the rename succeeds the object owns both
 * descriptor and name, and its destructor removes what is left. The listing and reading loops at
 * the end work on open descriptors, so that folder handles can use them too.
 */
#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_internals.hpp"
#include "platform/random.hpp"

namespace fs = std::filesystem;

namespace dovu::platform {

Error system_error(std::string_view what, int err) {
    std::string text(what);
    text += ": ";
    text += system_error_text(err);
    return Error(std::move(text));
}

namespace {

// An empty path stands for the current folder, but open refuses an empty string, so it becomes
// ".".
std::string folder_text(const fs::path& folder) { return folder.empty() ? std::string(".") : folder.string(); }

// Makes sure a rename into the folder is on disk too.
void sync_folder(const fs::path& folder) {
    int fd = ::open(folder_text(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the rename has already happened by now, so a failure here is not reported.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

int rename_noreplace(const char* from, const char* to) {
    // The kernel checks for the target and moves in one step, so no other process can create the
    // target between a check and the move.
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // ENOSYS means the kernel lacks the call, EINVAL that the file system does not take the flag.
    // Other errors, EEXIST among them, are the real answer and go back in errno.
    if (errno != ENOSYS && errno != EINVAL) return -1;
    // File systems without renameat2: a hard link fails on an existing target
    // just the same; the temporary name is removed afterwards.
    if (::link(from, to) != 0) return -1;
    ::unlink(from);
    return 0;
}

}  // namespace

Result<TempFile> TempFile::create(const fs::path& folder, mode_t mode) {
    // Only a name that is already taken leads to another try; O_EXCL makes the open fail on it,
    // even when it is a dangling link. Other errors would come back with a new name too, so they
    // end the loop at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path path = folder / (".tmp" + random_alphanumeric(6));
        // Readable too: what was written is checked from this handle, never
        // by opening the name again.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail(system_error("Could not create a temporary file in " + folder_text(folder), errno));
        }
        // The umask may have taken bits away; the file gets exactly the mode
        // asked for before its first byte is written.
        if (::fchmod(fd, mode & 07777) != 0) {
            // Saved first, because close and unlink may overwrite errno.
            int err = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return fail(system_error("Could not set the mode of " + path.string(), err));
        }
        return TempFile(folder, std::move(path), fd);
    }
    return fail("Could not create a temporary file in " + folder_text(folder) + ": too many name collisions");
}

TempFile::TempFile(TempFile&& other) noexcept
    : folder_(std::move(other.folder_)), path_(std::move(other.path_)), fd_(other.fd_) {
    // The source gives up descriptor and name, so its destructor neither closes the file nor
    // deletes it under the new owner.
    other.fd_ = -1;
    other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        // The file this object held so far was never committed if it still has a name, so it is
        // deleted before the new one is taken over.
        discard();
        folder_ = std::move(other.folder_);
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        other.fd_ = -1;
        other.path_.clear();
    }
    return *this;
}

TempFile::~TempFile() { discard(); }

// Descriptor and name are tested separately, because `commit` closes the file before it renames: a
// failure after the close has only the name left to remove. Calling it again does nothing.
void TempFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
}

Status TempFile::write(std::string_view bytes) {
    if (fd_ < 0) return fail("The temporary file is already closed");
    std::size_t done = 0;
    // write may take fewer bytes than offered. With 10 bytes of which the first call takes 6, the
    // next call starts at offset 6 and offers the remaining 4.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_error("Could not write " + path_.string(), errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Status TempFile::commit(std::string_view name, Replace replace) {
    if (fd_ < 0 || path_.empty()) return fail("The temporary file is already closed");
    // The contents must be on disk before the rename; otherwise a crash could leave the final name
    // on an empty or partial file.
    if (::fsync(fd_) != 0) {
        Error e = system_error("Could not flush " + path_.string(), errno);
        discard();
        return fail(std::move(e));
    }
    int fd = fd_;
    // Cleared before the result is known: Linux frees the descriptor even when close reports an
    // error, so `discard` must not close that number again.
    fd_ = -1;
    if (::close(fd) != 0) {
        Error e = system_error("Could not close " + path_.string(), errno);
        discard();
        return fail(std::move(e));
    }
    fs::path target = folder_ / fs::path(std::string(name));
    Status moved = rename_file(path_, target, replace);
    if (!moved) {
        discard();
        return moved;
    }
    // The temporary name is gone after the rename. Forgetting it keeps the destructor from
    // deleting anything that takes that name later.
    path_.clear();
    sync_folder(folder_);
    return {};
}

Status rename_file(const fs::path& from, const fs::path& to, Replace replace) {
    // Plain rename replaces an existing target in one step; the other branch fails on it instead.
    int r = replace == Replace::never ? rename_noreplace(from.c_str(), to.c_str())
                                      : ::rename(from.c_str(), to.c_str());
    if (r != 0) return fail(system_error("Could not move " + from.string() + " to " + to.string(), errno));
    return {};
}

Status write_file_atomically(const fs::path& folder, std::string_view name, std::string_view bytes, mode_t mode,
                             Replace replace) {
    // The name must stay inside the folder: "a/b" would lead into a subfolder, and joining an
    // absolute name such as "/x" would drop the folder from the path altogether.
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
        return fail("Invalid file name: " + std::string(name));
    // When a later step fails, `temp` goes out of scope and its destructor deletes the unfinished
    // file.
    auto temp = TempFile::create(folder, mode);
    DOVU_TRY(temp);
    DOVU_TRY(temp->write(bytes));
    return temp->commit(name, replace);
}

Result<bool> is_link(const fs::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        // ENOTDIR means that a leading part of the path is no folder, so nothing can exist below
        // it; that counts as missing, just as ENOENT does.
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return fail(system_error("Could not inspect " + path.string(), errno));
    }
    return S_ISLNK(st.st_mode);
}

Result<bool> path_exists(const fs::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return fail(system_error("Could not inspect " + path.string(), errno));
    }
    return true;
}

Result<bool> refuses_writes(const fs::path& path) {
    // AT_EACCESS asks for the effective user and group, the ones the kernel checks when a file is
    // opened; without it the real ones would be used.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return false;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY) return true;
    return fail(system_error("Could not inspect " + path.string(), errno));
}

Result<fs::path> absolute_path(const fs::path& path) {
    if (path.empty()) return fail("An empty path cannot be made absolute");
    if (path.is_absolute()) return path;
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return fail("Could not read the current folder: " + ec.message());
    // No normalisation happens: "../x" in "/a/b" gives "/a/b/../x".
    return cwd / path;
}

Result<fs::path> canonical_path(const fs::path& path) {
    if (path.empty()) return fail("An empty path has no canonical form");
    auto out = canonical_path_or_code(path);
    if (!out) return fail("Could not resolve " + path.string() + ": " + out.error().message());
    return std::move(*out);
}

std::expected<fs::path, std::error_code> canonical_path_or_code(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::canonical(path, ec);
    if (ec) return std::unexpected(ec);
    return out;
}

std::expected<fs::path, std::error_code> weakly_canonical_path(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(path, ec);
    if (ec) return std::unexpected(ec);
    return out;
}

Status create_directories(const fs::path& path, mode_t mode) {
    if (path.empty()) return {};
    fs::path current;
    // Builds the path one part at a time. "/a/b/" has the parts "/", "a", "b" and an empty one for
    // the trailing slash, so mkdir runs for "/a" and "/a/b" only.
    for (const auto& part : path) {
        current /= part;
        if (part == "/" || part.empty()) continue;
        if (::mkdir(current.c_str(), mode & 07777) == 0) continue;
        int err = errno;
        // Trying mkdir first and looking afterwards also works when another process creates the
        // folder at the same moment. stat follows links, so a link to a folder is accepted as a
        // parent.
        if (err == EEXIST) {
            struct stat st;
            if (::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
            return fail("Could not create the folder " + path.string() + ": " + current.string() +
                        " exists and is not a folder");
        }
        return fail(system_error("Could not create the folder " + current.string(), err));
    }
    return {};
}

namespace detail {

Result<std::vector<DirEntry>> list_open_directory(int dfd, const fs::path& folder, bool with_times) {
    // On success the stream owns `dfd` and closedir closes it; on failure it still belongs to this
    // function and is closed by hand.
    DIR* dir = ::fdopendir(dfd);
    if (dir == nullptr) {
        int err = errno;
        ::close(dfd);
        return fail(system_error("Could not list " + folder_text(folder), err));
    }
    std::vector<DirEntry> out;
    while (true) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Only a zero set before each call tells the two apart.
        errno = 0;
        struct dirent* d = ::readdir(dir);
        if (d == nullptr) {
            int err = errno;
            ::closedir(dir);
            if (err != 0) return fail(system_error("Could not list " + folder_text(folder), err));
            break;
        }
        std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        DirEntry entry;
        // The listing's own type is that of the entry itself, as a status
        // that does not follow links would give it.
        if (!with_times && d->d_type != DT_UNKNOWN) {
            entry.type = d->d_type == DT_REG   ? EntryType::regular
                         : d->d_type == DT_DIR ? EntryType::directory
                         : d->d_type == DT_LNK ? EntryType::symlink
                                               : EntryType::other;
        } else {
            // Reached when times are wanted or the file system does not report types. Asking
            // relative to the open folder stays with that folder even if its path is renamed
            // meanwhile.
            struct stat st;
            if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;
                int err = errno;
                ::closedir(dir);
                return fail(system_error("Could not inspect " + (folder / std::string(name)).string(), err));
            }
            entry.type = S_ISREG(st.st_mode)   ? EntryType::regular
                         : S_ISDIR(st.st_mode) ? EntryType::directory
                         : S_ISLNK(st.st_mode) ? EntryType::symlink
                                               : EntryType::other;
            // Seconds and the nanosecond rest become one number: 2 s and 5 ns give 2,000,000,005.
            if (with_times)
                entry.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        }
        entry.name = std::string(name);
        out.push_back(std::move(entry));
    }
    return out;
}

bool read_all(int fd, std::string& out, std::size_t max_bytes, bool& too_large) {
    char buf[65536];
    too_large = false;
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        // Bytes already in `out` count towards the limit, and the block that would pass it is not
        // appended. With a limit of 100,000, an empty `out` and two full reads of 65,536, the
        // second would make 131,072, so `out` keeps the first block. The result is still true:
        // callers must look at `too_large` as well.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
            too_large = true;
            return true;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace detail

using detail::list_open_directory;
using detail::read_all;

Result<std::vector<DirEntry>> list_directory(const fs::path& folder) {
    int dfd = ::open(folder_text(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return fail(system_error("Could not list " + folder_text(folder), errno));
    return list_open_directory(dfd, folder);
}

Status create_file_if_missing(const fs::path& path, mode_t mode) {
    // O_EXCL makes the check and the creation one step and fails with EEXIST on a link too, even a
    // dangling one.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
    if (fd < 0) {
        if (errno == EEXIST) return {};
        return fail(system_error("Could not create " + path.string(), errno));
    }
    // The umask may have taken bits away, or left too many for a private file.
    const int changed = ::fchmod(fd, mode & 07777);
    const int err = errno;
    ::close(fd);
    if (changed != 0) return fail(system_error("Could not set the mode of " + path.string(), err));
    return {};
}

Result<std::string> read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(system_error("Could not open " + path.string(), errno));
    std::string out;
    bool too_large = false;
    // The limit is the longest string possible, so `too_large` needs no look afterwards.
    if (!read_all(fd, out, std::string().max_size(), too_large)) {
        int err = errno;
        ::close(fd);
        return fail(system_error("Could not read " + path.string(), err));
    }
    ::close(fd);
    return out;
}

Status remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail(system_error("Could not delete " + path.string(), errno));
    return {};
}

std::error_code remove_file_or_empty_folder(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec == std::errc::no_such_file_or_directory) return {};
    return ec;
}

Result<fs::path> running_program_path() {
    std::error_code ec;
    // On Linux this link leads to the executable of the calling process. Its text is returned
    // without checking that the file is still there.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(ec.message());
    return self;
}


}  // namespace dovu::platform
