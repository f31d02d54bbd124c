#pragma once
// The plug-in package and installation records: the manifest read from
// "plugin.toml", the installed-plug-in record kept under the setting
// "installed-plugins", and the command and event records that the plug-in
// host also reports in its answers.
//
// The JSON forms (descriptors for the codec, writers and readers) are
// declared further down in this header; the TOML reader of the manifest is in
// "records/plugin_manifest.hpp".

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "json/json.hpp"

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

// {"Text":"..."} or {"Key":"..."}; the bare names are refused (the variants
// carry data).
template <>
struct dovu::json::Codec<dovu::CommandDescription> {
    void write(Writer& w, const CommandDescription& v) const {
        w.begin_object();
        w.key(v.kind == CommandDescription::Kind::Key ? "Key" : "Text");
        w.string(v.text);
        w.end_object();
    }
    bool read(Reader& r, CommandDescription& v) const {
        static constexpr std::string_view names[] = {"Text", "Key"};
        CommandDescription out;
        const bool read_ok = r.read_enum(names, [&](std::size_t index, bool object_form) -> bool {
            if (!object_form) return r.bare_variant_error(VariantKind::newtype);
            out.kind = index == 1 ? CommandDescription::Kind::Key : CommandDescription::Kind::Text;
            return r.read_string(out.text);
        });
        if (read_ok) v = std::move(out);
        return read_ok;
    }
};

namespace dovu {

// ---- JSON forms ----------------------------------------------------------------
// Compact, members in declaration order, nothing left out; readers accept the
// object form (members in any order, unknown ones skipped) and the array form.

inline auto describe_json(json::Tag<SettingKind>) {
    return json::unit_enum<SettingKind>("SettingKind", {"text", "folder", "toggle"});
}
inline auto describe_json(json::Tag<Permission>) {
    return json::unit_enum<Permission>("Permission", {"memo.create"});
}
inline auto describe_json(json::Tag<PluginEvent>) {
    return json::unit_enum<PluginEvent>("PluginEvent", {"ready", "date_changed", "settings_changed"});
}
inline auto describe_json(json::Tag<Command>) {
    using namespace json;
    return record<Command>("Command", field("name", &Command::name), field("description", &Command::description),
                           field("runnable", &Command::runnable).or_default());
}
inline auto describe_json(json::Tag<Setting>) {
    using namespace json;
    return record<Setting>("Setting", field("key", &Setting::key), field("label", &Setting::label),
                           field("label_key", &Setting::label_key),
                           field("default", &Setting::default_value).or_default(),
                           field("kind", &Setting::kind).default_value(SettingKind::text));
}
inline auto describe_json(json::Tag<Manifest>) {
    using namespace json;
    return record<Manifest>("Manifest", field("id", &Manifest::id), field("name", &Manifest::name),
                            field("version", &Manifest::version), field("api_version", &Manifest::api_version),
                            field("entry", &Manifest::entry).default_value(default_plugin_entry),
                            field("settings", &Manifest::settings).or_default(),
                            field("permissions", &Manifest::permissions).or_default());
}
inline auto describe_json(json::Tag<Catalogs>) {
    using namespace json;
    return record<Catalogs>("Catalogs", field("en", &Catalogs::en), field("ko", &Catalogs::ko));
}
inline auto describe_json(json::Tag<Installed>) {
    using namespace json;
    return record<Installed>("Installed", field("manifest", &Installed::manifest),
                             field("digest", &Installed::digest), field("enabled", &Installed::enabled),
                             field("catalogs", &Installed::catalogs), field("commands", &Installed::commands),
                             field("events", &Installed::events).or_default(),
                             field("settings", &Installed::settings));
}
inline auto describe_json(json::Tag<ApprovedFolder>) {
    using namespace json;
    return record<ApprovedFolder>("ApprovedFolder", field("path", &ApprovedFolder::path),
                                  field("identity", &ApprovedFolder::identity));
}

// Writers (cannot fail) and readers over stored text, each giving the JSON
// reader's text on failure.
std::string write_installed_plugins(const InstalledPlugins& plugins);
Result<InstalledPlugins> read_installed_plugins(std::string_view text);
std::string write_installed(const Installed& value);
Result<Installed> read_installed(std::string_view text);
std::string write_manifest(const Manifest& value);
Result<Manifest> read_manifest_json(std::string_view text);
std::string write_setting(const Setting& value);
Result<Setting> read_setting(std::string_view text);
std::string write_catalogs(const Catalogs& value);
Result<Catalogs> read_catalogs(std::string_view text);
std::string write_command(const Command& value);
Result<Command> read_command(std::string_view text);

// An approved folder's stored text. Fails with "path contains invalid UTF-8
// characters" for a path that is not valid Unicode.
Result<std::string> write_approved_folder(const ApprovedFolder& value);
Result<ApprovedFolder> read_approved_folder(std::string_view text);

// ---- Setting values --------------------------------------------------------------

// The text a setting has for the plug-in manager: the stored text when there
// is one; else, for text and toggle settings, the `default` of the first
// manifest setting with that key; none otherwise (a folder setting never
// takes the manifest's default, and a setting the manifest does not declare
// has no default).
std::optional<std::string> setting_text(const Installed& installed, const Setting& setting);
// A toggle is on exactly when its text is "true".
bool toggle_is_on(const std::optional<std::string>& text);
// A folder setting has a folder exactly when its text reads as an
// `ApprovedFolder`.
std::optional<ApprovedFolder> approved_folder_of(const std::optional<std::string>& text);

}  // namespace dovu
