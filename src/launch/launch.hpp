#pragma once
// The data folder and the single running instance per data folder.
//
// A starting process calls `resolve_data_dir`, then `claim_instance`: it either
// becomes the running instance (and gets a LaunchState holding the lock) or,
// when another instance already runs, hands its path over through a request
// file in the inbox and ends. The running instance picks the request files up
// with `take_inbox_requests`.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clock/clock.hpp"
#include "error/error.hpp"
#include "platform/file_lock.hpp"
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
Result<std::optional<LaunchState>> claim_instance(const std::filesystem::path& data_dir,
                                                  const std::optional<std::string>& path,
                                                  const Clock& clock);  // the hand-over wait's time

// The request files of the inbox, oldest first (equal times in path order):
// regular files whose extension is exactly "json". Entries of any other kind
// (folders, links, sockets) are passed over, so a stuck entry never holds back
// the requests after it.
Result<std::vector<std::filesystem::path>> take_inbox_requests(const std::filesystem::path& inbox);

// Writes the request file for `path` into `inbox` and returns its full path:
// the absolute path as one JSON string, under a random UUID + ".json", moved
// into place without replacing anything. Part of `claim_instance`.
Result<std::filesystem::path> write_inbox_request(const std::filesystem::path& inbox, const std::string& path);

}  // namespace dovu::launch
