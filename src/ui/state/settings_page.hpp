#pragma once
// The settings page without its widgets: the section shown, the appearance,
// the four colour pickers' values, the Obsidian import's status, and the
// page's actions (language, appearance, theme colours, colour shortcuts,
// preferences, the vault import). The view draws this state and hands user
// input to these operations; tests drive them directly.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "i18n/i18n.hpp"
#include "jobs/background_jobs.hpp"
#include "json/uuid.hpp"
#include "records/settings_values.hpp"
#include "store/store.hpp"
#include "store/vault_scan.hpp"

namespace dovu::ui {

enum class SettingsSection : std::uint8_t { Language, Theme, EditorShortcuts, ImportNotes, Plugins };
inline constexpr std::array<SettingsSection, 5> kSettingsSections{
    SettingsSection::Language, SettingsSection::Theme, SettingsSection::EditorShortcuts, SettingsSection::ImportNotes,
    SettingsSection::Plugins};
// The section's title key, also the element id of its button and its page.
std::string_view settings_section_key(SettingsSection section);

// The three language options in the order shown: element id, label key and
// the stored language (none: the system's).
struct LanguageOption {
    std::string_view id;
    std::string_view label_key;
    std::optional<Language> language;
};
inline constexpr std::array<LanguageOption, 3> kLanguageOptions{{
    {"system-language", "settings.system_language", std::nullopt},
    {"korean-language", "settings.korean", Language::Korean},
    {"english-language", "settings.english", Language::English},
}};

// The four colour pickers, in the order shown, with their label keys.
enum class ThemeColorSlot : std::uint8_t { Background, Foreground, Primary, Sidebar };
inline constexpr std::array<std::string_view, 4> kThemeColorLabels{
    "settings.editor_background", "settings.editor_foreground", "settings.accent_color",
    "settings.sidebar_background"};
// The mode's colours with the preferences' overrides (the defaults without).
std::array<std::uint32_t, 4> effective_theme_colors(bool dark, const Preferences& preferences);
// The overrides a save stores for the pickers' values: a colour equal to the
// mode's default, and a picker without a colour, store none.
ThemeColors theme_overrides(bool dark, const std::array<std::optional<std::uint32_t>, 4>& pickers);

// A shortcut as stored: white space trimmed, ASCII letters lower-cased.
std::string normalize_shortcut(std::string_view text);
// Checks the two shortcut texts (already normalised), text colour first:
// a malformed one gives its error, two equal key strokes
// "settings.choose_different_shortcuts_for_text_and_background_colors".
Status check_color_shortcuts(std::string_view text, std::string_view background);

// The import's status.
struct ObsidianImport {
    enum class State : std::uint8_t { Idle, Importing, Done, Failed };
    State state = State::Idle;
    std::size_t imported = 0;
    std::size_t skipped = 0;
    std::string text;  // Failed: the error's text
    // Done: Markdown files not imported because their path is not UTF-8.
    std::size_t bad_names = 0;

    friend bool operator==(const ObsidianImport&, const ObsidianImport&) = default;
};
// The page's line for the status; none while Idle. While importing,
// `files_read` Markdown files read so far are shown after the Importing text
// once there is at least one.
std::optional<std::string> obsidian_import_text(const ObsidianImport& status, std::size_t files_read);

class SettingsPage {
public:
    // What the page needs of the window around it.
    struct Hooks {
        // Applies the theme of the mode with the application's preferences.
        std::function<void(bool dark)> apply_theme;
        // Gives every open input its placeholder in the current language.
        std::function<void()> retranslate;
        // The Workspace's status line: a text, or none to clear it.
        std::function<void(std::optional<std::string>)> set_status;
        // Notes were added to the store by an import (ids in order).
        std::function<void(const std::vector<Uuid>&)> notes_imported;
        // The page's state changed (to be drawn again).
        std::function<void()> changed;
        // The user went to another section (a line about the one left goes).
        std::function<void()> section_left;
        // The system's language (replaced in tests).
        std::function<Language()> system_language;
    };

    SettingsPage(Store& store, jobs::BackgroundJobs& jobs, bool dark, Hooks hooks);

    SettingsSection section() const { return section_; }
    void select_section(SettingsSection section);

    bool dark() const { return dark_; }
    // The pickers' values; the view writes the user's choice with `set_picker`.
    const std::array<std::optional<std::uint32_t>, 4>& pickers() const { return pickers_; }
    void set_picker(ThemeColorSlot slot, std::optional<std::uint32_t> rgb);

    // The preferences of the application (the defaults before start-up set them).
    static const Preferences& preferences();

    // ---- Actions: a returned error is for the status line -------------------------
    // Does nothing when `language` is the one stored. Otherwise stores it,
    // switches the interface (the system's language for none) and retranslates.
    Status set_language(std::optional<Language> language);
    // Writes "appearance"; a failure goes to the status line as
    // "settings.could_not_save_the_theme" and changes nothing.
    void set_appearance(bool dark);
    Status save_theme_colors(bool reset);
    // Takes the two inputs' texts.
    Status save_color_shortcuts(std::string_view text, std::string_view background);
    // Saves and applies new preferences; on failure nothing changes.
    Status store_preferences(Preferences preferences);
    // The note view's line-numbers switch: the preferences with
    // `line_numbers` set to `on`, stored.
    Status set_line_numbers(bool on);

    // ---- The Obsidian import --------------------------------------------------------
    const ObsidianImport& import_status() const { return import_; }
    // Markdown files the running scan has read so far.
    std::size_t files_read() const { return progress_ ? progress_->load(std::memory_order_relaxed) : 0; }
    // The import button: false while an import runs (the click is ignored);
    // otherwise the status becomes Importing and the folder picker is to open.
    bool begin_import();
    // The picker's answer: no folder (cancelled) makes the status Idle; a
    // picker error Failed; a folder starts the scan on the pool, whose result
    // is inserted in one batch when it is applied on this thread.
    void folder_chosen(std::optional<std::filesystem::path> folder);
    void picker_failed(const Error& error);

private:
    void refill_pickers();
    void finish_import(Result<ScannedVault> scanned);
    void notify();

    Store& store_;
    jobs::BackgroundJobs& jobs_;
    Hooks hooks_;
    SettingsSection section_ = SettingsSection::Language;
    bool dark_;
    std::array<std::optional<std::uint32_t>, 4> pickers_;
    ObsidianImport import_;
    std::shared_ptr<std::atomic<std::size_t>> progress_;
    jobs::JobSlot import_slot_;
};

}  // namespace dovu::ui
