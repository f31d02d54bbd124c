#pragma once
// The data folder and the single running instance per data folder.
//
// A starting process calls `resolve_data_dir`, then `claim_instance`: it either
// becomes the running instance (and gets a LaunchState holding the lock) or,
// when another instance already runs, hands its path over through a request
// file in the inbox and ends. The running instance picks the request files up
// with `take_inbox_requests`.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clock/clock.hpp"
#include "error/error.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"

namespace dovu::launch {

// What the running instance keeps for the rest of its run.
struct LaunchState {
    std::filesystem::path inbox;      // the folder "inbox" in the data folder
    platform::FileLock lock_file;     // "dovu.lock", exclusively locked
};

// How long a process that handed a path over waits for it to be taken, and
// how often it looks.
inline constexpr std::chrono::milliseconds hand_over_wait{3000};
inline constexpr std::chrono::milliseconds hand_over_check_interval{40};

// The data folder: DOVU_DATA_DIR exactly as given when set (even empty or
// relative); otherwise "dovu/data" below the local data folder, which needs
// both the local and the roaming folder to be found; else the translated
// "launch.app_data_directory".
Result<std::filesystem::path> resolve_data_dir();
Result<std::filesystem::path> resolve_data_dir(const platform::EnvLookup& env);

// Becomes the running instance of `data_dir` or hands `path` to the one that
// runs. Returns a LaunchState when this process is now the running instance;
// no value when another instance runs (without a path at once; with a path
// once its request file has been taken or the wait is over, leaving the file);
// an error when the inbox, the lock file or the request file fail.
Result<std::optional<LaunchState>> claim_instance(const std::filesystem::path& data_dir,
                                                  const std::optional<std::string>& path);
// The data folder moved while the program ran, its lock file with it: the
// claim is kept where the folder is now.
void data_folder_moved(LaunchState& state, const std::filesystem::path& now);
Result<std::optional<LaunchState>> claim_instance(const std::filesystem::path& data_dir,
                                                  const std::optional<std::string>& path,
                                                  const Clock& clock);  // the hand-over wait's time

// Keeps the running instance's claim while it runs: when "dovu.lock" was
// removed or replaced, a new one is made at its place and locked, so that a
// later start still finds this instance running; when another process took
// the new lock first (two processes would now work on the data folder), the
// error "launch.another_dovu_started_on_the_data_folder_after"; when no lock
// can be made there, "launch.the_data_folder_was_removed_or_moved".
Status keep_instance_lock(LaunchState& state);

// The error of a data folder taken away while the program runs: nothing can
// be saved in it any more.
Error data_folder_gone(const std::filesystem::path& data_dir);
// The error of a data folder that another instance works on now, which
// started after "dovu.lock" was removed: this one saves nothing more there.
Error data_folder_taken_over(const std::filesystem::path& data_dir);

// The largest request file that is read: a request holds one path, which
// even fully escaped stays far below this. A larger file is refused unread.
inline constexpr std::size_t kMaxRequestBytes = 64 * 1024;

// One entry of the inbox that is named like a request.
struct InboxRequest {
    std::string name;                // file name inside the inbox
    platform::EntryType type;        // of the entry itself (links not followed)
    std::int64_t modified_ns = 0;
};

// The inbox as one poll sees it: the folder, opened without following a link,
// and its request entries, oldest first (equal times in name order).
struct InboxListing {
    platform::Directory folder;
    std::vector<InboxRequest> requests;
};

// Lists the entries whose extension is exactly "json", of any type: the
// caller removes the ones that are not regular files without opening them.
// The folder itself must not be a link.
Result<InboxListing> take_inbox_requests(const std::filesystem::path& inbox);

// Reads one regular request file (never through a link; a file larger than
// kMaxRequestBytes is refused unread) and returns the path it holds.
Result<std::string> read_inbox_request(const platform::Directory& inbox, const InboxRequest& request);

// The error shown for an inbox entry that is not a regular file.
Error not_a_request_file(const platform::Directory& inbox, const InboxRequest& request);

// Fails with a clear error when `path`, an entry of the data folder that the
// program writes, is a symbolic link.
Status refuse_data_folder_link(const std::filesystem::path& path);

// Writes the request file for `path` into `inbox` and returns its full path:
// the absolute path as one JSON string, under a random UUID + ".json", moved
// into place without replacing anything. Part of `claim_instance`.
Result<std::filesystem::path> write_inbox_request(const std::filesystem::path& inbox, const std::string& path);

}  // namespace dovu::launch
