/*
 * Checks the database file behind collaboration: the exact tables, columns and indexes of a new
 * file, the upgrade of an older one, and the cases where opening must fail or keep the file
 * private. The tests open the file through the sharing functions, then compare its catalogue, rows
 * or file mode with what is expected; some first plant a file or link in its place. Expected lists
 * are exact in content and order, so a change to the schema has to be made here as well. Each test
 * has a temporary folder of its own and shares no state with the others.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sharing/collaboration_support.hpp"
#include "store/sqlite.hpp"

namespace dovu {
namespace {

using test::TempDir;

// Runs the query and turns each row into one string, its columns joined by '|', so a whole result
// can be compared with a list. A column with no value reads "NULL", the same as a column holding
// that text. Blobs are read as text too and would end at their first zero byte, so queries wrap
// them in hex().
std::vector<std::string> strings_of(const sqlite::Connection& db, const std::string& sql) {
    auto stmt = db.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    std::vector<std::string> out;
    while (*stmt->step()) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(stmt->handle()); ++c) {
            if (c) row += '|';
            // SQLite gives a null pointer for an SQL NULL, which must not be appended to a string.
            const unsigned char* text = sqlite3_column_text(stmt->handle(), c);
            row += text ? reinterpret_cast<const char*>(text) : "NULL";
        }
        out.push_back(row);
    }
    return out;
}

// Opens the database without the sharing code, creating it if absent, so a test can plant a file
// of its own or read what is really stored. The file name has to stay the one the store uses, or
// the tests would look at an unrelated file.
sqlite::Connection raw(const std::filesystem::path& dir) {
    return std::move(*sqlite::Connection::open((dir / "collaboration.sqlite3").string(),
                                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
}

// name|type|notnull|default|pk of every column, in order.
std::vector<std::string> columns(const sqlite::Connection& db, const std::string& table) {
    // The quotes are needed because notnull is a keyword in SQLite. The last column is the place
    // in the primary key, counted from 1, with 0 for columns outside it: "id|BLOB|1|NULL|2" is a
    // required blob, without default, second in the key.
    return strings_of(db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + table + "')");
}

TEST(CollaborationSchema, NewFileHasTheExactSchema) {
    TempDir dir;
    // The data folder does not exist yet, so opening has to create it along with the file.
    auto store = sharing::open_collaboration_store(dir.path() / "data", "local", "Me");
    ASSERT_TRUE(store.has_value()) << store.error().one_line();
    const sqlite::Connection& db = store->connection();
    // Ordering by rowid lists the tables as they were created, so this fixes the order of creation
    // too.
    EXPECT_EQ(strings_of(db, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY rowid"),
              (std::vector<std::string>{"members", "devices", "comments", "comment_anchors", "comment_lines",
                                        "notifications", "activities"}));
    // The key is the pair of space and id, so the same member id can occur in several spaces of
    // one file.
    EXPECT_EQ(columns(db, "members"),
              (std::vector<std::string>{"space|TEXT|1|NULL|1", "id|BLOB|1|NULL|2", "display_name|TEXT|1|NULL|0",
                                        "handle|TEXT|1|NULL|0", "status|TEXT|1|NULL|0", "permissions|INTEGER|1|NULL|0"}));
    EXPECT_EQ(columns(db, "devices"),
              (std::vector<std::string>{"space|TEXT|1|NULL|1", "fingerprint|TEXT|1|NULL|2", "member_id|BLOB|1|NULL|0",
                                        "last_seen|INTEGER|1|NULL|0"}));
    EXPECT_EQ(columns(db, "comments"),
              (std::vector<std::string>{"id|BLOB|1|NULL|1", "space|TEXT|1|NULL|0", "note_id|BLOB|1|NULL|0",
                                        "block_index|INTEGER|0|NULL|0", "parent_id|BLOB|0|NULL|0",
                                        "author_id|BLOB|1|NULL|0", "body|TEXT|1|NULL|0", "resolved|INTEGER|1|0|0"}));
    EXPECT_EQ(columns(db, "comment_anchors"),
              (std::vector<std::string>{"comment_id|BLOB|1|NULL|1", "fingerprint|TEXT|1|NULL|0"}));
    EXPECT_EQ(columns(db, "comment_lines"),
              (std::vector<std::string>{"comment_id|BLOB|1|NULL|1", "line_index|INTEGER|1|NULL|0",
                                        "fingerprint|TEXT|1|NULL|0"}));
    EXPECT_EQ(columns(db, "notifications"),
              (std::vector<std::string>{"id|BLOB|1|NULL|1", "space|TEXT|1|NULL|0", "member_id|BLOB|1|NULL|0",
                                        "comment_id|BLOB|1|NULL|0", "read|INTEGER|1|0|0", "created_at|INTEGER|0|NULL|0"}));
    EXPECT_EQ(columns(db, "activities"),
              (std::vector<std::string>{"id|BLOB|1|NULL|1", "space|TEXT|1|NULL|0", "member_id|BLOB|1|NULL|0",
                                        "kind|TEXT|1|NULL|0", "subject|BLOB|1|NULL|0", "author|TEXT|1|NULL|0",
                                        "excerpt|TEXT|1|NULL|0", "read|INTEGER|1|0|0", "created_at|INTEGER|0|NULL|0",
                                        "message|TEXT|0|NULL|0"}));
    // The named indexes (name|unique|origin|partial); the others come from keys.
    EXPECT_EQ(strings_of(db, "SELECT name, \"unique\", partial FROM pragma_index_list('devices') WHERE origin = 'c'"),
              (std::vector<std::string>{"devices_member|0|0"}));
    // Origin 'c' selects indexes made by CREATE INDEX; those made for a UNIQUE constraint have
    // 'u', and those for a primary key 'pk'.
    EXPECT_EQ(strings_of(db, "SELECT name, \"unique\", partial FROM pragma_index_list('comments') WHERE origin = 'c'"),
              (std::vector<std::string>{"comments_note|0|0"}));
    EXPECT_EQ(strings_of(db, "SELECT name, \"unique\", partial FROM pragma_index_list('notifications') WHERE origin = 'c'"),
              (std::vector<std::string>{"notifications_member|0|0"}));
    EXPECT_EQ(strings_of(db, "SELECT origin, \"unique\" FROM pragma_index_list('notifications') WHERE origin = 'u'"),
              (std::vector<std::string>{"u|1"}));
    // The flags are unique, then partial: activities_unread is both, so it forbids duplicates only
    // among the rows its WHERE condition admits.
    EXPECT_EQ(strings_of(db, "SELECT name, \"unique\", partial FROM pragma_index_list('activities') WHERE origin = 'c' "
                             "ORDER BY name"),
              (std::vector<std::string>{"activities_recipient|0|0", "activities_unread|1|1"}));
    EXPECT_EQ(strings_of(db, "SELECT name FROM pragma_index_info('activities_unread')"),
              (std::vector<std::string>{"space", "member_id", "kind", "subject"}));
    // SQLite numbers its automatic indexes in the order of the constraints. The primary key takes
    // number 1 and UNIQUE (space, handle) number 2, so swapping them in the table definition would
    // break this lookup.
    EXPECT_EQ(strings_of(db, "SELECT name FROM pragma_index_info('sqlite_autoindex_members_2')"),
              (std::vector<std::string>{"space", "handle"}));
    // Exactly one member: the host.
    EXPECT_EQ(strings_of(db, "SELECT space, hex(id), display_name, handle, status, permissions FROM members"),
              (std::vector<std::string>{"local|00000000000000000000000000000000|Me|host|approved|15"}));
    // Foreign keys are a setting of the connection, not of the file, so this has to be asked
    // through the store's own connection.
    EXPECT_EQ(strings_of(db, "PRAGMA foreign_keys"), (std::vector<std::string>{"1"}));
    // The version number stays at SQLite's default, so it cannot tell an older file from a new
    // one.
    EXPECT_EQ(strings_of(db, "PRAGMA user_version"), (std::vector<std::string>{"0"}));
}

TEST(CollaborationSchema, OlderFileGainsItsMissingColumnsInOrderOnce) {
    TempDir dir;
    {
        // The block closes this connection before the store opens the same file.
        sqlite::Connection db = raw(dir.path());
        // This form has no created_at in notifications or activities, no message in activities,
        // and no devices, comment_anchors or comment_lines table. The two rows show what happens
        // to data already there.
        ASSERT_TRUE(db.execute(R"sql(
            CREATE TABLE members (space TEXT NOT NULL, id BLOB NOT NULL, display_name TEXT NOT NULL,
                handle TEXT NOT NULL, status TEXT NOT NULL CHECK (status IN ('pending', 'approved', 'banned')),
                permissions INTEGER NOT NULL, PRIMARY KEY (space, id), UNIQUE (space, handle));
            CREATE TABLE comments (id BLOB NOT NULL PRIMARY KEY, space TEXT NOT NULL, note_id BLOB NOT NULL,
                block_index INTEGER, parent_id BLOB REFERENCES comments (id) ON DELETE CASCADE,
                author_id BLOB NOT NULL, body TEXT NOT NULL, resolved INTEGER NOT NULL DEFAULT 0,
                FOREIGN KEY (space, author_id) REFERENCES members (space, id));
            CREATE TABLE notifications (id BLOB NOT NULL PRIMARY KEY, space TEXT NOT NULL, member_id BLOB NOT NULL,
                comment_id BLOB NOT NULL REFERENCES comments (id) ON DELETE CASCADE, read INTEGER NOT NULL DEFAULT 0,
                UNIQUE (comment_id, member_id), FOREIGN KEY (space, member_id) REFERENCES members (space, id));
            CREATE TABLE activities (id BLOB NOT NULL PRIMARY KEY, space TEXT NOT NULL, member_id BLOB NOT NULL,
                kind TEXT NOT NULL, subject BLOB NOT NULL, author TEXT NOT NULL, excerpt TEXT NOT NULL,
                read INTEGER NOT NULL DEFAULT 0,
                FOREIGN KEY (space, member_id) REFERENCES members (space, id) ON DELETE CASCADE);
            INSERT INTO members VALUES ('s', zeroblob(16), 'Old host', 'host', 'approved', 15);
            INSERT INTO activities VALUES (x'01010101010101010101010101010101', 's', zeroblob(16), 'shared',
                x'02020202020202020202020202020202', 'Kim', 'Edited “a”', 0);
        )sql").has_value());
    }
    auto store = sharing::open_collaboration_store(dir.path(), "s", "New host");
    ASSERT_TRUE(store.has_value()) << store.error().one_line();
    const sqlite::Connection& db = store->connection();
    auto names = [&](const std::string& table) {
        return strings_of(db, "SELECT name FROM pragma_table_info('" + table + "')");
    };
    // SQLite adds a column after the existing ones, so an upgraded table matches a new one only if
    // new columns also come last in the full definition, in the same order.
    EXPECT_EQ(names("notifications"),
              (std::vector<std::string>{"id", "space", "member_id", "comment_id", "read", "created_at"}));
    EXPECT_EQ(names("activities"), (std::vector<std::string>{"id", "space", "member_id", "kind", "subject", "author",
                                                             "excerpt", "read", "created_at", "message"}));
    // A row from before the upgrade has no time or message, so readers of these columns must
    // accept NULL.
    EXPECT_EQ(strings_of(db, "SELECT author, created_at, message FROM activities"),
              (std::vector<std::string>{"Kim|NULL|NULL"}));
    // The host row already exists, so the name passed to this opening does not replace it.
    EXPECT_EQ(strings_of(db, "SELECT display_name FROM members"), (std::vector<std::string>{"Old host"}));

    // The SQL text is part of the snapshot, so a column added twice or a table made anew at the
    // second opening would show up as a difference.
    const auto schema = strings_of(db, "SELECT type, name, sql FROM sqlite_schema ORDER BY rowid");
    // Assigning an error destroys the store held in the result, so the next opening starts afresh.
    // The reference db must not be used after this.
    store = fail("closed");
    auto again = sharing::open_collaboration_store(dir.path(), "s", "Another name");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(strings_of(again->connection(), "SELECT type, name, sql FROM sqlite_schema ORDER BY rowid"), schema);
    EXPECT_EQ(strings_of(again->connection(), "SELECT display_name FROM members"),
              (std::vector<std::string>{"Old host"}));
}

TEST(CollaborationSchema, SpacesShareTheFileWithAHostEach) {
    TempDir dir;
    auto first = sharing::open_host_collaboration(dir.path(), "/home/a/notes", "Notes");
    auto second = sharing::open_host_collaboration(dir.path(), "/home/a/other", "Other");
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(first->space().size(), 64u);
    // The space is derived from the folder's path alone, so sharing the same folder again finds
    // the same members and comments.
    EXPECT_EQ(first->space(), *sharing::hosted_space("/home/a/notes"));
    EXPECT_NE(first->space(), second->space());
    // Both rows have the handle "host", which the unique key allows because it includes the space.
    // The first connection also sees the row written through the second, as both use one file.
    EXPECT_EQ(strings_of(first->connection(), "SELECT display_name, handle FROM members ORDER BY rowid"),
              (std::vector<std::string>{"Notes|host", "Other|host"}));
}

TEST(CollaborationSchema, FailedOpeningLeavesTheFileAsItWas) {
    TempDir dir;
    {
        sqlite::Connection db = raw(dir.path());
        // A table of that name that the schema's index cannot be made on.
        ASSERT_TRUE(db.execute("CREATE TABLE devices (x INTEGER)").has_value());
    }
    auto store = sharing::open_collaboration_store(dir.path(), "s", "Host");
    ASSERT_FALSE(store.has_value());
    sqlite::Connection db = raw(dir.path());
    // The members table comes before devices in the schema, so its absence here shows that the
    // steps done before the failure were undone as well.
    EXPECT_EQ(strings_of(db, "SELECT name FROM sqlite_schema"), (std::vector<std::string>{"devices"}));
}

// Members, device fingerprints and every comment: the file is private from
// its creation, whatever the umask.
TEST(CollaborationSchema, NewFileIsPrivate) {
    TempDir dir;
    // A mask of 022 alone would leave the file readable by others, so 0600 can only come from the
    // opening code. The mask belongs to the whole process and is put back before the first
    // assertion, which could leave the test early.
    const mode_t old_mask = ::umask(022);
    auto store = sharing::open_collaboration_store(dir.path(), "local", "Me");
    ::umask(old_mask);
    ASSERT_TRUE(store.has_value()) << store.error().one_line();
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "collaboration.sqlite3").c_str(), &st), 0);
    // The mask drops the file type from st_mode and keeps the permissions with the setuid, setgid
    // and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Its commits are not synced (a write-ahead log): recording activity at
// every save of a shared note never waits for the disk. The log's files are
// as private as the database.
TEST(CollaborationSchema, CommitsGoToAPrivateLogWithoutASync) {
    TempDir dir;
    // With an empty mask nothing is taken away from the requested modes, so too wide a mode on one
    // of the three files becomes visible.
    const mode_t old_mask = ::umask(0);
    auto store = sharing::open_collaboration_store(dir.path(), "local", "Me");
    ::umask(old_mask);
    ASSERT_TRUE(store.has_value()) << store.error().one_line();
    EXPECT_EQ(strings_of(store->connection(), "PRAGMA journal_mode"), (std::vector<std::string>{"wal"}));
    // The value 1 is NORMAL: with a write-ahead log, SQLite then syncs at checkpoints and not at
    // each commit.
    EXPECT_EQ(strings_of(store->connection(), "PRAGMA synchronous"), (std::vector<std::string>{"1"}));
    // SQLite removes the -wal and -shm files when the last connection closes, so the store must
    // stay open during this loop.
    for (const char* name : {"collaboration.sqlite3", "collaboration.sqlite3-wal", "collaboration.sqlite3-shm"}) {
        SCOPED_TRACE(name);
        struct stat st {};
        ASSERT_EQ(::stat((dir.path() / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

// Nothing is read or written through a link in the file's place: neither a
// dangling one (whose target would be created) nor one to a database.
TEST(CollaborationSchema, FileThatIsALinkIsRefused) {
    TempDir dir;
    const auto missing = dir.path() / "elsewhere";
    std::filesystem::create_symlink(missing, dir.path() / "collaboration.sqlite3");
    EXPECT_FALSE(sharing::open_collaboration_store(dir.path(), "local", "Me").has_value());
    EXPECT_FALSE(std::filesystem::exists(missing));

    TempDir other;
    ASSERT_TRUE(sharing::open_collaboration_store(other.path(), "local", "Me").has_value());
    // Removes the link itself; its target never existed.
    std::filesystem::remove(dir.path() / "collaboration.sqlite3");
    std::filesystem::create_symlink(other.path() / "collaboration.sqlite3", dir.path() / "collaboration.sqlite3");
    // A different space is asked for on purpose: had the link been followed, a second host row
    // would be in the other folder's database, and the next check would find it.
    EXPECT_FALSE(sharing::open_collaboration_store(dir.path(), "space-b", "Host").has_value());
    EXPECT_EQ(strings_of(raw(other.path()), "SELECT space FROM members"), (std::vector<std::string>{"local"}));
}

}  // namespace
}  // namespace dovu
