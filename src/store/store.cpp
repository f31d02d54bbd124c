#include "utf8/utf8.hpp"
#include "store/store.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <utility>

#include "document/document_json.hpp"
#include "document/markdown.hpp"
#include "i18n/i18n.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "store/store_detail.hpp"

namespace dovu {

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);
// The notes are never written through a link at the database's place.
constexpr int kNoFollow = SQLITE_OPEN_NOFOLLOW;

// Runs at every opening, whatever the version: the version 0 schema.
constexpr const char* kCreationBatch =
    "CREATE TABLE IF NOT EXISTS notes ("
    "id BLOB PRIMARY KEY NOT NULL, "
    "alias TEXT, "
    "body TEXT NOT NULL DEFAULT '', "
    "favorite INTEGER NOT NULL DEFAULT 0 CHECK (favorite IN (0, 1)));"
    "CREATE TABLE IF NOT EXISTS note_paths ("
    "path TEXT NOT NULL UNIQUE, "
    "note_id BLOB NOT NULL REFERENCES notes (id) ON DELETE CASCADE);"
    "CREATE INDEX IF NOT EXISTS note_paths_note_id ON note_paths (note_id);"
    "CREATE TABLE IF NOT EXISTS settings ("
    "key TEXT PRIMARY KEY NOT NULL, "
    "value TEXT NOT NULL);";

constexpr const char* kAddStructured = "ALTER TABLE notes ADD COLUMN structured INTEGER NOT NULL DEFAULT 0;";
constexpr const char* kAddIcon = "ALTER TABLE notes ADD COLUMN icon TEXT;";
constexpr const char* kVersion3Batch =
    "ALTER TABLE note_paths ADD COLUMN identity TEXT;"
    "ALTER TABLE note_paths ADD COLUMN bookmark BLOB;"
    "CREATE INDEX note_paths_identity ON note_paths (identity);"
    "PRAGMA user_version = 3;";

Result<std::uint32_t> read_user_version(sqlite::Connection& db) {
    auto stmt = db.prepare("PRAGMA user_version");
    if (!stmt) return fail(std::move(stmt.error()));
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail(sqlite::no_rows_error());
    auto value = stmt->column_int64(0);
    if (!value) return fail(std::move(value.error()));
    if (*value < 0 || *value > 0xFFFFFFFFll) {
        return fail("Invalid schema version " + std::to_string(*value) + " (expected u32)");
    }
    return static_cast<std::uint32_t>(*value);
}

Status migrate(sqlite::Connection& db, std::uint32_t version) {
    if (auto s = db.execute(kCreationBatch); !s) return s;
    switch (version) {
        case 0:
            if (auto s = db.execute(kAddStructured); !s) return s;
            [[fallthrough]];
        case 1:
            if (auto s = db.execute(kAddIcon); !s) return s;
            [[fallthrough]];
        case 2:
            return db.execute(kVersion3Batch);
        default:
            return {};
    }
}

Status migrate_in_transaction(sqlite::Connection& db, std::uint32_t version) {
    if (auto s = db.execute("BEGIN DEFERRED"); !s) return s;
    Status result = migrate(db, version);
    if (result) result = db.execute("COMMIT");
    if (!result && db.in_transaction()) (void)db.execute("ROLLBACK");
    return result;
}

}  // namespace

Result<Uuid> read_note_id(const sqlite::Statement& stmt, int column) {
    auto bytes = stmt.column_blob(column);
    if (!bytes) return fail(std::move(bytes.error()));
    if (bytes->size() != 16) {
        return fail("Invalid column type Blob at index: " + std::to_string(column) + ", a note id must be 16 bytes, got " +
                    std::to_string(bytes->size()));
    }
    std::array<std::uint8_t, 16> raw{};
    std::copy(bytes->begin(), bytes->end(), raw.begin());
    return Uuid::from_bytes(raw);
}

Result<std::filesystem::path> read_note_path_row(const sqlite::Statement& stmt) {
    auto text = stmt.column_text(0);
    if (!text) return fail(std::move(text.error()));
    return std::filesystem::path(std::move(*text));
}

namespace {

// The bodies of all rows, copied once out of SQLite into a few large blocks
// instead of one allocation per note; they live until every body is parsed.
class BodyArena {
public:
    std::string_view add(std::string_view bytes) {
        if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < bytes.size()) {
            blocks_.emplace_back();
            blocks_.back().reserve(std::max(kBlockBytes, bytes.size()));
        }
        std::string& block = blocks_.back();
        const std::size_t at = block.size();
        block.append(bytes);  // within the reserved capacity: earlier views stay valid
        return std::string_view(block).substr(at, bytes.size());
    }

private:
    static constexpr std::size_t kBlockBytes = 4 << 20;
    std::vector<std::string> blocks_;
};

struct UuidHash {
    std::size_t operator()(const Uuid& id) const {
        std::uint64_t a = 0, b = 0;
        std::memcpy(&a, id.bytes().data(), 8);
        std::memcpy(&b, id.bytes().data() + 8, 8);
        return std::hash<std::uint64_t>()(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};

// The linked paths of every note, read in one pass over `note_paths` in rowid
// order: the same paths, in the same order, as one query per note would give.
// A path row that cannot be read is kept as the error of its note.
struct LinkedPaths {
    std::vector<std::filesystem::path> paths;
    std::optional<Error> error;
};
using PathsByNote = std::unordered_map<Uuid, LinkedPaths, UuidHash>;

Result<PathsByNote> read_all_note_paths(const sqlite::Connection& db) {
    auto stmt = db.prepare("SELECT path, note_id FROM note_paths ORDER BY rowid");
    if (!stmt) return fail(std::move(stmt.error()));
    PathsByNote by_note;
    while (true) {
        auto more = stmt->step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        // Only a 16-byte BLOB equals a bound note id; other rows belong to no note.
        if (sqlite3_column_type(stmt->handle(), 1) != SQLITE_BLOB || sqlite3_column_bytes(stmt->handle(), 1) != 16)
            continue;
        Uuid::Bytes raw{};
        std::memcpy(raw.data(), sqlite3_column_blob(stmt->handle(), 1), raw.size());
        LinkedPaths& linked = by_note[Uuid::from_bytes(raw)];
        if (linked.error) continue;
        auto path = read_note_path_row(*stmt);
        if (!path) {
            linked.error = std::move(path.error());
            continue;
        }
        linked.paths.push_back(std::move(*path));
    }
    return by_note;
}

// One `notes` row as read before its body is parsed.
struct NoteRow {
    Note note;                 // everything but the document
    std::string_view body;     // in the arena
    bool structured = false;
    std::optional<Error> parse_error;
};

// Reads the columns of one row in the order the loader checks them: id,
// linked paths, body, structured, then (after the body would be parsed)
// alias, icon, favorite. `before_parse` tells which side a failure is on.
struct RowFailure {
    Error error;
    bool before_parse;
};

std::optional<RowFailure> read_note_row(const sqlite::Statement& row, PathsByNote& paths, BodyArena& arena,
                                        NoteRow& out) {
    auto id = read_note_id(row, 0);
    if (!id) return RowFailure{std::move(id.error()), true};
    out.note.id = *id;
    if (auto found = paths.find(*id); found != paths.end()) {
        if (found->second.error) return RowFailure{std::move(*found->second.error), true};
        out.note.paths = std::move(found->second.paths);
    }
    auto body = row.column_text_view(2);
    if (!body) return RowFailure{std::move(body.error()), true};
    out.body = arena.add(*body);
    auto structured = row.column_bool(4);
    if (!structured) return RowFailure{std::move(structured.error()), true};
    out.structured = *structured;

    auto alias = row.column_optional_text(1);
    if (!alias) return RowFailure{std::move(alias.error()), false};
    out.note.alias = std::move(*alias);
    auto icon = row.column_optional_text(5);
    if (!icon) return RowFailure{std::move(icon.error()), false};
    out.note.icon = std::move(*icon);
    auto favorite = row.column_bool(3);
    if (!favorite) return RowFailure{std::move(favorite.error()), false};
    out.note.favorite = *favorite;
    return std::nullopt;
}

void parse_body(NoteRow& row) {
    if (!row.structured) {
        row.note.document = markdown_to_document(row.body);
        return;
    }
    auto document = document_from_json(row.body);
    if (!document) {
        row.parse_error = Error("Conversion error from type Text at index: 2, name: body: " + document.error().one_line());
        return;
    }
    row.note.document = std::move(*document);
}

// Parses the bodies of `rows` on several threads; each row is parsed by one.
void parse_bodies(std::vector<NoteRow>& rows) {
    constexpr std::size_t kRowsPerTask = 64;
    const std::size_t tasks = (rows.size() + kRowsPerTask - 1) / kRowsPerTask;
    const std::size_t threads = std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, tasks});
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t task; (task = next.fetch_add(1, std::memory_order_relaxed)) < tasks;) {
            const std::size_t end = std::min(rows.size(), (task + 1) * kRowsPerTask);
            for (std::size_t i = task * kRowsPerTask; i < end; ++i) parse_body(rows[i]);
        }
    };
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < threads; ++i) {
        helpers.emplace_back([&] {
            // Each thread fills its own heap with the documents it parses.
            platform::prefer_huge_pages_for_thread_heap();
            work();
        });
    }
    work();
}

// Loads every note. Rows are read from SQLite in rowid order on this thread,
// bodies are parsed on several; the failure reported is the one a reading
// row by row would meet first, so one unreadable note still fails the whole
// load with the same error.
Result<std::vector<Note>> load_notes(const sqlite::Connection& db) {
    // This thread's heap takes the bodies, the rows and the note list.
    platform::prefer_huge_pages_for_thread_heap();
    auto notes_stmt = db.prepare("SELECT id, alias, body, favorite, structured, icon FROM notes ORDER BY rowid");
    if (!notes_stmt) return fail(std::move(notes_stmt.error()));
    auto paths = read_all_note_paths(db);
    if (!paths) return fail(std::move(paths.error()));

    BodyArena arena;
    std::vector<NoteRow> rows;
    rows.reserve(paths->size());
    std::optional<RowFailure> failure;
    while (true) {
        auto more = notes_stmt->step();
        if (!more) {
            failure = RowFailure{std::move(more.error()), true};
            break;
        }
        if (!*more) break;
        NoteRow& row = rows.emplace_back();
        if ((failure = read_note_row(*notes_stmt, *paths, arena, row))) {
            // A failure before the body keeps it from being parsed at all.
            if (failure->before_parse) rows.pop_back();
            break;
        }
    }
    parse_bodies(rows);
    for (NoteRow& row : rows)
        if (row.parse_error) return fail(std::move(*row.parse_error));
    if (failure) return fail(std::move(failure->error));

    std::vector<Note> notes;
    notes.reserve(rows.size());
    for (NoteRow& row : rows) notes.push_back(std::move(row.note));
    return notes;
}

}  // namespace

namespace {

// Steps after the connection is open: settings of the connection, schema,
// notes. False when the schema is newer than this program's (nothing has
// been written then). Errors come as SQLite and the row readers give them.
Result<bool> prepare_and_load(Store& store, const std::filesystem::path& data_dir) {
    using store_detail::Access;
    sqlite::Connection& db = Access::db(store);
    if (auto r = db.busy_timeout(150); !r) return fail(std::move(r.error()));
    if (auto r = db.execute("PRAGMA foreign_keys = ON;"); !r) return fail(std::move(r.error()));
    // Every note is read at opening: pages are read through a memory map of
    // the file instead of being copied into SQLite's cache one by one.
    if (auto r = db.execute("PRAGMA mmap_size = 1073741824;"); !r) return fail(std::move(r.error()));
    auto version = read_user_version(db);
    if (!version) return fail(std::move(version.error()));
    if (*version > kNoteStoreVersion) return false;
    if (auto r = migrate_in_transaction(db, *version); !r) return fail(std::move(r.error()));
    auto notes = load_notes(db);
    if (!notes) return fail(std::move(notes.error()));
    Access::notes(store) = std::move(*notes);
    Access::set_attachments_dir(store, data_dir / "attachments");
    return true;
}

}  // namespace

Result<Store> open_note_store(const std::filesystem::path& data_dir) {
    const std::filesystem::path database = data_dir / "dovu.sqlite3";
    // Every failure names the database file, so "file is not a database" or
    // a read-only file can be found.
    auto open_context = [&] { return translate_with("store.could_not_open_the_database", {{"0", display_path(database)}}); };

    const std::string& raw = database.native();
    if (!utf8::is_valid(raw) || raw.find('\0') != std::string::npos) {
        return fail(Error("path contains invalid UTF-8 characters").with_context(open_context()));
    }
    // The file holds the user's notes: private from its first byte.
    if (auto made = platform::create_file_if_missing(database, 0600); !made)
        return fail(std::move(made.error()).with_context(open_context()));
    auto connection = sqlite::Connection::open(raw, kOpenFlags | kNoFollow);
    if (!connection) return fail(std::move(connection.error()).with_context(open_context()));

    using store_detail::Access;
    Store store = Access::make();
    Access::db(store) = std::move(*connection);
    Access::set_database_path(store, database);
    auto loaded = prepare_and_load(store, data_dir);
    if (!loaded) return fail(std::move(loaded.error()).with_context(open_context()));
    if (!*loaded) return fail(std::string(translate("store.this_database_requires_a_newer_version_of_dovu")));
    return store;
}

const Note* note_by_id(const Store& store, const Uuid& id) {
    for (const Note& note : store.notes()) {
        if (note.id == id) return &note;
    }
    return nullptr;
}

namespace store_detail {

Note* find_note(Store& store, const Uuid& id) {
    for (Note& note : Access::notes_to_search(store)) {
        if (note.id == id) return &note;
    }
    return nullptr;
}

Error note_not_loaded() { return Error("The note is not loaded."); }

}  // namespace store_detail

const Note* note_by_path(const std::vector<Note>& notes, const std::filesystem::path& path) {
    for (const Note& note : notes) {
        for (const auto& linked : note.paths) {
            if (paths_equal(linked, path)) return &note;
        }
    }
    return nullptr;
}

}  // namespace dovu
