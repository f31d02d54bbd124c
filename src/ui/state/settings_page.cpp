#include "ui/state/settings_page.hpp"

#include <utility>

#include "platform/memory.hpp"
#include "store/preferences.hpp"
#include "store/vault_scan.hpp"
#include "theme/theme.hpp"
#include "ui/app_state.hpp"

namespace dovu::ui {

namespace {

std::optional<std::uint32_t>& slot_of(ThemeColors& colors, std::size_t index) {
    switch (index) {
        case 0: return colors.background;
        case 1: return colors.foreground;
        case 2: return colors.primary;
        default: return colors.sidebar;
    }
}

std::array<std::uint32_t, 4> four(const ThemePalette& palette) {
    return {palette.background, palette.foreground, palette.primary, palette.sidebar};
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string_view settings_section_key(SettingsSection section) {
    switch (section) {
        case SettingsSection::Language: return "settings.language";
        case SettingsSection::Theme: return "settings.theme";
        case SettingsSection::EditorShortcuts: return "settings.editor_shortcuts";
        case SettingsSection::ImportNotes: return "settings.import_notes";
        case SettingsSection::Plugins: return "plugins.title";
    }
    return "settings.language";
}

std::array<std::uint32_t, 4> effective_theme_colors(bool dark, const Preferences& preferences) {
    return four(theme_palette(dark, &preferences));
}

ThemeColors theme_overrides(bool dark, const std::array<std::optional<std::uint32_t>, 4>& pickers) {
    const auto defaults = four(builtin_theme_palette(dark));
    ThemeColors out;
    for (std::size_t i = 0; i < pickers.size(); ++i) {
        if (pickers[i] && (*pickers[i] & 0xFFFFFFu) != defaults[i]) slot_of(out, i) = *pickers[i] & 0xFFFFFFu;
    }
    return out;
}

std::string normalize_shortcut(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

Status check_color_shortcuts(std::string_view text, std::string_view background) {
    auto first = parse_color_shortcut(text);
    DOVU_TRY(first);
    auto second = parse_color_shortcut(background);
    DOVU_TRY(second);
    if (*first && *second && **first == **second) {
        return fail(std::string(translate("settings.choose_different_shortcuts_for_text_and_background_colors")));
    }
    return {};
}

std::optional<std::string> obsidian_import_text(const ObsidianImport& status, std::size_t files_read) {
    switch (status.state) {
        case ObsidianImport::State::Idle: return std::nullopt;
        case ObsidianImport::State::Importing: {
            std::string text(translate("settings.importing_obsidian"));
            if (files_read > 0) text += " " + std::to_string(files_read);
            return text;
        }
        case ObsidianImport::State::Done:
            if (status.imported == 0 && status.skipped == 0)
                return std::string(translate("settings.no_markdown_notes_found"));
            return translate_with("settings.obsidian_import_done", {{"imported", std::to_string(status.imported)},
                                                                     {"skipped", std::to_string(status.skipped)}});
        case ObsidianImport::State::Failed:
            return translate_with("settings.obsidian_import_failed", {{"error", status.text}});
    }
    return std::nullopt;
}

// ---- SettingsPage ------------------------------------------------------------------

SettingsPage::SettingsPage(Store& store, jobs::BackgroundJobs& jobs, bool dark, Hooks hooks)
    : store_(store), jobs_(jobs), hooks_(std::move(hooks)), dark_(dark) {
    if (!hooks_.system_language) hooks_.system_language = [] { return system_language(); };
    refill_pickers();
}

const Preferences& SettingsPage::preferences() {
    static const Preferences defaults = default_preferences();
    const Preferences* current = app_preferences();
    return current != nullptr ? *current : defaults;
}

void SettingsPage::notify() {
    if (hooks_.changed) hooks_.changed();
}

void SettingsPage::select_section(SettingsSection section) {
    const bool left = section != section_;
    section_ = section;
    if (left && hooks_.section_left) hooks_.section_left();
    notify();
}

void SettingsPage::set_picker(ThemeColorSlot slot, std::optional<std::uint32_t> rgb) {
    pickers_[static_cast<std::size_t>(slot)] = rgb;
}

void SettingsPage::refill_pickers() {
    const auto colors = effective_theme_colors(dark_, preferences());
    for (std::size_t i = 0; i < colors.size(); ++i) pickers_[i] = colors[i];
}

Status SettingsPage::set_language(std::optional<Language> language) {
    const Preferences& current = preferences();
    if (current.language == language) return {};
    Preferences next = current;
    next.language = language;
    DOVU_TRY(save_preferences(next, store_));
    set_app_preferences(std::move(next));
    set_ui_language(language.value_or(hooks_.system_language()));
    if (hooks_.retranslate) hooks_.retranslate();
    if (hooks_.set_status) hooks_.set_status(std::nullopt);
    notify();
    return {};
}

void SettingsPage::set_appearance(bool dark) {
    if (auto written = put_setting(store_, kAppearanceKey, appearance_word(dark)); !written) {
        if (hooks_.set_status)
            hooks_.set_status(translate_with("settings.could_not_save_the_theme", {{"error", written.error().one_line()}}));
        notify();
        return;
    }
    dark_ = dark;
    refill_pickers();
    if (hooks_.apply_theme) hooks_.apply_theme(dark_);
    if (hooks_.set_status) hooks_.set_status(std::nullopt);
    notify();
}

Status SettingsPage::save_theme_colors(bool reset) {
    const ThemeColors colors = reset ? ThemeColors{} : theme_overrides(dark_, pickers_);
    Preferences next = preferences();
    (dark_ ? next.black : next.white) = colors;
    DOVU_TRY(store_preferences(std::move(next)));
    refill_pickers();
    notify();
    return {};
}

Status SettingsPage::save_color_shortcuts(std::string_view text, std::string_view background) {
    std::string foreground_shortcut = normalize_shortcut(text);
    std::string background_shortcut = normalize_shortcut(background);
    DOVU_TRY(check_color_shortcuts(foreground_shortcut, background_shortcut));
    Preferences next = preferences();
    next.foreground_shortcut = std::move(foreground_shortcut);
    next.background_shortcut = std::move(background_shortcut);
    return store_preferences(std::move(next));
}

Status SettingsPage::store_preferences(Preferences preferences) {
    DOVU_TRY(save_preferences(preferences, store_));
    set_app_preferences(std::move(preferences));
    if (hooks_.apply_theme) hooks_.apply_theme(dark_);
    if (hooks_.set_status) hooks_.set_status(std::nullopt);
    notify();
    return {};
}

Status SettingsPage::set_line_numbers(bool on) {
    Preferences next = preferences();
    next.line_numbers = on;
    return store_preferences(std::move(next));
}

// ---- The Obsidian import ----------------------------------------------------------

bool SettingsPage::begin_import() {
    if (import_.state == ObsidianImport::State::Importing) return false;
    import_ = ObsidianImport{ObsidianImport::State::Importing, 0, 0, {}};
    progress_.reset();
    notify();
    return true;
}

void SettingsPage::picker_failed(const Error& error) {
    import_ = ObsidianImport{ObsidianImport::State::Failed, 0, 0, error.one_line()};
    notify();
}

void SettingsPage::folder_chosen(std::optional<std::filesystem::path> folder) {
    if (!folder || folder->empty()) {
        import_ = ObsidianImport{};
        notify();
        return;
    }
    auto progress = std::make_shared<std::atomic<std::size_t>>(0);
    progress_ = progress;
    jobs_.run<Result<std::vector<ImportedNote>>>(
        import_slot_,
        [folder = std::move(*folder), progress] { return scan_obsidian_vault(folder, progress.get()); },
        [this](Result<std::vector<ImportedNote>> scanned) { finish_import(std::move(scanned)); });
    notify();
}

void SettingsPage::finish_import(Result<std::vector<ImportedNote>> scanned) {
    progress_.reset();
    if (!scanned) {
        import_ = ObsidianImport{ObsidianImport::State::Failed, 0, 0, scanned.error().one_line()};
        notify();
        return;
    }
    const std::size_t found = scanned->size();
    auto created = import_notes(store_, std::move(*scanned));
    // The scanned files and their documents are gone now (the store holds
    // the notes made of them): what they took goes back to the system
    // instead of staying with the program for the rest of its run.
    scanned = std::vector<ImportedNote>{};
    platform::return_free_memory();
    if (!created) {
        import_ = ObsidianImport{ObsidianImport::State::Failed, 0, 0, created.error().one_line()};
        notify();
        return;
    }
    import_ = ObsidianImport{ObsidianImport::State::Done, created->size(), found - created->size(), {}};
    if (hooks_.notes_imported && !created->empty()) hooks_.notes_imported(*created);
    notify();
}

}  // namespace dovu::ui
