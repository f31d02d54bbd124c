/*
 * Keeps the package files and the stored list of records in step. `install_plugin` writes the file
 * and registers the package, giving a record that is not stored yet; `commit_installed_plugin`
 * merges it into the list, saves that and removes the file no longer needed.
 * `load_installed_package` goes from a record back to its file and checks the digest before
 * parsing. The package write and the sweep share one mutex, but it is not held from the write
 * until the record is stored; in that gap a sweep spares the file only by its modification time.
 */
#include "plugins/installed.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "digest/sha256.hpp"
#include "jobs/parallel.hpp"
#include "platform/files.hpp"
#include "plugins/registration.hpp"
#include "store/store.hpp"

namespace fs = std::filesystem;

namespace dovu::plugins {

namespace {

// The digest becomes a file name, so this check also keeps separators and dots out of the path.
// Both letter cases pass.
bool valid_digest(std::string_view digest) {
    if (digest.size() != 64) return false;
    for (char c : digest) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

std::string zip_name(std::string_view digest) { return std::string(digest) + ".zip"; }

// Package files are written and swept one at a time in this program, so that
// a sweep never sees a write half done.
std::mutex& package_files_mutex() {
    static std::mutex mutex;
    return mutex;
}

bool is_alphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The names our temporary files take: ".tmp" and six letters or digits.
bool is_temporary_name(std::string_view name) {
    // The length test comes first, so `begin() + 4` is in range. ".tmpA1b2C3" matches;
    // ".tmp-12345" has the right length but fails on the dash.
    return name.size() == 10 && name.starts_with(".tmp") &&
           std::all_of(name.begin() + 4, name.end(), is_alphanumeric);
}

std::string lower_case(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Settings of the old record whose key the new manifest declares with the
// same kind.
TextMap carried_settings(const Installed& old, const Manifest& fresh) {
    TextMap kept;
    for (const auto& [key, value] : old.settings) {
        auto kind_in = [&](const Manifest& m) -> std::optional<SettingKind> {
            for (const Setting& s : m.settings) {
                if (s.key == key) return s.kind;
            }
            return std::nullopt;
        };
        // `before` must be tested by itself: two empty optionals compare equal, so a setting that
        // neither manifest declares would otherwise be carried over.
        const auto before = kind_in(old.manifest);
        if (before && before == kind_in(fresh)) kept.emplace(key, value);
    }
    return kept;
}

}  // namespace

Status ensure_plugins_dir(const fs::path& plugins_dir) {
    DOVU_TRY(platform::create_directories(plugins_dir));
    auto status = platform::path_status(plugins_dir, false);
    if (!status) return fail(std::move(status.error().error));
    if (status->type != platform::EntryType::directory) return fail("The plugins location must be a directory");
    return {};
}

SweepReport sweep_plugins_dir(const fs::path& plugins_dir, const InstalledPlugins* installed, std::int64_t opened_at) {
    SweepReport report;
    std::set<std::string> named;
    if (installed) {
        for (const auto& [id, record] : *installed) named.insert(lower_case(record.digest));
    }
    // A second of slack: file times come from a coarser clock than ours.
    const std::int64_t written_before_ns = (opened_at - 1) * 1'000'000'000;

    // Held through both the listing and the removals, so a package write in this process waits
    // until the sweep is done.
    const std::lock_guard lock(package_files_mutex());
    auto folder = platform::Directory::open_no_follow(plugins_dir);
    if (!folder) {
        report.failures.push_back(std::move(folder.error()));
        return report;
    }
    auto entries = folder->list();
    if (!entries) {
        report.failures.push_back(std::move(entries.error()));
        return report;
    }
    for (const platform::DirEntry& entry : *entries) {
        // With `opened_at` 1000 the limit is 999 s in nanoseconds: a file written at 998.9 s may
        // go, one written at 999 s or later stays.
        if (entry.type != platform::EntryType::regular || entry.modified_ns >= written_before_ns) continue;
        const std::string_view name = entry.name;
        // A package name has 64 digits plus the four characters of ".zip", hence 68. Without a
        // list `named` is empty, and only the test of `installed` stops every old package file
        // from counting as unnamed.
        const bool leftover =
            is_temporary_name(name) ||
            (installed && name.size() == 68 && name.ends_with(".zip") && valid_digest(name.substr(0, 64)) &&
             !named.contains(lower_case(name.substr(0, 64))));
        if (!leftover) continue;
        // A failed removal is recorded and the loop goes on, so one stubborn file does not keep
        // the others from being removed.
        if (Status s = folder->remove(entry.name); !s) {
            report.failures.push_back(std::move(s.error()));
        } else {
            report.removed.push_back(entry.name);
        }
    }
    return report;
}

Result<SweepReport> open_plugins_dir(const fs::path& plugins_dir, const InstalledPlugins* installed,
                                     std::int64_t opened_at) {
    DOVU_TRY(ensure_plugins_dir(plugins_dir));
    return sweep_plugins_dir(plugins_dir, installed, opened_at);
}

Result<fs::path> installed_zip_path(const fs::path& plugins_dir, const Installed& installed) {
    if (!valid_digest(installed.digest)) return fail("Invalid installed plugin checksum");
    return plugins_dir / zip_name(installed.digest);
}

Result<InstallResult> install_plugin(PluginPackage package, const fs::path& plugins_dir, const RunnerOptions& options) {
    DOVU_TRY(ensure_plugins_dir(plugins_dir));
    if (!valid_digest(package.digest)) return fail("Invalid installed plugin checksum");

    // The package file is written (and flushed to disk) while the host runs:
    // neither depends on the other, and a failed registration does not stop
    // the install.
    auto write = [&] {
        // Locked inside the lambda, so the mutex covers the write alone and a slow host does not
        // hold up a sweep.
        const std::lock_guard lock(package_files_mutex());
        return platform::write_file_atomically(plugins_dir, zip_name(package.digest), package.bytes, 0644,
                                               platform::Replace::existing);
    };
    // With no thread to spare it is written after the registration instead.
    jobs::Ahead<Status> written(write);
    auto exports = register_plugin(package.registration, options);
    // `write` refers to `package` by reference, so nothing it reads may be moved out of the
    // package before this call has returned; the moves below depend on that.
    Status stored = written.take();

    InstallResult result;
    if (exports) {
        result.installed.commands = std::move(exports->commands);
        result.installed.events = std::move(exports->events);
    } else {
        result.load_error = exports.error().one_line();
    }
    // A failed write is reported only now, after the host has finished, and takes precedence over
    // any load error collected above.
    DOVU_TRY(stored);
    result.installed.manifest = std::move(package.manifest);
    result.installed.digest = std::move(package.digest);
    result.installed.enabled = true;
    result.installed.catalogs = std::move(package.catalogs);
    return result;
}

Result<PluginPackage> load_installed_package(const Installed& installed, const fs::path& plugins_dir) {
    DOVU_TRY(ensure_plugins_dir(plugins_dir));
    auto path = installed_zip_path(plugins_dir, installed);
    DOVU_TRY(path);
    // The file is read once, and the same buffer is hashed and then parsed, so a change on disk in
    // between cannot slip past the digest check.
    auto bytes = read_plugin_zip(*path);
    DOVU_TRY(bytes);
    auto digest = sha256_hex(*bytes);
    DOVU_TRY(digest);
    if (*digest != installed.digest) return fail("The approved plugin ZIP has changed");
    return read_plugin_package(std::move(*bytes));
}

Result<InstalledPlugins> load_installed_plugins(const Store& store) {
    auto text = get_setting(store, installed_plugins_key);
    DOVU_TRY(text);
    // The outer result tells whether the lookup worked, the inner optional whether the setting
    // exists; only an absent setting gives the empty list.
    if (!*text) return InstalledPlugins{};
    return read_installed_plugins(**text);
}

Status save_installed_plugins(Store& store, const InstalledPlugins& plugins) {
    return put_setting(store, installed_plugins_key, write_installed_plugins(plugins));
}

Result<InstalledPlugins> commit_installed_plugin(Store& store, const InstalledPlugins& current, InstallResult result,
                                                 const fs::path& plugins_dir) {
    return commit_installed_plugin([&store](const InstalledPlugins& list) { return save_installed_plugins(store, list); },
                                   current, std::move(result), plugins_dir);
}

Result<InstalledPlugins> commit_installed_plugin(const std::function<Status(const InstalledPlugins&)>& save,
                                                 const InstalledPlugins& current, InstallResult result,
                                                 const fs::path& plugins_dir) {
    Installed& fresh = result.installed;
    // Copied because `fresh` is moved into the map further down, in the same call that takes `id`
    // as its key.
    const std::string id = fresh.manifest.id;
    const auto old_it = current.find(id);
    const Installed* old = old_it == current.end() ? nullptr : &old_it->second;
    // With equal digests both versions use one file name, so deleting the "new" file would take
    // away the file that the stored record still names.
    const bool shared_file = old && old->digest == fresh.digest;

    auto new_path = installed_zip_path(plugins_dir, fresh);
    DOVU_TRY(new_path);
    // A new package file that no stored record will name.
    auto drop_new_file = [&] {
        if (!shared_file) (void)platform::remove_file(*new_path);
    };

    // Only an update is refused here. A first install with a load error goes on and is stored
    // without commands and events.
    if (old && result.load_error) {
        drop_new_file();
        return fail(std::move(*result.load_error));
    }
    std::optional<fs::path> old_path;
    // The old path is worked out before saving, so an invalid digest in the old record ends the
    // update while the stored list is still unchanged.
    if (old && !shared_file) {
        auto path = installed_zip_path(plugins_dir, *old);
        if (!path) {
            drop_new_file();
            return fail(std::move(path.error()));
        }
        old_path = std::move(*path);
    }
    if (old) fresh.settings = carried_settings(*old, fresh.manifest);

    // The change is made on a copy, so a failed save leaves the caller's list as it was.
    InstalledPlugins next = current;
    next.insert_or_assign(id, std::move(fresh));
    if (Status s = save(next); !s) {
        drop_new_file();
        return fail(std::move(s.error()));
    }
    // The old file goes only after the save, so the stored list does not name a file deleted here.
    // A failed removal is ignored, as the new list already stands; a later sweep given that list
    // can pick the file up.
    if (old_path && *old_path != *new_path) (void)platform::remove_file(*old_path);
    return next;
}

}  // namespace dovu::plugins
