/*
 * Converts the plug-in records to JSON text and back, and works out the value of a plug-in
 * setting. `setting_text` chooses between the stored text and the manifest default, and its
 * optional result has the form that `toggle_is_on` and `approved_folder_of` take. Nothing here
 * changes an `Installed` record or touches a file.
 */
#include "records/plugin_records.hpp"

namespace dovu {

std::string write_installed_plugins(const InstalledPlugins& plugins) { return json::to_json_string(plugins); }
Result<InstalledPlugins> read_installed_plugins(std::string_view text) {
    return json::from_json_text<InstalledPlugins>(text);
}
std::string write_installed(const Installed& value) { return json::to_json_string(value); }
Result<Installed> read_installed(std::string_view text) { return json::from_json_text<Installed>(text); }
std::string write_manifest(const Manifest& value) { return json::to_json_string(value); }
Result<Manifest> read_manifest_json(std::string_view text) { return json::from_json_text<Manifest>(text); }
std::string write_setting(const Setting& value) { return json::to_json_string(value); }
Result<Setting> read_setting(std::string_view text) { return json::from_json_text<Setting>(text); }
std::string write_catalogs(const Catalogs& value) { return json::to_json_string(value); }
Result<Catalogs> read_catalogs(std::string_view text) { return json::from_json_text<Catalogs>(text); }
std::string write_command(const Command& value) { return json::to_json_string(value); }
Result<Command> read_command(std::string_view text) { return json::from_json_text<Command>(text); }

Result<std::string> write_approved_folder(const ApprovedFolder& value) { return json::to_json(value); }
Result<ApprovedFolder> read_approved_folder(std::string_view text) {
    return json::from_json_text<ApprovedFolder>(text);
}

std::optional<std::string> setting_text(const Installed& installed, const Setting& setting) {
    // The stored text is looked up before the kind is tested, so a folder setting still gets its
    // stored value. An empty stored text counts as a value and hides the default.
    if (auto it = installed.settings.find(setting.key); it != installed.settings.end()) return it->second;
    if (setting.kind == SettingKind::folder) return std::nullopt;
    // The default comes from the installed manifest, matched by key, and not from
    // `setting.default_value`.
    for (const Setting& declared : installed.manifest.settings) {
        if (declared.key == setting.key) return declared.default_value;
    }
    // A setting the manifest does not declare has no default to fall back on.
    return std::nullopt;
}

bool toggle_is_on(const std::optional<std::string>& text) { return text && *text == "true"; }

std::optional<ApprovedFolder> approved_folder_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // The reader's error is dropped, so a plain path such as /home/me, which is not JSON, gives
    // none just as a missing text does.
    auto folder = read_approved_folder(*text);
    if (!folder) return std::nullopt;
    return std::move(*folder);
}

}  // namespace dovu
