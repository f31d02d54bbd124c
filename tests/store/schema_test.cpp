// Opening the note store: creation, migrations from every older version,
// refusal of newer ones, and the failures that keep a store from opening.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

#include "document/document_json.hpp"
#include "document/markdown.hpp"
#include "i18n/i18n.hpp"
#include "store/store.hpp"
#include "store/store_fixture.hpp"

namespace dovu {
namespace {

using testing::hex_id;
using testing::id_bytes;
using testing::RawDb;
using testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;

std::string hex_of(const Uuid& id) {
    static const char* hex = "0123456789abcdef";
    std::string s = "x";
    for (auto b : id.bytes()) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

// The schema of a version 3 database, column by column.
void expect_current_schema(RawDb& db) {
    const char* columns = "SELECT name, type, \"notnull\", coalesce(dflt_value, 'NULL'), pk FROM pragma_table_info(";
    EXPECT_EQ(db.rows(std::string(columns) + "'notes') ORDER BY cid"),
              (Rows{{"id", "BLOB", "1", "NULL", "1"},
                    {"alias", "TEXT", "0", "NULL", "0"},
                    {"body", "TEXT", "1", "''", "0"},
                    {"favorite", "INTEGER", "1", "0", "0"},
                    {"structured", "INTEGER", "1", "0", "0"},
                    {"icon", "TEXT", "0", "NULL", "0"}}));
    EXPECT_EQ(db.rows(std::string(columns) + "'note_paths') ORDER BY cid"),
              (Rows{{"path", "TEXT", "1", "NULL", "0"},
                    {"note_id", "BLOB", "1", "NULL", "0"},
                    {"identity", "TEXT", "0", "NULL", "0"},
                    {"bookmark", "BLOB", "0", "NULL", "0"}}));
    EXPECT_EQ(db.rows(std::string(columns) + "'settings') ORDER BY cid"),
              (Rows{{"key", "TEXT", "1", "NULL", "1"}, {"value", "TEXT", "1", "NULL", "0"}}));
    EXPECT_EQ(db.rows("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
              (Rows{{"note_paths_identity", "note_paths"}, {"note_paths_note_id", "note_paths"}}));
    EXPECT_EQ(db.rows("SELECT name FROM pragma_index_info('note_paths_identity')"), (Rows{{"identity"}}));
    EXPECT_EQ(db.rows("SELECT name FROM pragma_index_info('note_paths_note_id')"), (Rows{{"note_id"}}));
    EXPECT_EQ(db.rows("SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list('note_paths')"),
              (Rows{{"notes", "note_id", "id", "CASCADE"}}));
    // The unique constraint on path and the favourite check survive the migrations.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pragma_index_list('note_paths') WHERE \"unique\" = 1 AND origin = 'u'"), "1");
    EXPECT_NE(db.scalar("SELECT sql FROM sqlite_master WHERE name = 'notes'").find("CHECK (favorite IN (0, 1))"),
              std::string::npos);
    EXPECT_EQ(db.scalar("PRAGMA user_version"), "3");
}

// Builds a database as an older program left it.
void make_old_database(const std::filesystem::path& file, int version) {
    RawDb db(file);
    db.exec(
        "CREATE TABLE notes (id BLOB PRIMARY KEY NOT NULL, alias TEXT, body TEXT NOT NULL DEFAULT '', "
        "favorite INTEGER NOT NULL DEFAULT 0 CHECK (favorite IN (0, 1)));"
        "CREATE TABLE note_paths (path TEXT NOT NULL UNIQUE, note_id BLOB NOT NULL REFERENCES notes (id) ON DELETE CASCADE);"
        "CREATE INDEX note_paths_note_id ON note_paths (note_id);"
        "CREATE TABLE settings (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);");
    if (version >= 1) db.exec("ALTER TABLE notes ADD COLUMN structured INTEGER NOT NULL DEFAULT 0;");
    if (version >= 2) db.exec("ALTER TABLE notes ADD COLUMN icon TEXT;");
    db.exec("PRAGMA user_version = " + std::to_string(version));
}

TEST(StoreOpen, NewDatabaseIsCreatedAtVersionThree) {
    TempDir dir;
    auto store = open_note_store(dir.path());
    ASSERT_TRUE(store) << store.error().one_line();
    EXPECT_TRUE(store->notes().empty());
    EXPECT_EQ(store->attachments_dir(), dir.path() / "attachments");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "attachments"));
    RawDb db(dir.path() / "dovu.sqlite3");
    expect_current_schema(db);
}


class StoreMigration : public ::testing::TestWithParam<int> {};

TEST_P(StoreMigration, OldVersionMigratesWithNotesIntact) {
    const int version = GetParam();
    TempDir dir;
    const auto file = dir.path() / "dovu.sqlite3";
    make_old_database(file, version);
    const std::string markdown = "# Plan\n- [ ] buy milk\nplain line";
    const Document structured_doc = markdown_to_document("## Structured\ntext");
    const std::string structured_json = document_to_json(structured_doc);
    {
        RawDb db(file);
        db.insert_note(id_bytes(1), markdown);
        db.exec("UPDATE notes SET alias = 'first', favorite = 1");
        db.insert_note(id_bytes(2), "");
        if (version >= 1) {
            db.insert_note(id_bytes(3), structured_json, ", structured", ", 1");
        }
        if (version >= 2) db.exec("UPDATE notes SET icon = '📝' WHERE alias = 'first'");
        db.insert_path("/tmp/b", id_bytes(1));
        db.insert_path("/tmp/a", id_bytes(1));
        db.insert_path("/tmp/c", id_bytes(2));
        db.exec("INSERT INTO settings VALUES ('appearance', 'black')");
    }

    auto store = open_note_store(dir.path());
    ASSERT_TRUE(store) << store.error().one_line();
    const auto& notes = store->notes();
    ASSERT_EQ(notes.size(), version >= 1 ? 3u : 2u);

    EXPECT_EQ(hex_of(notes[0].id), hex_id(1));
    EXPECT_EQ(notes[0].alias, std::optional<std::string>("first"));
    EXPECT_TRUE(notes[0].favorite);
    EXPECT_EQ(notes[0].icon, version >= 2 ? std::optional<std::string>("📝") : std::nullopt);
    EXPECT_EQ(notes[0].paths, (std::vector<LinkedPath>{"/tmp/b", "/tmp/a"}));
    EXPECT_EQ(notes[0].document, markdown_to_document(markdown));

    EXPECT_EQ(hex_of(notes[1].id), hex_id(2));
    EXPECT_FALSE(notes[1].favorite);
    EXPECT_EQ(notes[1].alias, std::nullopt);
    EXPECT_EQ(notes[1].document, markdown_to_document(""));
    EXPECT_EQ(notes[1].paths, (std::vector<LinkedPath>{"/tmp/c"}));
    if (version >= 1) {
        EXPECT_EQ(notes[2].document, structured_doc);
    }

    RawDb db(file);
    expect_current_schema(db);
    EXPECT_EQ(db.rows("SELECT identity, bookmark FROM note_paths"),
              (Rows{{"NULL", "NULL"}, {"NULL", "NULL"}, {"NULL", "NULL"}}));
    EXPECT_EQ(db.scalar("SELECT value FROM settings WHERE key = 'appearance'"), "black");
    EXPECT_EQ(db.scalar("SELECT structured FROM notes WHERE alias = 'first'"), "0");
}

INSTANTIATE_TEST_SUITE_P(Versions, StoreMigration, ::testing::Values(0, 1, 2));

TEST(StoreOpen, CurrentDatabaseIsLeftAsItIs) {
    TempDir dir;
    {
        auto store = open_note_store(dir.path());
        ASSERT_TRUE(store);
        auto created = create_note_for_path(*store, dir.path().string());
        ASSERT_TRUE(created) << created.error().one_line();
    }
    const std::string before = testing::read_bytes(dir.path() / "dovu.sqlite3");
    auto again = open_note_store(dir.path());
    ASSERT_TRUE(again) << again.error().one_line();
    EXPECT_EQ(again->notes().size(), 1u);
    EXPECT_EQ(testing::read_bytes(dir.path() / "dovu.sqlite3"), before);
}

// A version this program cannot read is refused before anything is written.
TEST(StoreOpen, UnknownVersionsAreRefusedAndLeftUntouched) {
    struct Case {
        const char* version;
        std::string message;  // empty: any error
    } cases[] = {
        {"4", "This database requires a newer version of dovu."},
        {"2147483647", "This database requires a newer version of dovu."},
        {"-1", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto file = dir.path() / "dovu.sqlite3";
        {
            RawDb db(file);
            db.exec(std::string("CREATE TABLE future (x); PRAGMA user_version = ") + c.version + ";");
        }
        const std::string before = testing::read_bytes(file);
        auto store = open_note_store(dir.path());
        ASSERT_FALSE(store) << c.version;
        if (!c.message.empty()) {
            EXPECT_EQ(store.error().one_line(), c.message);
            EXPECT_EQ(store.error().one_line(), translate("store.this_database_requires_a_newer_version_of_dovu"));
        }
        EXPECT_EQ(testing::read_bytes(file), before) << c.version;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "dovu.sqlite3-journal"));
        RawDb db(file);
        EXPECT_EQ(db.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'notes'"), "0");
    }
}

TEST(StoreOpen, DataFolderThatIsNotUtf8) {
    TempDir dir;
    const auto folder = dir.path() / "data\xff";
    std::filesystem::create_directories(folder);
    auto store = open_note_store(folder);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().one_line(), "Could not open the database. " + dir.path().string() +
                                            "/data\xef\xbf\xbd/dovu.sqlite3: path contains invalid UTF-8 characters");
    EXPECT_FALSE(std::filesystem::exists(folder / "dovu.sqlite3"));
}

TEST(StoreOpen, UnopenableDatabaseCarriesThePathContext) {
    TempDir dir;
    const auto missing = dir.path() / "no-such-folder";
    auto store = open_note_store(missing);
    ASSERT_FALSE(store);
    const std::string expected = "Could not open the database. " + (missing / "dovu.sqlite3").string();
    EXPECT_EQ(store.error().message(), expected);
    ASSERT_EQ(store.error().causes().size(), 1u);
    EXPECT_FALSE(store.error().causes()[0].empty());
}

TEST(StoreOpen, NewDatabaseIsPrivate) {
    TempDir dir;
    const mode_t old_mask = ::umask(022);
    auto store = open_note_store(dir.path());
    ::umask(old_mask);
    ASSERT_TRUE(store) << store.error().one_line();
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "dovu.sqlite3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A link at the database's place that leads nowhere is refused: nothing is
// made where it points.
TEST(StoreOpen, DatabaseThatIsALinkToNothingIsRefused) {
    TempDir dir;
    const auto target = dir.path() / "elsewhere";
    std::filesystem::create_symlink(target, dir.path() / "dovu.sqlite3");
    auto store = open_note_store(dir.path());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message(),
              translate_with("store.could_not_open_the_database", {{"0", (dir.path() / "dovu.sqlite3").string()}}));
    EXPECT_FALSE(std::filesystem::exists(target));
}

// Failures after the file was opened name the file too.
TEST(StoreOpen, FileThatIsNoDatabaseNamesItsPath) {
    TempDir dir;
    const auto file = dir.path() / "dovu.sqlite3";
    testing::write_bytes(file, std::string(4096, 'x'));
    auto store = open_note_store(dir.path());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().one_line(),
              translate_with("store.could_not_open_the_database", {{"0", file.string()}}) + ": file is not a database");
}

TEST(StoreOpen, FailedMigrationRollsBackEverything) {
    TempDir dir;
    const auto file = dir.path() / "dovu.sqlite3";
    make_old_database(file, 2);
    {
        // A column the version 3 batch wants to add is already there.
        RawDb db(file);
        db.exec("ALTER TABLE note_paths ADD COLUMN bookmark BLOB;");
    }
    auto store = open_note_store(dir.path());
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().one_line().find("bookmark"), std::string::npos) << store.error().one_line();
    RawDb db(file);
    EXPECT_EQ(db.scalar("PRAGMA user_version"), "2");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pragma_table_info('note_paths') WHERE name = 'identity'"), "0");
}

// Each row that cannot be read keeps the whole store from opening.
struct BadRow {
    const char* name;
    const char* fixup;  // SQL applied to a note inserted with id_bytes(1) and body "ok"
};

class StoreBadRow : public ::testing::TestWithParam<BadRow> {};

TEST_P(StoreBadRow, FailsOpening) {
    TempDir dir;
    ASSERT_TRUE(open_note_store(dir.path()));
    {
        RawDb db(dir.path() / "dovu.sqlite3");
        db.insert_note(id_bytes(1), "ok");
        db.exec(GetParam().fixup);
    }
    auto store = open_note_store(dir.path());
    ASSERT_FALSE(store) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StoreBadRow,
    ::testing::Values(BadRow{"structured body that is not JSON", "UPDATE notes SET structured = 1, body = 'not json'"},
                      BadRow{"structured body of another shape", "UPDATE notes SET structured = 1, body = '{\"blocks\":5}'"},
                      BadRow{"id of 15 bytes", "UPDATE notes SET id = x'000102030405060708090a0b0c0d0e'"},
                      BadRow{"id as text", "UPDATE notes SET id = 'abcdefghijklmnop'"},
                      BadRow{"favorite as text", "PRAGMA ignore_check_constraints = 1; UPDATE notes SET favorite = 'yes'"},
                      BadRow{"structured as text", "UPDATE notes SET structured = 'one'"},
                      BadRow{"body not UTF-8", "UPDATE notes SET body = CAST(x'ff41' AS TEXT)"},
                      BadRow{"alias not UTF-8", "UPDATE notes SET alias = CAST(x'c3' AS TEXT)"},
                      BadRow{"path not UTF-8",
                             "INSERT INTO note_paths (path, note_id) SELECT CAST(x'2f74ff' AS TEXT), id FROM notes"}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& c : n) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return n;
    });

// The id of the i-th of many fixture notes (i below 65,536).
std::vector<std::uint8_t> numbered_id(std::uint8_t seed, int i) {
    std::vector<std::uint8_t> id = id_bytes(seed);
    id[0] = static_cast<std::uint8_t>(i >> 8);
    id[1] = static_cast<std::uint8_t>(i);
    return id;
}

// `count` notes with the ids numbered_id(seed, i), each an empty structured
// document linked to "/notes/<i>".
void insert_empty_structured_notes(RawDb& db, std::uint8_t seed, int count) {
    db.exec("BEGIN");
    for (int i = 0; i < count; ++i) {
        const std::vector<std::uint8_t> id = numbered_id(seed, i);
        db.insert_note(id, "{\"blocks\":[]}", ", structured", ", 1");
        db.insert_path("/notes/" + std::to_string(i), id);
    }
    db.exec("COMMIT");
}

// Bodies are parsed on several threads; the failure reported is still that
// of the first unreadable row, whichever column of it fails.
TEST(StoreOpen, FirstUnreadableRowIsReportedAmongMany) {
    struct Case {
        const char* name;
        int bad_body_row;   // row with a body that is not JSON
        int bad_alias_row;  // row with an alias that is not UTF-8
        const char* expected;
    } cases[] = {
        {"body first", 300, 700, "name: body"},
        {"alias first", 700, 300, "name: alias"},
        {"same row: the body is read before the alias", 500, 500, "name: body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(open_note_store(dir.path()));
        {
            RawDb db(dir.path() / "dovu.sqlite3");
            insert_empty_structured_notes(db, 1, 1000);
            db.exec("UPDATE notes SET body = 'not json' WHERE rowid = " + std::to_string(c.bad_body_row));
            db.exec("UPDATE notes SET alias = CAST(x'c3' AS TEXT) WHERE rowid = " + std::to_string(c.bad_alias_row));
        }
        auto store = open_note_store(dir.path());
        ASSERT_FALSE(store);
        EXPECT_NE(store.error().one_line().find(c.expected), std::string::npos) << store.error().one_line();
    }
}

// Rows are read in rowid ranges that several threads read and build at
// once; among unreadable rows in different ranges (or in one row) the one
// reported is what reading row by row meets first: the lowest rowid, and
// within a row id, linked paths, body, structured, the parsed body, alias.
TEST(StoreOpen, FirstUnreadableRowAcrossRangesIsReported) {
    struct Fault {
        int row;
        const char* fixup;  // SQL with {row} for the rowid
    };
    const char* bad_json = "UPDATE notes SET body = '{\"blocks\":[' WHERE rowid = {row}";
    const char* bad_utf8_body = "UPDATE notes SET body = CAST(x'ff41' AS TEXT) WHERE rowid = {row}";
    const char* short_id = "UPDATE notes SET id = x'000102' WHERE rowid = {row}";
    const char* bad_alias = "UPDATE notes SET alias = CAST(x'c3' AS TEXT) WHERE rowid = {row}";
    const char* text_structured = "UPDATE notes SET structured = 'one' WHERE rowid = {row}";
    const char* bad_path =
        "INSERT INTO note_paths (path, note_id) SELECT CAST(x'2f74ff' AS TEXT), id FROM notes WHERE rowid = {row}";
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        const char* expected;
    } cases[] = {
        {"a body in an early range before a later id", {{2950, short_id}, {40, bad_json}}, "EOF while parsing"},
        {"an id before a later body", {{2950, bad_json}, {1200, short_id}}, "a note id must be 16 bytes"},
        {"a body before an alias in the last row", {{2999, bad_alias}, {2100, bad_json}}, "EOF while parsing"},
        {"a path before a later body", {{1700, bad_json}, {1500, bad_path}}, "name: path"},
        {"same row: a path before a body that is not text",
         {{600, "UPDATE notes SET body = x'00' WHERE rowid = {row}"}, {600, bad_path}},
         "name: path"},
        {"same row: a body that is not text before structured",
         {{600, text_structured}, {600, "UPDATE notes SET body = x'00' WHERE rowid = {row}"}},
         "name: body (expected Text)"},
        {"same row: a body that is not UTF-8 before structured", {{800, text_structured}, {800, bad_utf8_body}},
         "name: body: invalid utf-8 sequence"},
        {"same row: structured before the parsed body", {{800, text_structured}, {800, bad_json}}, "name: structured"},
        {"same row: the parsed body before the alias", {{800, bad_alias}, {800, bad_json}}, "EOF while parsing"},
        {"an alias before a later body", {{900, bad_alias}, {2000, bad_json}}, "name: alias"},
        {"the first row before the last", {{3000, bad_json}, {1, bad_alias}}, "name: alias"},
        {"the last row alone", {{3000, short_id}}, "a note id must be 16 bytes"},
        {"a body in an early range before a later path", {{2500, bad_path}, {10, bad_json}}, "EOF while parsing"},
        {"a path in the last row before nothing else", {{3000, bad_path}}, "name: path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(open_note_store(dir.path()));
        {
            RawDb db(dir.path() / "dovu.sqlite3");
            insert_empty_structured_notes(db, 3, 3000);
            for (const Fault& fault : c.faults) {
                std::string sql = fault.fixup;
                sql.replace(sql.find("{row}"), 5, std::to_string(fault.row));
                db.exec(sql);
            }
        }
        auto store = open_note_store(dir.path());
        ASSERT_FALSE(store);
        EXPECT_NE(store.error().one_line().find(c.expected), std::string::npos) << store.error().one_line();
    }
}

// The ranges are cut from the lowest to the highest rowid, so holes leave
// some of them empty and others full; the notes still come in rowid order
// with their own paths and texts, and the first unreadable row is still the
// one reported.
TEST(StoreOpen, SparseRowidsLoadInRowidOrder) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    auto dense = [](std::int64_t from, int count, std::int64_t step = 1) {
        std::vector<std::int64_t> rowids;
        for (int i = 0; i < count; ++i) rowids.push_back(from + i * step);
        return rowids;
    };
    auto joined = [](std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        std::vector<std::int64_t> rowids;
    } cases[] = {
        {"a few low rows and a block far above them", joined(dense(1, 5), dense(1'000'000'000'000, 3000))},
        {"both ends of the rowid range", joined(joined(dense(kMin, 3), dense(-1500, 3000)), dense(kMax - 2, 3))},
        {"every thousandth rowid", dense(7, 3000, 1000)},
        {"one row at the top", joined(dense(1, 2500), {kMax})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(open_note_store(dir.path()));
        RawDb db(dir.path() / "dovu.sqlite3");
        db.exec("BEGIN");
        // Inserted from the top down, so rowid order is not insertion order.
        for (std::size_t i = c.rowids.size(); i-- > 0;) {
            const std::vector<std::uint8_t> id = numbered_id(5, static_cast<int>(i));
            const std::string rowid = std::to_string(c.rowids[i]);
            db.insert_note(id, "note " + rowid, ", rowid, alias", ", " + rowid + ", 'alias " + rowid + "'");
            db.insert_path("/notes/" + rowid, id);
        }
        db.exec("COMMIT");
        auto store = open_note_store(dir.path());
        ASSERT_TRUE(store) << store.error().one_line();
        ASSERT_EQ(store->notes().size(), c.rowids.size());
        for (std::size_t i = 0; i < c.rowids.size(); ++i) {
            const Note& note = store->notes()[i];
            const std::string rowid = std::to_string(c.rowids[i]);
            ASSERT_EQ(note.id.bytes(), Uuid::from_span(numbered_id(5, static_cast<int>(i)))->bytes()) << rowid;
            EXPECT_EQ(note.paths, std::vector<LinkedPath>{"/notes/" + rowid});
            EXPECT_EQ(note.alias, "alias " + rowid);
            EXPECT_EQ(note.document, markdown_to_document("note " + rowid));
        }
        store = fail("closed");
        // The highest row's body and a middle row's alias unreadable.
        db.exec("UPDATE notes SET structured = 1, body = '[' WHERE rowid = " + std::to_string(c.rowids.back()));
        db.exec("UPDATE notes SET alias = CAST(x'c3' AS TEXT) WHERE rowid = " +
                std::to_string(c.rowids[c.rowids.size() / 2]));
        auto failed = open_note_store(dir.path());
        ASSERT_FALSE(failed);
        EXPECT_NE(failed.error().one_line().find("name: alias"), std::string::npos) << failed.error().one_line();
    }
}

// While another connection holds the write lock, the rows are read over the
// store's own connection alone; every note still loads.
TEST(StoreOpen, NotesLoadWhileAnotherConnectionHoldsTheWriteLock) {
    TempDir dir;
    ASSERT_TRUE(open_note_store(dir.path()));
    RawDb db(dir.path() / "dovu.sqlite3");
    insert_empty_structured_notes(db, 6, 3000);
    db.exec("BEGIN IMMEDIATE");
    auto store = open_note_store(dir.path());
    db.exec("ROLLBACK");
    ASSERT_TRUE(store) << store.error().one_line();
    ASSERT_EQ(store->notes().size(), 3000u);
    for (int i : {0, 1500, 2999}) {
        const Note& note = store->notes()[static_cast<std::size_t>(i)];
        EXPECT_EQ(note.id.bytes(), Uuid::from_span(numbered_id(6, i))->bytes());
        EXPECT_EQ(note.paths, std::vector<LinkedPath>{"/notes/" + std::to_string(i)});
    }
}

// Many ranges, one body of 3 MiB, notes with no path and with
// paths linked in several passes, texts and flags in every column.
TEST(StoreOpen, RowsOfManyRangesLoadWhole) {
    TempDir dir;
    ASSERT_TRUE(open_note_store(dir.path()));
    constexpr int kNotes = 2500;
    const std::string large_body(3 << 20, 'x');
    auto body_of = [&](int i) { return i == 1234 ? large_body : "note " + std::to_string(i); };
    {
        RawDb db(dir.path() / "dovu.sqlite3");
        db.exec("BEGIN");
        for (int i = 0; i < kNotes; ++i) {
            const std::vector<std::uint8_t> id = numbered_id(4, i);
            db.insert_note(id, body_of(i));
            if (i % 7 != 0) db.insert_path("/first/" + std::to_string(i), id);
        }
        for (int i = kNotes - 1; i >= 0; i -= 3) db.insert_path("/second/" + std::to_string(i), numbered_id(4, i));
        db.exec("UPDATE notes SET alias = 'alias ' || rowid, favorite = 1 WHERE rowid % 5 = 0");
        db.exec("UPDATE notes SET icon = '\xF0\x9F\x93\x9D' WHERE rowid % 11 = 0");
        db.exec("COMMIT");
    }
    auto store = open_note_store(dir.path());
    ASSERT_TRUE(store) << store.error().one_line();
    ASSERT_EQ(store->notes().size(), static_cast<std::size_t>(kNotes));
    for (int i = 0; i < kNotes; ++i) {
        SCOPED_TRACE(i);
        const Note& note = store->notes()[static_cast<std::size_t>(i)];
        const int rowid = i + 1;
        EXPECT_EQ(note.id.bytes(), Uuid::from_span(numbered_id(4, i))->bytes());
        std::vector<LinkedPath> paths;
        if (i % 7 != 0) paths.emplace_back("/first/" + std::to_string(i));
        if ((kNotes - 1 - i) % 3 == 0) paths.emplace_back("/second/" + std::to_string(i));
        EXPECT_EQ(note.paths, paths);
        EXPECT_EQ(note.alias, rowid % 5 == 0 ? std::optional<std::string>("alias " + std::to_string(rowid)) : std::nullopt);
        EXPECT_EQ(note.favorite, rowid % 5 == 0);
        EXPECT_EQ(note.icon, rowid % 11 == 0 ? std::optional<std::string>("\xF0\x9F\x93\x9D") : std::nullopt);
        if (i == 1234 || i % 100 == 0) {
            EXPECT_EQ(note.document, markdown_to_document(body_of(i)));
        }
    }
}

// The linked paths are read in rowid pieces of their own, on several
// threads: a table of paths with holes, rows far apart or no row at all
// still gives every note its own paths in the order they were linked.
TEST(StoreOpen, LinkedPathsOfAnyRowidsLoadWithTheirNotes) {
    struct Case {
        const char* name;
        const char* fixup;  // SQL on the paths "/a/<i>" then "/b/<i>" of every note i
    } cases[] = {
        {"every path", ""},
        {"no path at all", "DELETE FROM note_paths"},
        {"holes: every third row gone", "DELETE FROM note_paths WHERE rowid % 3 = 0"},
        {"the second paths far above the first",
         "UPDATE note_paths SET rowid = rowid + 1000000000000 WHERE path LIKE '/b/%'"},
        {"the first paths moved above the second",
         "UPDATE note_paths SET rowid = rowid + 1000000000000 WHERE path LIKE '/a/%'"},
    };
    constexpr int kNotes = 3000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(open_note_store(dir.path()));
        RawDb db(dir.path() / "dovu.sqlite3");
        db.exec("BEGIN");
        for (int i = 0; i < kNotes; ++i) {
            const std::vector<std::uint8_t> id = numbered_id(7, i);
            db.insert_note(id, "note " + std::to_string(i));
            db.insert_path("/a/" + std::to_string(i), id);
        }
        for (int i = 0; i < kNotes; ++i) db.insert_path("/b/" + std::to_string(i), numbered_id(7, i));
        db.exec(std::string(c.fixup) + ";COMMIT");
        // What one query per note gives.
        std::vector<std::vector<LinkedPath>> expected(kNotes);
        for (const auto& row : db.rows("SELECT n.rowid, p.path FROM note_paths p JOIN notes n ON n.id = p.note_id "
                                       "ORDER BY n.rowid, p.rowid"))
            expected[static_cast<std::size_t>(std::stoi(row[0]) - 1)].emplace_back(row[1]);
        auto store = open_note_store(dir.path());
        ASSERT_TRUE(store) << store.error().one_line();
        ASSERT_EQ(store->notes().size(), static_cast<std::size_t>(kNotes));
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(store->notes()[i].paths, expected[i]) << i;
    }
}

// The load's readers copy the file's pages into small caches of their own:
// bodies whose overflow chains are far longer than such a cache, and rows
// changed since the last checkpoint (still only in the write-ahead log, a
// writer keeping the file open), load as one connection reads them.
TEST(StoreOpen, ReadersLoadWhatOneConnectionReads) {
    struct Case {
        const char* name;
        const char* logged;  // SQL committed to the log after the notes were written
    } cases[] = {
        {"every row in the file", ""},
        {"changes only in the log",
         "UPDATE notes SET body = 'changed ' || rowid || ' ' || printf('%.*c', 6000, 'y') WHERE rowid % 4 = 0;"
         "UPDATE notes SET alias = 'alias ' || rowid WHERE rowid % 6 = 0;"
         "DELETE FROM notes WHERE rowid % 13 = 0;"
         "WITH RECURSIVE k(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM k WHERE v < 300) "
         "INSERT INTO notes (id, body) SELECT randomblob(16), 'added ' || v FROM k;"},
    };
    constexpr int kNotes = 3000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(open_note_store(dir.path()));
        const std::filesystem::path file = dir.path() / "dovu.sqlite3";
        {
            RawDb db(file);
            db.exec("BEGIN");
            for (int i = 0; i < kNotes; ++i) {
                // Some bodies of 400 KB, some of two or three pages.
                std::string body = "note " + std::to_string(i) + " ";
                body.append(i % 97 == 0 ? 400'000 : i % 7 == 0 ? 9'000 : 20, static_cast<char>('a' + i % 26));
                db.insert_note(numbered_id(9, i), body);
                db.insert_path("/n/" + std::to_string(i), numbered_id(9, i));
            }
            db.exec("COMMIT");
        }
        RawDb writer(file);
        writer.exec("PRAGMA wal_autocheckpoint = 0;");
        writer.exec(std::string("BEGIN;") + c.logged + "COMMIT;");
        if (*c.logged != '\0') {
            ASSERT_GT(std::filesystem::file_size(dir.path() / "dovu.sqlite3-wal"), 0u);
        }
        const auto expected = writer.rows("SELECT id, body, alias FROM notes ORDER BY rowid");
        ASSERT_GT(expected.size(), 2048u);

        auto store = open_note_store(dir.path());
        ASSERT_TRUE(store) << store.error().one_line();
        ASSERT_EQ(store->notes().size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            const Note& note = store->notes()[i];
            std::string id = "x";
            for (std::uint8_t b : note.id.bytes()) {
                id += "0123456789abcdef"[b >> 4];
                id += "0123456789abcdef"[b & 15];
            }
            ASSERT_EQ(id, expected[i][0]);
            ASSERT_EQ(note.document, markdown_to_document(expected[i][1]));
            ASSERT_EQ(note.alias, expected[i][2] == "NULL" ? std::nullopt : std::optional<std::string>(expected[i][2]));
        }
    }
}

TEST(StoreOpen, ManyNotesLoadInOrderWithTheirPaths) {
    TempDir dir;
    ASSERT_TRUE(open_note_store(dir.path()));
    {
        RawDb db(dir.path() / "dovu.sqlite3");
        db.exec("BEGIN");
        for (int i = 0; i < 1000; ++i) {
            const std::vector<std::uint8_t> id = numbered_id(2, i);
            db.insert_note(id, "note " + std::to_string(i));
            // Linked in an order that interleaves the notes.
            db.insert_path("/b/" + std::to_string(i), id);
        }
        for (int i = 999; i >= 0; --i) {
            const std::vector<std::uint8_t> id = numbered_id(2, i);
            db.insert_path("/a/" + std::to_string(i), id);
        }
        db.exec("COMMIT");
    }
    auto store = open_note_store(dir.path());
    ASSERT_TRUE(store) << store.error().one_line();
    ASSERT_EQ(store->notes().size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        const Note& note = store->notes()[static_cast<std::size_t>(i)];
        EXPECT_EQ(note.id.bytes()[1], static_cast<std::uint8_t>(i));
        EXPECT_EQ(note.paths, (std::vector<LinkedPath>{"/b/" + std::to_string(i), "/a/" + std::to_string(i)}));
        EXPECT_EQ(note.document, markdown_to_document("note " + std::to_string(i)));
    }
}

TEST(StoreOpen, CorruptStructuredBodyNamesTheBodyColumn) {
    TempDir dir;
    ASSERT_TRUE(open_note_store(dir.path()));
    {
        RawDb db(dir.path() / "dovu.sqlite3");
        db.insert_note(id_bytes(1), "{\"blocks\":[", ", structured", ", 1");
    }
    auto store = open_note_store(dir.path());
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().one_line().find("index: 2"), std::string::npos) << store.error().one_line();
    EXPECT_NE(store.error().one_line().find("EOF while parsing"), std::string::npos) << store.error().one_line();
}

TEST(StoreOpen, ForeignKeysAreOnSoDeletingCascades) {
    TempDir dir;
    auto store = open_note_store(dir.path());
    ASSERT_TRUE(store);
    auto created = create_note_for_path(*store, dir.path().string());
    ASSERT_TRUE(created);
    ASSERT_TRUE(delete_note(*store, created->id));
    RawDb db(dir.path() / "dovu.sqlite3");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM note_paths"), "0");
}

}  // namespace
}  // namespace dovu

namespace dovu {
namespace {

// SQLite quotes names out of the file in its errors; a damaged file's names
// need not be UTF-8, the error shown and sent must be.
TEST(SqliteErrors, NamesOutOfTheFileAreMadeValidUtf8) {
    TempDir dir;
    auto db = sqlite::Connection::open((dir.path() / "x.sqlite3").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db);
    auto executed = db->execute("SELECT * FROM \"t\xff\"");
    ASSERT_FALSE(executed);
    EXPECT_EQ(executed.error().one_line(), "no such table: t\xef\xbf\xbd");
    auto prepared = db->prepare("SELECT * FROM \"t\xff\"");
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().one_line(), "no such table: t\xef\xbf\xbd");
}

}  // namespace
}  // namespace dovu
