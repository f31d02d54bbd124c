// The settings table and the preferences kept in it.

#include <gtest/gtest.h>

#include "store/preferences.hpp"
#include "store/store.hpp"
#include "store/store_fixture.hpp"

namespace dovu {
namespace {

using testing::RawDb;
using testing::TempDir;

// Covers the two layers of get_setting's result: the outer one says whether the read worked, the
// inner optional whether the key has a row. A key that was never stored is therefore a success
// holding nullopt, while a stored empty string is a success holding "".
TEST(Settings, PutAndGet) {
    TempDir dir;
    auto store = open_note_store(dir.path());
    ASSERT_TRUE(store);
    auto missing = get_setting(*store, "window-size");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, std::nullopt);

    ASSERT_TRUE(put_setting(*store, "appearance", "white"));
    ASSERT_TRUE(put_setting(*store, "appearance", "black"));
    ASSERT_TRUE(put_setting(*store, "empty", ""));
    // If the key were pasted into the SQL text, its quote would end the string literal and the
    // rest would run as a statement. The count on sqlite_master below shows that the notes table
    // is still there.
    ASSERT_TRUE(put_setting(*store, "quote'); DROP TABLE notes; --", "it's \"fine\""));
    EXPECT_EQ(get_setting(*store, "appearance").value(), std::optional<std::string>("black"));
    EXPECT_EQ(get_setting(*store, "empty").value(), std::optional<std::string>(""));
    EXPECT_EQ(get_setting(*store, "quote'); DROP TABLE notes; --").value(), std::optional<std::string>("it's \"fine\""));

    // A second connection to the same file, opened while the store is still open, sees what was
    // really written: two puts to one key leave one row.
    RawDb db(dir.path() / "dovu.sqlite3");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM settings WHERE key = 'appearance'"), "1");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'notes'"), "1");
    // Nothing is cached: a value changed in the database is read as it is now.
    db.exec("UPDATE settings SET value = 'white' WHERE key = 'appearance'");
    EXPECT_EQ(get_setting(*store, "appearance").value(), std::optional<std::string>("white"));
    // The byte 0xff never occurs in valid UTF-8, so the read must fail as a whole instead of
    // returning damaged text or nullopt.
    db.exec("UPDATE settings SET value = CAST(x'ff' AS TEXT) WHERE key = 'empty'");
    EXPECT_FALSE(get_setting(*store, "empty"));
}

TEST(Settings, PreferencesLoadAndSave) {
    TempDir dir;
    auto store = open_note_store(dir.path());
    ASSERT_TRUE(store);
    auto defaults = load_preferences(*store);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(*defaults, default_preferences());

    Preferences prefs = default_preferences();
    prefs.language = Language::Korean;
    // Black is the number 0, so this catches code that confuses a colour of zero with no colour
    // chosen.
    prefs.black.background = 0x000000;
    ASSERT_TRUE(save_preferences(prefs, *store));
    // Ties the key name and the stored bytes to write_preferences, so renaming the key would lose
    // preferences already saved.
    EXPECT_EQ(get_setting(*store, "editor-preferences").value(), std::optional<std::string>(write_preferences(prefs)));
    auto loaded = load_preferences(*store);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, prefs);

    // Unreadable text is an error and stays as it is.
    ASSERT_TRUE(put_setting(*store, "editor-preferences", "{\"line_numbers\":1}"));
    auto broken = load_preferences(*store);
    ASSERT_FALSE(broken);
    // The message names the setting first and then gives the parser's reason. Column 17 is the
    // digit 1, after the brace, the 14 characters of the quoted name and the colon.
    EXPECT_EQ(broken.error().one_line(),
              "Could not read the setting editor-preferences. invalid type: integer `1`, expected a boolean at line "
              "1 column 17");
    EXPECT_EQ(get_setting(*store, "editor-preferences").value(), std::optional<std::string>("{\"line_numbers\":1}"));
}

}  // namespace
}  // namespace dovu
