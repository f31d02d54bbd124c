#pragma once
// Files and folders: atomic whole-file writes, link detection, path helpers
// and folder listing. Everything here reports failures as Error values that
// carry the operating system's message.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "error/error.hpp"

namespace dovu::platform {

// Whether an existing file of the target name may be replaced.
enum class Replace { existing, never };

// Writes `bytes` as the file `name` inside `folder`: a new temporary file
// ".tmp" + six random letters and digits is created in the same folder with
// exactly `mode` before anything is written, filled, flushed to disk and then
// renamed into place. With Replace::never an existing file of that name is
// left alone and the write fails. On any failure the temporary file is removed.
Status write_file_atomically(const std::filesystem::path& folder, std::string_view name,
                             std::string_view bytes, mode_t mode = 0644,
                             Replace replace = Replace::existing);

// A temporary file created in a folder under the name ".tmp" + six random
// letters and digits, for callers that fill the file themselves before moving
// it into place. The file is removed when the object goes away unless it was
// committed.
class TempFile {
public:
    static Result<TempFile> create(const std::filesystem::path& folder, mode_t mode = 0644);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const std::filesystem::path& path() const { return path_; }
    // Open for reading and writing.
    int fd() const { return fd_; }

    // Appends bytes (retrying short writes).
    Status write(std::string_view bytes);
    // Flushes the contents to disk, closes the file and renames it to `name`
    // in the same folder. On failure the temporary file is removed.
    Status commit(std::string_view name, Replace replace);

private:
    TempFile(std::filesystem::path folder, std::filesystem::path path, int fd)
        : folder_(std::move(folder)), path_(std::move(path)), fd_(fd) {}
    void discard();

    std::filesystem::path folder_;
    std::filesystem::path path_;
    int fd_ = -1;
};

// Renames `from` to `to`; with Replace::never an existing `to` makes it fail
// (errno EEXIST) and nothing is moved.
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to, Replace replace);

// Whether the path itself is a symbolic link (the link is not followed).
// A path that does not exist is no link.
Result<bool> is_link(const std::filesystem::path& path);
// Whether the file at `path` is there and this process may not write it
// (its mode, an immutable flag, a read-only mount); false when it is not
// there.
Result<bool> refuses_writes(const std::filesystem::path& path);

// Whether anything (a file, folder or a dangling link) exists at the path.
Result<bool> path_exists(const std::filesystem::path& path);

// The path made absolute against the current folder, lexically: links are not
// resolved and the path need not exist. An empty path is an error.
Result<std::filesystem::path> absolute_path(const std::filesystem::path& path);

// The absolute path with every link resolved and "." and ".." removed; the
// path must exist.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);
// The same, failing with the system's error code alone, for callers that
// word the failure themselves.
std::expected<std::filesystem::path, std::error_code> canonical_path_or_code(const std::filesystem::path& path);
// The absolute path with the links of its existing leading part resolved and
// "." and ".." removed; the rest need not exist.
std::expected<std::filesystem::path, std::error_code> weakly_canonical_path(const std::filesystem::path& path);

// Creates the folder and every missing parent with `mode` (existing folders are
// left as they are). An empty path means the current folder and succeeds.
Status create_directories(const std::filesystem::path& path, mode_t mode = 0700);

enum class EntryType { regular, directory, symlink, other };

struct DirEntry {
    std::string name;  // file name only
    EntryType type;    // of the entry itself; links are not followed
    // Last modification time in nanoseconds since 1970.
    std::int64_t modified_ns = 0;
};

// The entries of a folder without "." and "..", in the order the file system
// gives them. An entry that vanishes while it is listed is left out.
Result<std::vector<DirEntry>> list_directory(const std::filesystem::path& folder);

// Which file an entry is: its device and inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileStatus {
    EntryType type = EntryType::other;
    FileIdentity identity;
    std::uint64_t size = 0;
    // The last change of the contents (of a folder: its entries) and of the
    // status, in nanoseconds since 1970.
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
};

// The status of a path; with `follow_links` false a link is reported as one.
// Failures carry the system's text (errno ENOENT for a missing path is in
// `missing`, as is ENOTDIR: a component on the way is no folder).
struct StatusError {
    Error error;
    bool missing = false;  // nothing exists at the path (ENOENT, ENOTDIR)
    int code = 0;          // the system's error number
};
std::expected<FileStatus, StatusError> path_status(const std::filesystem::path& path, bool follow_links);

// A file opened for reading. Closed when the object goes away.
class ReadHandle {
public:
    // Opens the path (links followed) for reading, without waiting on a pipe.
    static Result<ReadHandle> open(const std::filesystem::path& path);

    ReadHandle(ReadHandle&& other) noexcept;
    ReadHandle& operator=(ReadHandle&& other) noexcept;
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;
    ~ReadHandle();

    Result<FileStatus> status() const;
    // Reads until the end of the file or until `limit` bytes were read,
    // whichever comes first.
    Result<std::string> read_up_to(std::size_t limit);
    // The open descriptor, for a reader that takes one (it stays owned here).
    int fd() const { return fd_; }

private:
    friend class Directory;
    explicit ReadHandle(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A folder opened as a directory without following a link at its last
// component, whose entries are listed, read and removed relative to it, so
// that replacing the folder by a link (or an entry by a link) cannot send the
// program elsewhere.
class Directory {
public:
    // Fails when the path is a link, not a folder, or cannot be opened.
    static Result<Directory> open_no_follow(const std::filesystem::path& path);

    Directory(Directory&& other) noexcept;
    Directory& operator=(Directory&& other) noexcept;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory();

    const std::filesystem::path& path() const { return path_; }
    // The entries as `list_directory` gives them.
    Result<std::vector<DirEntry>> list() const;
    // The same entries and types without their modification times (all 0):
    // an entry's status is read only when the file system's listing does
    // not tell its type, which spares a call per entry in a large walk.
    Result<std::vector<DirEntry>> list_without_times() const;
    // Reads the regular file `name` (never through a link, never blocking on
    // a FIFO). A file larger than `max_bytes` gives none without being read.
    Result<std::optional<std::string>> read_file(const std::string& name, std::size_t max_bytes) const;
    // The same into `buffer`, which is replaced and keeps its capacity for
    // the next file: true when read, false (and empty) when larger than
    // `max_bytes`.
    Result<bool> read_file_into(const std::string& name, std::string& buffer, std::size_t max_bytes) const;
    // Removes the entry itself (a link, not its target; an empty folder with
    // `folder`). An entry that is already gone is success.
    Status remove(const std::string& name, bool folder = false) const;

    // Opens the entry `name` as a folder, relative to this one, without
    // following a link in its place (a link fails with errno ELOOP or ENOTDIR).
    Result<Directory> open_folder(std::string_view name) const;
    // Which folder the handle holds.
    Result<FileIdentity> identity() const;
    // The status of the entry itself (a link is not followed); none when
    // nothing of that name exists.
    Result<std::optional<FileStatus>> entry_status(std::string_view name) const;
    // Opens the entry for reading without following a link in its place
    // (a link fails with errno ELOOP, reported in `refused_link`) and without
    // blocking on a pipe.
    struct OpenError {
        Error error;
        bool refused_link = false;
    };
    std::expected<ReadHandle, OpenError> open_file(std::string_view name) const;
    // Creates `name` with `bytes` without ever replacing anything: a new
    // temporary file ".tmp" + six random letters and digits is written with
    // `mode`, flushed, `before_move` runs (its failure ends the creation),
    // and the file is renamed to `name` only when nothing of that name exists.
    // Gives true when the file was created and false when `name` existed by
    // the time of the move. The temporary file never stays behind.
    Result<bool> create_new_file(std::string_view name, std::string_view bytes, mode_t mode,
                                 const std::function<Status()>& before_move) const;

private:
    Directory(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::filesystem::path path_;
    int fd_ = -1;
};

// Creates an empty file with exactly `mode` when nothing is at the path; an
// existing file is left as it is. A link at the path is never followed.
Status create_file_if_missing(const std::filesystem::path& path, mode_t mode);

// Reads a whole file.
Result<std::string> read_file(const std::filesystem::path& path);

// Removes a file (not a folder). A file that is already gone is success.
Status remove_file(const std::filesystem::path& path);
// Removes a file or an empty folder; nothing at the path is success. The
// failure is the system's error code alone, for callers that word it.
std::error_code remove_file_or_empty_folder(const std::filesystem::path& path);

// The running program's own executable file.
Result<std::filesystem::path> running_program_path();

// The error for a failed system call: "<what>: <the system's text for err>".
Error system_error(std::string_view what, int err);

}  // namespace dovu::platform
