#include "ui/plugins/plugin_settings_form.hpp"

#include <utility>

#include "plugins/registration.hpp"

namespace dovu::ui {

namespace fs = std::filesystem;

PluginSettingsForm::PluginSettingsForm(Installed snapshot) : snapshot_(std::move(snapshot)) {
    std::size_t index = 0;
    for (const Setting& setting : snapshot_.manifest.settings) {
        SettingField field;
        field.setting = setting;
        field.value = plugins::setting_value(snapshot_, setting.key).value_or(std::string());
        field.row_id = std::to_string(index++);
        fields_.push_back(std::move(field));
    }
}

std::string PluginSettingsForm::label(std::size_t row, Language language) const {
    const Setting& setting = fields_.at(row).setting;
    if (!setting.label_key) return setting.label;
    return std::string(translate_plugin_text(snapshot_.manifest.id, snapshot_.catalogs.ko, snapshot_.catalogs.en,
                                             *setting.label_key, language));
}

bool PluginSettingsForm::toggle_on(std::size_t row) const { return fields_.at(row).value == "true"; }

std::optional<fs::path> PluginSettingsForm::folder_path(std::size_t row) const {
    auto folder = approved_folder_of(fields_.at(row).value);
    if (!folder) return std::nullopt;
    return folder->path;
}

void PluginSettingsForm::set_text(std::size_t row, std::string text) { fields_.at(row).value = std::move(text); }

void PluginSettingsForm::set_toggle(std::size_t row, bool on) { fields_.at(row).value = on ? "true" : "false"; }

TextMap PluginSettingsForm::values() const {
    TextMap out;
    for (const SettingField& field : fields_) out.insert_or_assign(field.setting.key, field.value);
    return out;
}

}  // namespace dovu::ui
