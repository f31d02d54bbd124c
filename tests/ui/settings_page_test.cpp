/*
 * Checks the settings page's behaviour below the widgets: what a save, a language choice, a theme
 * change or an import writes to the store, puts in the process-wide preferences and reports back.
 * The page runs over a real store in a test folder, and its hooks are lambdas that note down what
 * they were called with. Failed writes are made with SQLite triggers set through a second
 * connection. An import takes two steps, begin_import and then folder_chosen, and its result is in
 * once the running jobs are finished.
 */
#include "ui/state/settings_page.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "i18n/i18n.hpp"
#include "store/preferences.hpp"
#include "theme/theme.hpp"
#include "ui/app_state.hpp"
#include "ui_fixture.hpp"
#include "support/settle_jobs.hpp"

namespace fs = std::filesystem;
using namespace dovu;
using namespace dovu::ui;
using State = ObsidianImport::State;

namespace {

// Works on the database through a connection of its own, beside the one the store holds. A failed
// ASSERT returns from this helper alone, so the calling test goes on.
void exec(const fs::path& database, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    // Waits up to 10 seconds for a lock held by another connection, where SQLite would otherwise
    // answer SQLITE_BUSY at once.
    sqlite3_busy_timeout(db, 10000);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

// Members are destroyed in reverse order: the page before the jobs and the store it was made with,
// and the store before the folder that holds its database. Keep that order when adding members.
struct Page : ::testing::Test {
    dovu::testing::DataFolder folder;
    Store store = folder.open_store();
    jobs::BackgroundJobs jobs{1};
    std::vector<std::string> events;
    // Starts with a text, so that an empty status later proves the page cleared it.
    std::optional<std::string> status = std::string("old text");
    std::vector<Uuid> imported_ids;
    std::unique_ptr<SettingsPage> page;
    // The hook reads this when it is called, so a test can change it after the page is made.
    Language system = Language::English;

    // Preferences and language are process-wide and outlast a test, so both are reset here and
    // again in TearDown.
    void SetUp() override {
        dovu::testing::qt_app();
        install_widget_locale_hook();
        set_app_preferences(default_preferences());
        set_ui_language(Language::English);
        make_page(false);
    }
    void TearDown() override {
        // Asked while the page and the store still exist, since the members are destroyed after
        // TearDown.
        EXPECT_TRUE(dovu::testing::jobs_idle(jobs));
        set_app_preferences(default_preferences());
        set_ui_language(Language::English);
    }
    void make_page(bool dark) {
        SettingsPage::Hooks hooks;
        hooks.apply_theme = [this](bool d) { events.push_back(d ? "theme dark" : "theme light"); };
        hooks.retranslate = [this] { events.push_back("retranslate"); };
        hooks.set_status = [this](std::optional<std::string> text) { status = std::move(text); };
        hooks.notes_imported = [this](const std::vector<Uuid>& ids) { imported_ids = ids; };
        hooks.system_language = [this] { return system; };
        page = std::make_unique<SettingsPage>(store, jobs, dark, std::move(hooks));
    }
    fs::path database() const { return folder.data() / "dovu.sqlite3"; }
    // Inserts and updates need a trigger each, as a setting may or may not have its row yet.
    // RAISE(ABORT) undoes the statement and returns an error, while reads still work. The triggers
    // belong to the database's schema, so the store's own connection meets them too.
    void block_settings_writes() {
        exec(database(),
             "CREATE TRIGGER no_insert BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'read-only'); END;"
             "CREATE TRIGGER no_update BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'read-only'); END;");
    }
    // Reads from the store, not from the global copy, so a test can tell a saved value from one
    // held in memory. A failed read is reported and yields empty preferences.
    Preferences stored() {
        auto loaded = load_preferences(store);
        EXPECT_TRUE(loaded);
        return loaded ? *loaded : Preferences{};
    }
    void run_import(const fs::path& vault) {
        ASSERT_TRUE(page->begin_import());
        page->folder_chosen(vault);
        // The result must not be in yet: it arrives when the jobs are finished below, so the state
        // in between can be seen here.
        EXPECT_EQ(page->import_status().state, State::Importing);
        EXPECT_TRUE(dovu::testing::finish_running_jobs(jobs));
    }
};

// The view's tests find the section buttons by these same keys, so a changed key breaks them as
// well.
TEST(SettingsSections, KeysInOrder) {
    std::vector<std::string_view> keys;
    for (auto s : kSettingsSections) keys.push_back(settings_section_key(s));
    EXPECT_EQ(keys, (std::vector<std::string_view>{"settings.language", "settings.theme", "settings.editor_shortcuts",
                                                   "settings.import_notes", "plugins.title"}));
}

TEST(ColorShortcuts, CheckedTrimmedAndLowerCased) {
    set_ui_language(Language::English);
    struct Case {
        const char* text;
        const char* background;
        std::optional<std::string_view> error_key;  // none: accepted
    };
    // Shortcuts are compared by their keys, not their spelling: alt-ctrl-f equals ctrl-alt-f, and
    // ctrl-alt-f equals secondary-alt-f. An empty shortcut is accepted, and two empty ones do not
    // clash.
    const Case cases[] = {
        {"  Secondary-Alt-F  ", "secondary-alt-b", std::nullopt},
        {"", "", std::nullopt},
        {"secondary-alt-f", "", std::nullopt},
        {"secondary-alt-f", "Secondary-ALT-F", "settings.choose_different_shortcuts_for_text_and_background_colors"},
        {"ctrl-alt-f", "secondary-alt-f", "settings.choose_different_shortcuts_for_text_and_background_colors"},
        {"alt-ctrl-f", "ctrl-alt-f", "settings.choose_different_shortcuts_for_text_and_background_colors"},
        {"f", "secondary-alt-b", "theme.enter_a_shortcut_in_a_format_like_secondary"},
        {"secondary-alt-f", "alt-alt-b", "theme.choose_two_distinct_modifier_keys_for_the_shortcut"},
        // The text shortcut's fault is reported first.
        {"alt-alt-f", "nonsense", "theme.choose_two_distinct_modifier_keys_for_the_shortcut"},
    };
    for (const auto& c : cases) {
        const auto checked =
            check_color_shortcuts(normalize_shortcut(c.text), normalize_shortcut(c.background));
        if (c.error_key) {
            // Stops the test on an unexpected success, because error() below needs a failed
            // result.
            ASSERT_FALSE(checked) << c.text << " / " << c.background;
            EXPECT_EQ(checked.error().message(), translate(*c.error_key)) << c.text << " / " << c.background;
        } else {
            // The text after << is evaluated only when the check fails, so error() is not asked of
            // a success.
            EXPECT_TRUE(checked) << c.text << " / " << c.background << ": " << checked.error().one_line();
        }
    }
    EXPECT_EQ(normalize_shortcut(" \tSecondary-Alt-F \n"), "secondary-alt-f");
}

TEST_F(Page, SavedShortcutsAreTrimmedAndLowerCased) {
    ASSERT_TRUE(page->save_color_shortcuts("  Secondary-Alt-F ", ""));
    EXPECT_EQ(stored().foreground_shortcut, "secondary-alt-f");
    EXPECT_EQ(stored().background_shortcut, "");
    EXPECT_EQ(SettingsPage::preferences().foreground_shortcut, "secondary-alt-f");
    // The status held a text before the save; a save that succeeds clears it.
    EXPECT_FALSE(status);

    // The two differ in case alone, so they clash once both are lower-cased.
    const auto refused = page->save_color_shortcuts("secondary-alt-x", "SECONDARY-alt-x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(stored().foreground_shortcut, "secondary-alt-f");  // nothing saved
}

TEST(ThemeOverrides, AColourEqualToTheDefaultIsNotStored) {
    const ThemePalette light = builtin_theme_palette(false);
    const ThemePalette dark = builtin_theme_palette(true);
    struct Case {
        bool dark;
        std::array<std::optional<std::uint32_t>, 4> pickers;
        ThemeColors expected;
    };
    // The four slots are background, foreground, primary and sidebar. In the third case 0x123456
    // and 0xABCDEF differ from the light palette and are kept, the foreground equals it and is
    // dropped, and the unset primary stays unset.
    const Case cases[] = {
        {false, {light.background, light.foreground, light.primary, light.sidebar}, {}},
        {true, {dark.background, dark.foreground, dark.primary, dark.sidebar}, {}},
        {false, {0x123456u, light.foreground, std::nullopt, 0xABCDEFu}, {0x123456u, std::nullopt, std::nullopt, 0xABCDEFu}},
        // The light default is no default in the dark mode.
        {true, {light.background, std::nullopt, std::nullopt, std::nullopt}, {light.background, {}, {}, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(theme_overrides(c.dark, c.pickers), c.expected);
}

TEST_F(Page, ThemeSaveAndResetTouchOnlyTheCurrentMode) {
    page->set_picker(ThemeColorSlot::Background, 0x112233u);
    // A picker set to the built-in colour leaves no override: the saved palette below holds the
    // background alone.
    page->set_picker(ThemeColorSlot::Primary, builtin_theme_palette(false).primary);
    ASSERT_TRUE(page->save_theme_colors(false));
    EXPECT_EQ(stored().white, (ThemeColors{0x112233u, {}, {}, {}}));
    EXPECT_EQ(page->pickers()[0], 0x112233u);
    EXPECT_EQ(events.back(), "theme light");

    // The pickers are refilled for the mode switched to. The dark mode has no override yet, so its
    // built-in background shows, not 0x112233.
    page->set_appearance(true);
    EXPECT_TRUE(page->dark());
    EXPECT_EQ(page->pickers()[0], builtin_theme_palette(true).background);
    page->set_picker(ThemeColorSlot::Sidebar, 0x010203u);
    // The flag chooses between saving the pickers (false) and resetting the mode (true). The
    // sidebar colour saved here is gone after the reset, and the light override stays.
    ASSERT_TRUE(page->save_theme_colors(false));
    ASSERT_TRUE(page->save_theme_colors(true));
    EXPECT_EQ(stored().black, ThemeColors{});
    EXPECT_EQ(stored().white, (ThemeColors{0x112233u, {}, {}, {}}));

    // Back in the light mode its override shows again.
    page->set_appearance(false);
    EXPECT_EQ(page->pickers()[0], 0x112233u);
    auto appearance = get_setting(store, "appearance");
    // The outer test says that the read succeeded, the inner one that the setting exists.
    ASSERT_TRUE(appearance && *appearance);
    EXPECT_EQ(**appearance, "white");
}

TEST_F(Page, AFailedAppearanceWriteChangesNothing) {
    block_settings_writes();
    // Drops what was recorded so far, so that the list speaks for the refused change alone.
    events.clear();
    page->set_appearance(true);
    EXPECT_FALSE(page->dark());
    EXPECT_TRUE(events.empty());
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->starts_with("Could not save the theme. ")) << *status;

    // A failed preferences save leaves the global ones as they were.
    page->set_picker(ThemeColorSlot::Background, 0x445566u);
    EXPECT_FALSE(page->save_theme_colors(false));
    // SetUp put the defaults in place, so equality shows that the picked colour did not reach the
    // global preferences.
    EXPECT_EQ(SettingsPage::preferences(), default_preferences());
    EXPECT_FALSE(page->set_language(Language::Korean));
    EXPECT_FALSE(ui_language_is_korean());
}

TEST_F(Page, ChoosingALanguage) {
    ASSERT_TRUE(page->set_language(Language::Korean));
    EXPECT_TRUE(ui_language_is_korean());
    EXPECT_EQ(stored().language, Language::Korean);
    EXPECT_EQ(events, std::vector<std::string>{"retranslate"});
    EXPECT_FALSE(status);
    EXPECT_EQ(widget_locale(), "ko");

    // The stored language again: no write, no retranslation, the status stays.
    block_settings_writes();
    status = "standing";
    // With the triggers in place a write would fail, so success here proves that none was tried.
    ASSERT_TRUE(page->set_language(Language::Korean));
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(status, "standing");
    exec(database(), "DROP TRIGGER no_insert; DROP TRIGGER no_update;");

    // System while Korean is stored: nothing stored, the system's language.
    system = Language::English;
    // No language means following the system, which the hook reports as English.
    ASSERT_TRUE(page->set_language(std::nullopt));
    EXPECT_FALSE(stored().language);
    EXPECT_FALSE(ui_language_is_korean());
}

TEST_F(Page, ImportFromStartToDone) {
    const fs::path vault = folder.dir.path() / "vault";
    fs::create_directories(vault / "sub");
    std::ofstream(vault / "a.md") << "# A";
    std::ofstream(vault / "sub" / "b.MD") << "b";
    std::ofstream(vault / "c.txt") << "c";

    ASSERT_TRUE(page->begin_import());
    EXPECT_FALSE(page->begin_import());  // a second click while the picker is open
    EXPECT_EQ(obsidian_import_text(page->import_status(), 0), "Importing Obsidian notes…");
    page->folder_chosen(std::nullopt);  // cancelled
    EXPECT_EQ(page->import_status().state, State::Idle);
    EXPECT_FALSE(obsidian_import_text(page->import_status(), 0));

    run_import(vault);
    EXPECT_EQ(page->import_status(), (ObsidianImport{State::Done, 2, 0, {}}));
    EXPECT_EQ(imported_ids.size(), 2u);
    EXPECT_EQ(store.notes().size(), 2u);
    EXPECT_EQ(*obsidian_import_text(page->import_status(), 0), "Imported 2 notes. Skipped 0 already linked notes.");

    imported_ids.clear();
    run_import(vault);
    // Both files are linked by now, so the second run imports 0 and skips 2, and the store still
    // holds two notes.
    EXPECT_EQ(page->import_status(), (ObsidianImport{State::Done, 0, 2, {}}));
    EXPECT_TRUE(imported_ids.empty());
    EXPECT_EQ(store.notes().size(), 2u);
    EXPECT_EQ(*obsidian_import_text(page->import_status(), 0), "Imported 0 notes. Skipped 2 already linked notes.");

    const fs::path empty = folder.dir.path() / "empty";
    // A note below .obsidian is not counted, so this vault is treated as having none.
    fs::create_directories(empty / ".obsidian");
    std::ofstream(empty / ".obsidian" / "x.md") << "x";
    run_import(empty);
    EXPECT_EQ(*obsidian_import_text(page->import_status(), 0), "This folder contains no Markdown notes.");
}

// A name whose bytes are not UTF-8 (0xE9 is "é" in Latin-1) cannot be a
// note's path: the file is passed over and counted, the rest imported.
TEST_F(Page, AVaultWithNamesThatAreNotUtf8ImportsTheRestAndCountsThem) {
    const fs::path vault = folder.dir.path() / "vault";
    // The escape \xE9 ends at the j, which is no hex digit; a letter from a to f there would be
    // read as part of it.
    fs::create_directories(vault / "d\xE9j\xE0");
    std::ofstream(vault / "good.md") << "# Good";
    std::ofstream(vault / "caf\xE9.md") << "latin-1 name";
    std::ofstream(vault / "d\xE9j\xE0" / "inner.md") << "below a latin-1 folder";
    run_import(vault);
    ObsidianImport done{State::Done, 1, 0, {}};
    // One for the file with the bad name, and one for the folder, whose inner.md has a valid name
    // of its own but no valid path.
    done.bad_names = 2;
    EXPECT_EQ(page->import_status(), done) << page->import_status().text;
    ASSERT_EQ(store.notes().size(), 1u);
    ASSERT_EQ(store.notes()[0].paths.size(), 1u);
    // Notes are stored under the canonical path, which can differ from the one given if the test
    // folder is reached through a link.
    EXPECT_EQ(store.notes()[0].paths[0], fs::canonical(vault) / "good.md");
    EXPECT_EQ(*obsidian_import_text(page->import_status(), 0),
              "Imported 1 notes. Skipped 0 already linked notes. Skipped 2 files whose names are not valid UTF-8.");
}

TEST_F(Page, AFailedImportStoresNothingAndNamesTheFile) {
    const fs::path vault = folder.dir.path() / "vault";
    fs::create_directories(vault);
    std::ofstream(vault / "good.md") << "fine";
    // The bytes 0xFF and 0xFE never occur in UTF-8. Unlike a bad name, bad content fails the whole
    // import, so good.md is not stored either.
    std::ofstream(vault / "bad.md") << "\xFF\xFE text";
    run_import(vault);
    ASSERT_EQ(page->import_status().state, State::Failed);
    const std::string text = *obsidian_import_text(page->import_status(), 0);
    EXPECT_TRUE(text.starts_with("Could not import Obsidian notes. Could not read " +
                                 (fs::canonical(vault) / "bad.md").string() + ". "))
        << text;
    EXPECT_TRUE(store.notes().empty());
    EXPECT_TRUE(page->begin_import());  // a failed import can be started again
}

TEST(ImportStatusText, ShowsTheFilesReadWhileImporting) {
    set_ui_language(Language::English);
    const ObsidianImport importing{State::Importing, 0, 0, {}};
    EXPECT_EQ(*obsidian_import_text(importing, 0), "Importing Obsidian notes…");
    // The second argument is the number of files read so far; it is appended once it is above
    // zero.
    EXPECT_EQ(*obsidian_import_text(importing, 137), "Importing Obsidian notes… 137");
    EXPECT_EQ(*obsidian_import_text({State::Failed, 0, 0, "boom"}, 0), "Could not import Obsidian notes. boom");
}

}  // namespace
