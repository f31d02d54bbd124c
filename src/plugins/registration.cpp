/*
 * Talks to the plug-in host for two purposes: to learn which commands a plug-in offers and to run
 * one of them. Both routes load the installed package, send its Registration and unwrap the
 * answer, refusing one of the wrong kind. A run also fills in the request's `invoke` part with the
 * target, the date and the setting values.
 */
#include "plugins/registration.hpp"

#include <cstdio>

#include "plugins/installed.hpp"

namespace dovu::plugins {

Result<Exports> registration_exports(PluginResponse answer) {
    auto* registered = std::get_if<Registered>(&answer);
    // get_if gives null when the answer holds another alternative. A count equal to the limit is
    // still accepted.
    if (!registered) return fail("Expected plugin command registrations");
    if (registered->exports.commands.size() > plugin_command_limit) return fail("Plugin registered too many commands");
    return std::move(registered->exports);
}

Result<std::optional<PluginAction>> invocation_action(PluginResponse answer) {
    auto* invoked = std::get_if<Invoked>(&answer);
    if (!invoked) return fail("Expected a plugin command action");
    // An empty optional is a success without an action, distinct from the failure above.
    return std::move(invoked->action);
}

Result<Exports> register_plugin(const Registration& registration, const RunnerOptions& options) {
    auto answer = exchange_with_host(registration, options);
    DOVU_TRY(answer);
    return registration_exports(std::move(*answer));
}

Result<Exports> load_plugin(const Installed& installed, const std::filesystem::path& plugins_dir,
                            const RunnerOptions& options) {
    auto package = load_installed_package(installed, plugins_dir);
    DOVU_TRY(package);
    return register_plugin(package->registration, options);
}

std::string local_date_text(std::chrono::year_month_day date) {
    char text[32];
    // Zero padding gives a fixed-width form: 5 March 2024 becomes "2024-03-05". The casts are
    // needed because snprintf cannot take the chrono types.
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

Result<std::optional<PluginAction>> invoke_plugin(const Installed& installed, const std::filesystem::path& plugins_dir,
                                                  const InvocationTarget& target, std::chrono::year_month_day date,
                                                  const RunnerOptions& options) {
    auto package = load_installed_package(installed, plugins_dir);
    DOVU_TRY(package);
    // Moved out rather than copied; `package` is not used after this.
    Registration request = std::move(package->registration);
    request.invoke = Invocation{target, local_date_text(date), request_setting_values(installed)};
    auto answer = exchange_with_host(request, options);
    DOVU_TRY(answer);
    return invocation_action(std::move(*answer));
}

std::optional<std::string> setting_value(const Installed& installed, std::string_view key) {
    for (const Setting& s : installed.manifest.settings) {
        if (s.key == key) return setting_text(installed, s);
    }
    // Reached only for a key the manifest does not declare: the stored text is returned as it is,
    // without going through setting_text.
    if (auto it = installed.settings.find(std::string(key)); it != installed.settings.end()) return it->second;
    return std::nullopt;
}

std::map<std::string, SettingValue> request_setting_values(const Installed& installed) {
    std::map<std::string, SettingValue> values;
    for (const Setting& s : installed.manifest.settings) {
        const std::optional<std::string> text = setting_text(installed, s);
        switch (s.kind) {
            case SettingKind::text:
                values.emplace(s.key, TextSetting{text.value_or("")});
                break;
            case SettingKind::toggle:
                values.emplace(s.key, ToggleSetting{toggle_is_on(text)});
                break;
            case SettingKind::folder:
                // Only whether a readable approved folder is stored goes into the request, not its
                // path.
                values.emplace(s.key, FolderSetting{approved_folder_of(text).has_value()});
                break;
        }
    }
    return values;
}

}  // namespace dovu::plugins
