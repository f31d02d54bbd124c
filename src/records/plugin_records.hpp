#pragma once
// The plug-in package and installation records: the manifest read from
// "plugin.toml", the installed-plug-in record kept under the setting
// "installed-plugins", and the command and event records that the plug-in
// host also reports in its answers.
//
// The JSON forms (writers and readers) are declared further down in this
// header; the TOML reader of the manifest is in "records/plugin_manifest.hpp".

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dovu {

// What a plug-in setting holds. Spelled "text", "folder", "toggle".
enum class SettingKind { text, folder, toggle };

// A right a manifest asks for. The only one is spelled "memo.create".
enum class Permission { memo_create };

// An event a plug-in can handle. Spelled "ready", "date_changed",
// "settings_changed"; this is also the order of `Exports.events`.
enum class PluginEvent { ready, date_changed, settings_changed };

// How a command is described: plain words shown as they are, or a
// translation key resolved through the plug-in's and the program's catalogs.
// JSON: {"Text":"..."} or {"Key":"..."}.
struct CommandDescription {
    enum class Kind { Text, Key };
    Kind kind = Kind::Text;
    std::string text;

    friend bool operator==(const CommandDescription&, const CommandDescription&) = default;
};

// One command of a plug-in, as the plug-in host reported it.
struct Command {
    std::string name;
    CommandDescription description;
    bool runnable = false;  // true when the plug-in gave a handler

    friend bool operator==(const Command&, const Command&) = default;
};

// One setting a plug-in declares.
struct Setting {
    std::string key;
    std::string label;
    std::optional<std::string> label_key;
    std::string default_value;  // the member "default"
    SettingKind kind = SettingKind::text;

    friend bool operator==(const Setting&, const Setting&) = default;
};

inline constexpr const char* default_plugin_entry = "init.lua";

// The manifest of a plug-in package.
struct Manifest {
    std::string id;
    std::string name;
    std::string version;
    std::uint32_t api_version = 0;
    std::string entry = default_plugin_entry;
    std::vector<Setting> settings;
    std::vector<Permission> permissions;

    friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Map from translation key (or setting key) to text, in ascending byte order.
using TextMap = std::map<std::string, std::string>;

// The plug-in's own English and Korean catalogs.
struct Catalogs {
    TextMap en;
    TextMap ko;

    friend bool operator==(const Catalogs&, const Catalogs&) = default;
};

// One installed plug-in.
struct Installed {
    Manifest manifest;
    std::string digest;  // SHA-256 of the package, 64 lower-case hex digits
    bool enabled = true;
    Catalogs catalogs;
    std::vector<Command> commands;
    std::vector<PluginEvent> events;
    TextMap settings;  // stored setting values by setting key

    friend bool operator==(const Installed&, const Installed&) = default;
};

// The installed set, keyed by plug-in id.
using InstalledPlugins = std::map<std::string, Installed>;

// A folder the user approved for a folder setting.
struct ApprovedFolder {
    std::filesystem::path path;
    std::optional<std::string> identity;

    friend bool operator==(const ApprovedFolder&, const ApprovedFolder&) = default;
};

}  // namespace dovu
