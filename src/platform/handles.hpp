#pragma once
// Open files and folders: status by handle, bounded reads, and work inside a
// folder through a handle of that folder, so that a folder or file swapped
// for a link between a check and its use is noticed instead of followed.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "platform/files.hpp"

namespace dovu::platform {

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
};

// The status of a path; with `follow_links` false a link is reported as one.
// Failures carry the system's text (errno ENOENT for a missing path is in
// `missing`).
struct StatusError {
    Error error;
    bool missing = false;  // nothing exists at the path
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

private:
    friend class DirectoryHandle;
    explicit ReadHandle(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// An open folder; names given to it are single file names inside it.
class DirectoryHandle {
public:
    // Opens the folder itself; a link in its place is refused (ELOOP/ENOTDIR).
    static Result<DirectoryHandle> open(const std::filesystem::path& path);

    DirectoryHandle(DirectoryHandle&& other) noexcept;
    DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    ~DirectoryHandle();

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
                                 const std::function<Status()>& before_move);

private:
    explicit DirectoryHandle(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace dovu::platform
