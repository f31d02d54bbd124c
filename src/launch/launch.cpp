#include "utf8/utf8.hpp"
#include "launch/launch.hpp"

#include <algorithm>
#include <thread>

#include "i18n/i18n.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "json/json.hpp"

namespace fs = std::filesystem;

namespace dovu::launch {

namespace {
// How often a lock taken on a file that left its path meanwhile is taken
// again at the path before the data folder counts as gone.
constexpr int kLockReopenings = 8;
}  // namespace

Result<fs::path> resolve_data_dir() { return resolve_data_dir(platform::process_env); }

Result<fs::path> resolve_data_dir(const platform::EnvLookup& env) {
    if (auto given = env("DOVU_DATA_DIR")) return fs::path(*given);
    // Both folders must be known, although only the local one is used.
    auto local = platform::local_data_folder(env);
    auto roaming = platform::roaming_data_folder(env);
    if (!local || !roaming) return fail(std::string(translate("launch.app_data_directory")));
    return *local / "dovu" / "data";
}

Result<fs::path> write_inbox_request(const fs::path& inbox, const std::string& path) {
    auto absolute = platform::absolute_path(fs::path(path));
    DOVU_TRY(absolute);
    const std::string text = absolute->string();
    if (!utf8::is_valid(text)) return fail("path contains invalid UTF-8 characters");
    std::string content;
    json::append_string(content, text);
    // A clash with an existing name is refused by the rename, never overwritten.
    const std::string name = platform::new_uuid_v4().to_string() + ".json";
    if (auto written = platform::write_file_atomically(inbox, name, content, 0600, platform::Replace::never); !written)
        return fail(std::move(written.error()));
    return inbox / name;
}

Result<std::optional<LaunchState>> claim_instance(const fs::path& data_dir, const std::optional<std::string>& path) {
    return claim_instance(data_dir, path, Clock::system());
}

Result<std::optional<LaunchState>> claim_instance(const fs::path& data_dir, const std::optional<std::string>& path,
                                                  const Clock& clock) {
    const fs::path inbox = data_dir / "inbox";
    // Nothing the program writes in the data folder is written through a
    // link, but the note store itself: it is opened where the user placed it
    // (its log beside the file the link names).
    for (const char* entry : {"inbox", "dovu.lock", "dovu.sqlite3-wal", "dovu.sqlite3-shm"})
        DOVU_TRY(refuse_data_folder_link(data_dir / entry));
    DOVU_TRY(platform::create_directories(inbox, 0700));
    auto lock = platform::FileLock::open(data_dir / "dovu.lock");
    DOVU_TRY(lock);

    // The request goes in before the first lock attempt, so whichever process
    // wins the lock finds it in the inbox.
    std::optional<fs::path> request;
    if (path) {
        auto written = write_inbox_request(inbox, *path);
        DOVU_TRY(written);
        request = std::move(*written);
    }

    const auto deadline = clock.now() + hand_over_wait;
    int reopened = 0;
    while (true) {
        auto taken = lock->try_lock_exclusive();
        DOVU_TRY(taken);
        if (*taken) {
            // The lock decides only while its file is the one at the path:
            // a file removed after it was opened (the running instance then
            // makes and locks a new one, and gives the old one up) is locked
            // by nobody else, and the lock at the path now decides.
            auto in_place = lock->still_at_path();
            DOVU_TRY(in_place);
            if (*in_place) return std::optional<LaunchState>(LaunchState{inbox, std::move(*lock)});
            if (++reopened > kLockReopenings) return fail(data_folder_gone(data_dir));
            auto again = platform::FileLock::open(data_dir / "dovu.lock");
            DOVU_TRY(again);
            lock = std::move(again);
            continue;
        }
        if (!request) return std::optional<LaunchState>();
        auto exists = platform::path_exists(*request);
        DOVU_TRY(exists);
        if (!*exists) return std::optional<LaunchState>();
        if (clock.now() >= deadline) return std::optional<LaunchState>();
        clock.sleep(hand_over_check_interval);
    }
}

Error data_folder_gone(const fs::path& data_dir) {
    return Error(translate_with("launch.the_data_folder_was_removed_or_moved", {{"0", utf8::to_valid(data_dir.native())}}));
}

Error data_folder_taken_over(const fs::path& data_dir) {
    return Error(translate_with("launch.another_dovu_started_on_the_data_folder_after",
                                {{"0", utf8::to_valid(data_dir.native())}}));
}

void data_folder_moved(LaunchState& state, const fs::path& now) {
    state.inbox = now / "inbox";
    if (state.lock_file.is_open()) state.lock_file.moved_to(now / "dovu.lock");
}

Status keep_instance_lock(LaunchState& state) {
    // A state that holds no lock (never claimed) has none to keep.
    if (!state.lock_file.is_open()) return {};
    auto in_place = state.lock_file.still_at_path();
    DOVU_TRY(in_place);
    if (*in_place) return {};
    const fs::path path = state.lock_file.path();
    for (int tries = 0; tries <= kLockReopenings; ++tries) {
        auto lock = platform::FileLock::open(path);
        if (!lock) return fail(data_folder_gone(path.parent_path()));
        auto taken = lock->try_lock_exclusive();
        if (!taken) return fail(data_folder_gone(path.parent_path()));
        if (!*taken) return fail(data_folder_taken_over(path.parent_path()));
        // Locked, but perhaps a file removed since it was opened (see
        // `claim_instance`): the old lock is kept until the new one holds.
        auto locked_in_place = lock->still_at_path();
        if (!locked_in_place) return fail(data_folder_gone(path.parent_path()));
        if (!*locked_in_place) continue;
        state.lock_file = std::move(*lock);
        return {};
    }
    return fail(data_folder_gone(path.parent_path()));
}

Status refuse_data_folder_link(const fs::path& path) {
    auto link = platform::is_link(path);
    DOVU_TRY(link);
    if (*link) return fail(translate_with("launch.the_data_folder_entry_is_a_link", {{"0", utf8::to_valid(path.native())}}));
    return {};
}

Result<InboxListing> take_inbox_requests(const fs::path& inbox) {
    auto folder = platform::Directory::open_no_follow(inbox);
    DOVU_TRY(folder);
    auto entries = folder->list();
    DOVU_TRY(entries);
    InboxListing listing{std::move(*folder), {}};
    for (auto& entry : *entries) {
        const std::string& name = entry.name;
        auto dot = name.rfind('.');
        // A name that only begins with a full stop has no extension.
        if (dot == std::string::npos || dot == 0) continue;
        if (std::string_view(name).substr(dot + 1) != "json") continue;
        listing.requests.push_back(InboxRequest{std::move(entry.name), entry.type, entry.modified_ns});
    }
    std::stable_sort(listing.requests.begin(), listing.requests.end(),
                     [](const InboxRequest& a, const InboxRequest& b) {
                         if (a.modified_ns != b.modified_ns) return a.modified_ns < b.modified_ns;
                         return a.name < b.name;
                     });
    return listing;
}

Result<std::string> read_inbox_request(const platform::Directory& inbox, const InboxRequest& request) {
    auto bytes = inbox.read_file(request.name, kMaxRequestBytes);
    DOVU_TRY(bytes);
    if (!*bytes) {
        return fail(translate_with("launch.the_request_file_is_too_large",
                                   {{"0", utf8::to_valid((inbox.path() / request.name).native())},
                                    {"number", std::to_string(kMaxRequestBytes)}}));
    }
    return json::from_json_bytes<std::string>(**bytes);
}

Error not_a_request_file(const platform::Directory& inbox, const InboxRequest& request) {
    return Error(translate_with("launch.the_inbox_entry_is_not_a_file", {{"0", utf8::to_valid((inbox.path() / request.name).native())}}));
}

}  // namespace dovu::launch
