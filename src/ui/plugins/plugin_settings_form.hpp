#pragma once
// An open plug-in settings form: a snapshot of the installed record and one
// field per setting, edited as text until the form is submitted.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "i18n/i18n.hpp"
#include "records/plugin_records.hpp"

namespace dovu::ui {

// One row of the settings form: the setting and its value as text.
struct SettingField {
    Setting setting;
    std::string value;
    std::string row_id;  // tells the rows of one form apart
};

inline constexpr std::size_t plugin_setting_limit = 8192;

// An open settings form: a snapshot of the record, one field per setting.
class PluginSettingsForm {
public:
    explicit PluginSettingsForm(Installed snapshot);

    const Installed& snapshot() const { return snapshot_; }
    const std::string& title() const { return snapshot_.manifest.name; }
    std::vector<SettingField>& fields() { return fields_; }
    const std::vector<SettingField>& fields() const { return fields_; }
    // The label of a row in `language`.
    std::string label(std::size_t row, Language language) const;
    bool toggle_on(std::size_t row) const;
    // The folder a folder row holds, when its value reads as one.
    std::optional<std::filesystem::path> folder_path(std::size_t row) const;
    void set_text(std::size_t row, std::string text);
    void set_toggle(std::size_t row, bool on);
    // The saved values: one per row, as held.
    TextMap values() const;
    // Called when a value changed outside the form's own inputs (a folder chosen).
    std::function<void()> on_change;

private:
    Installed snapshot_;
    std::vector<SettingField> fields_;
};

}  // namespace dovu::ui
