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
    if (!absolute) return fail(std::move(absolute.error()));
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
    if (auto made = platform::create_directories(inbox, 0700); !made) return fail(std::move(made.error()));
    auto lock = platform::FileLock::open(data_dir / "dovu.lock");
    if (!lock) return fail(std::move(lock.error()));

    // The request goes in before the first lock attempt, so whichever process
    // wins the lock finds it in the inbox.
    std::optional<fs::path> request;
    if (path) {
        auto written = write_inbox_request(inbox, *path);
        if (!written) return fail(std::move(written.error()));
        request = std::move(*written);
    }

    const auto deadline = clock.now() + hand_over_wait;
    while (true) {
        auto taken = lock->try_lock_exclusive();
        if (!taken) return fail(std::move(taken.error()));
        if (*taken) return std::optional<LaunchState>(LaunchState{inbox, std::move(*lock)});
        if (!request) return std::optional<LaunchState>();
        auto exists = platform::path_exists(*request);
        if (!exists) return fail(std::move(exists.error()));
        if (!*exists) return std::optional<LaunchState>();
        if (clock.now() >= deadline) return std::optional<LaunchState>();
        clock.sleep(hand_over_check_interval);
    }
}

Result<std::vector<fs::path>> take_inbox_requests(const fs::path& inbox) {
    auto entries = platform::list_directory(inbox);
    if (!entries) return fail(std::move(entries.error()));
    struct Found {
        std::int64_t modified_ns;
        fs::path path;
    };
    std::vector<Found> found;
    for (auto& entry : *entries) {
        if (entry.type != platform::EntryType::regular) continue;
        const std::string& name = entry.name;
        auto dot = name.rfind('.');
        // A name that only begins with a full stop has no extension.
        if (dot == std::string::npos || dot == 0) continue;
        if (std::string_view(name).substr(dot + 1) != "json") continue;
        found.push_back(Found{entry.modified_ns, inbox / name});
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.modified_ns != b.modified_ns) return a.modified_ns < b.modified_ns;
        return a.path.compare(b.path) < 0;
    });
    std::vector<fs::path> out;
    out.reserve(found.size());
    for (auto& f : found) out.push_back(std::move(f.path));
    return out;
}

}  // namespace dovu::launch
