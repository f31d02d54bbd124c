// Opening the store where the user placed it (a link to the file moved
// elsewhere), and a store that fails its checks left byte for byte as it
// was.

#include <gtest/gtest.h>

#include <string>

#include "document/markdown.hpp"
#include "store/store.hpp"
#include "store/store_fixture.hpp"

namespace dovu {
namespace {

namespace fs = std::filesystem;
using testing::id_bytes;
using testing::RawDb;
using testing::TempDir;

// The user moved "dovu.sqlite3" elsewhere and left a link in its place: the
// store opens the file the link names, saves into it, and keeps its log
// beside it; the link stays a link.
TEST(StoreAtALink, OpensAndSavesTheFileTheLinkNames) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(data);
    fs::create_directories(elsewhere);
    testing::write_bytes(dir.path() / "a.md", "");
    {
        auto first = open_note_store(elsewhere);
        ASSERT_TRUE(first) << first.error().one_line();
        ASSERT_TRUE(create_note_for_path(*first, (dir.path() / "a.md").string()));
    }
    fs::create_symlink(elsewhere / "dovu.sqlite3", data / "dovu.sqlite3");

    auto store = open_note_store(data);
    ASSERT_TRUE(store) << store.error().one_line();
    ASSERT_EQ(store->notes().size(), 1u);
    const Uuid id = store->notes().front().id;
    ASSERT_TRUE(save_note_document(*store, id, markdown_to_document("through the link")));
    EXPECT_TRUE(check_store_in_place(*store));
    EXPECT_TRUE(fs::is_symlink(data / "dovu.sqlite3"));
    EXPECT_FALSE(fs::exists(data / "dovu.sqlite3-wal"));
    EXPECT_TRUE(fs::exists(elsewhere / "dovu.sqlite3-wal"));
    RawDb raw(elsewhere / "dovu.sqlite3");
    EXPECT_NE(raw.scalar("SELECT body FROM notes").find("through the link"), std::string::npos);
}

// A store that cannot be opened is not written to: its bytes after the
// failed opening are those before it (no switch of its journal mode, no
// change counter, no migration).
TEST(DamagedStore, StaysByteForByteAsItWas) {
    struct Case {
        const char* name;
        int version;
        // Damages the file (closed) after its notes were written.
        void (*damage)(const fs::path& file);
    };
    const Case cases[] = {
        {"a note body that is no document", 3,
         [](const fs::path& file) { RawDb(file).exec("UPDATE notes SET structured = 1, body = 'not json' WHERE rowid = 7"); }},
        {"a zeroed page", 3,
         [](const fs::path& file) {
             std::string bytes = testing::read_bytes(file);
             ASSERT_GT(bytes.size(), 8u * 4096);
             std::fill(bytes.end() - 4096, bytes.end(), '\0');
             testing::write_bytes(file, bytes);
         }},
        {"an older version with a note body that is no document", 2,
         [](const fs::path& file) { RawDb(file).exec("UPDATE notes SET structured = 1, body = 'not json' WHERE rowid = 7"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir.path() / "dovu.sqlite3";
        {
            RawDb db(file);
            db.exec(
                "CREATE TABLE notes (id BLOB PRIMARY KEY NOT NULL, alias TEXT, body TEXT NOT NULL DEFAULT '', "
                "favorite INTEGER NOT NULL DEFAULT 0 CHECK (favorite IN (0, 1)), structured INTEGER NOT NULL DEFAULT 0);"
                "CREATE TABLE note_paths (path TEXT NOT NULL UNIQUE, note_id BLOB NOT NULL REFERENCES notes (id) "
                "ON DELETE CASCADE);"
                "CREATE INDEX note_paths_note_id ON note_paths (note_id);"
                "CREATE TABLE settings (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);"
                "ALTER TABLE notes ADD COLUMN icon TEXT;");
            if (c.version == 3) {
                db.exec(
                    "ALTER TABLE note_paths ADD COLUMN identity TEXT; ALTER TABLE note_paths ADD COLUMN bookmark BLOB;"
                    "CREATE INDEX note_paths_identity ON note_paths (identity);");
            }
            db.exec("PRAGMA user_version = " + std::to_string(c.version));
            // Enough notes for the file to have many pages.
            for (std::uint8_t n = 1; n <= 15; ++n) db.insert_note(id_bytes(n), std::string(3000, static_cast<char>('a' + n % 26)));
        }
        c.damage(file);
        const std::string before = testing::read_bytes(file);
        auto store = open_note_store(dir.path());
        ASSERT_FALSE(store);
        EXPECT_TRUE(testing::read_bytes(file) == before) << "the file changed while it failed to open";
        // The header still names the rollback journal (bytes 18 and 19).
        EXPECT_EQ(static_cast<int>(testing::read_bytes(file)[18]), 1);
    }
}

}  // namespace
}  // namespace dovu
