#pragma once
// The installed plug-ins: each package as a byte-for-byte copy in the folder
// `plugins` of the data folder, named by its SHA-256 digest and ".zip", and
// the list of `Installed` records under the setting "installed-plugins".
// A package file is only ever created by a move into place and never written
// in place, so a reader sees either no file or a complete one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "plugins/host_runner.hpp"
#include "plugins/package.hpp"
#include "records/plugin_records.hpp"

namespace dovu {
class Store;
}

namespace dovu::plugins {

inline constexpr const char* installed_plugins_key = "installed-plugins";

// Creates the folder (and missing parents) and requires a real directory:
// "The plugins location must be a directory" for a link or anything else.
Status ensure_plugins_dir(const std::filesystem::path& plugins_dir);

// What a sweep of the plugins folder removed, and what it could not look at
// or remove (each with the system's text).
struct SweepReport {
    std::vector<std::string> removed;  // file names
    std::vector<Error> failures;
};

// Removes what an interrupted install left in the plugins folder: temporary
// files of our writes (".tmp" and six letters or digits) and package files
// (64 hexadecimal digits and ".zip") that no record of `installed` names, in
// either letter case. Only regular files are removed, and only those last
// written more than a second before `opened_at` (Unix seconds), so a file an
// install of this program writes meanwhile is kept; links, folders and every
// other name are left alone, and the folder is not entered through a link.
// With no list (`installed` null: the stored list could not be read) no
// package file is removed. Never fails: what went wrong is in the report.
SweepReport sweep_plugins_dir(const std::filesystem::path& plugins_dir, const InstalledPlugins* installed,
                              std::int64_t opened_at);

// Opening the plugins folder when the plug-in store is opened: made and
// checked as by `ensure_plugins_dir`, whose failure is the result, then swept.
// A sweep that fails does not fail the opening; its report is given back for
// the caller to show.
Result<SweepReport> open_plugins_dir(const std::filesystem::path& plugins_dir, const InstalledPlugins* installed,
                                     std::int64_t opened_at);

// The package file of a record: "Invalid installed plugin checksum" unless
// the digest is 64 hexadecimal digits (either case; the name keeps it).
Result<std::filesystem::path> installed_zip_path(const std::filesystem::path& plugins_dir, const Installed& installed);

struct InstallResult {
    Installed installed;  // enabled, no settings
    std::optional<std::string> load_error;  // the registration's full error text
};

// Registers the package once (a failed registration does not stop the
// install: the record then has no commands and events) and writes the
// package file atomically, replacing a file of the same digest; the two run
// side by side.
Result<InstallResult> install_plugin(PluginPackage package, const std::filesystem::path& plugins_dir,
                                     const RunnerOptions& options);

// Reads the record's package file, refuses it with "The approved plugin ZIP
// has changed" unless its SHA-256 is exactly the record's digest, and checks
// it again by every package rule.
Result<PluginPackage> load_installed_package(const Installed& installed, const std::filesystem::path& plugins_dir);

// The stored list; no setting means nothing is installed.
Result<InstalledPlugins> load_installed_plugins(const Store& store);
// Writes the whole list as "installed-plugins".
Status save_installed_plugins(Store& store, const InstalledPlugins& plugins);

// Puts a freshly installed record into the list and stores it, giving the new
// list. An update whose registration failed keeps the old version and gives
// the load error. Settings that kept their key and kind carry over from the
// old record. The old package file is removed once the new list is stored;
// when the list cannot be stored, the new package file is removed again
// unless the old version shares it, so a failed install leaves nothing.
Result<InstalledPlugins> commit_installed_plugin(Store& store, const InstalledPlugins& current, InstallResult result,
                                                 const std::filesystem::path& plugins_dir);
// The same with the list written by `save` (the window's one writer).
Result<InstalledPlugins> commit_installed_plugin(const std::function<Status(const InstalledPlugins&)>& save,
                                                 const InstalledPlugins& current, InstallResult result,
                                                 const std::filesystem::path& plugins_dir);

}  // namespace dovu::plugins
