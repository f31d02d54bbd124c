#include "store/store.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "document/document_json.hpp"
#include "i18n/i18n.hpp"
#include "platform/files.hpp"
#include "store/paths.hpp"
#include "store/store_detail.hpp"

namespace dovu {

namespace {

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
    DOVU_TRY(stmt);
    auto row = stmt->step();
    DOVU_TRY(row);
    if (!*row) return fail(sqlite::no_rows_error());
    auto value = stmt->column_int64(0);
    DOVU_TRY(value);
    if (*value < 0 || *value > 0xFFFFFFFFll) {
        return fail("Invalid schema version " + std::to_string(*value) + " (expected u32)");
    }
    return static_cast<std::uint32_t>(*value);
}

Status migrate(sqlite::Connection& db, std::uint32_t version) {
    DOVU_TRY(db.execute(kCreationBatch));
    switch (version) {
        case 0:
            DOVU_TRY(db.execute(kAddStructured));
            [[fallthrough]];
        case 1:
            DOVU_TRY(db.execute(kAddIcon));
            [[fallthrough]];
        case 2:
            return db.execute(kVersion3Batch);
        default:
            return {};
    }
}

// A file the program cannot write (its mode, an immutable flag, a read-only
// mount) still opens, for reading, and the first save would fail. Found
// here, before anything is loaded, from how the file could be opened:
// without a write or a write lock, since another program may hold that lock
// for a moment while the store opens.
//
// The write-ahead log and its index beside the file are written by every
// commit: one of them left unwritable (by another user, a copy, an
// immutable flag) lets the file open and every save fail after it.
Status check_writable(sqlite::Connection& db, const std::filesystem::path& database) {
    if (sqlite3_db_readonly(db.handle(), "main") == 1) return fail(sqlite::error_from(nullptr, SQLITE_READONLY));
    for (const char* beside : {"-wal", "-shm"}) {
        std::filesystem::path file = database;
        file += beside;
        auto refused = platform::refuses_writes(file);
        DOVU_TRY(refused);
        if (*refused) return fail(display_path(file) + ": " + sqlite::error_from(nullptr, SQLITE_READONLY).one_line());
    }
    return {};
}

Status migrate_in_transaction(sqlite::Connection& db, std::uint32_t version) {
    auto transaction = sqlite::Transaction::begin(db);
    DOVU_TRY(transaction);
    DOVU_TRY(migrate(db, version));
    return transaction->commit();
}

}  // namespace

Result<Uuid> read_note_id(const sqlite::Statement& stmt, int column) {
    auto bytes = stmt.column_blob_view(column);
    DOVU_TRY(bytes);
    if (bytes->size() != 16) {
        return fail("Invalid column type Blob at index: " + std::to_string(column) + ", a note id must be 16 bytes, got " +
                    std::to_string(bytes->size()));
    }
    Uuid::Bytes raw{};
    std::copy(bytes->begin(), bytes->end(), raw.begin());
    return Uuid::from_bytes(raw);
}

Result<std::string_view> read_note_path_row(const sqlite::Statement& stmt) { return stmt.column_text_view(0); }

namespace {

// Steps after the connection is open: schema, notes. False when the schema
// is newer than this program's. Errors come as SQLite and the row readers
// give them. Nothing of the file changes before every note was read and
// checked: a file that fails stays byte for byte as it was. A store of this
// version is read before its log is switched on; an older one is brought to
// this version in a transaction that also reads every note, and is rolled
// back when one cannot be read.
Result<bool> prepare_and_load(Store& store, const std::filesystem::path& data_dir, NoteStoreOptions& options) {
    using store_detail::Access;
    sqlite::Connection& db = Access::db(store);
    // This connection reads pages into SQLite's own small cache, without a
    // memory map of the file: after opening it reads little. The load reads
    // the rows over connections of its own that map the file.
    auto version = read_user_version(db);
    DOVU_TRY(version);
    if (*version > kNoteStoreVersion) return false;
    DOVU_TRY(check_writable(db, store.database_path()));
    Result<std::vector<Note>> notes = fail("The notes were not read");
    if (*version == kNoteStoreVersion) {
        notes = store_detail::load_notes(db, store.database_path());
        DOVU_TRY(notes);
        DOVU_TRY(migrate_in_transaction(db, *version));
    } else {
        auto transaction = sqlite::Transaction::begin(db);
        DOVU_TRY(transaction);
        DOVU_TRY(migrate(db, *version));
        notes = store_detail::load_notes(db, store.database_path());
        DOVU_TRY(notes);
        DOVU_TRY(transaction->commit());
    }
    std::optional<std::string> writer_failure;
    DOVU_TRY(store_detail::keep_in_log(db, store.database_path(), options, sqlite::AtLink::follow, writer_failure));
    Access::notes(store) = std::move(*notes);
    Access::stamp_all(store);
    Access::set_attachments_dir(store, data_dir / "attachments");
    Access::writer_failure(store) = std::move(writer_failure);
    return true;
}

}  // namespace

namespace store_detail {

Status keep_in_log(sqlite::Connection& db, const std::filesystem::path& file, const NoteStoreOptions& options,
                   sqlite::AtLink links, std::optional<std::string>& writer_failure) {
    auto logged = db.use_write_ahead_log();
    DOVU_TRY(logged);
    // Without the thread (a second connection or a thread refused), the
    // store works as well: its own commits then copy the log back, and each
    // is synced as it is made, since nothing else would sync it.
    if (!*logged) return {};
    Status started = db.checkpoint_in_background(file, options.checkpoints, options.clock, links, options.start_thread);
    if (!started) {
        DOVU_TRY(db.execute("PRAGMA synchronous = FULL"));
        writer_failure = started.error().one_line();
    }
    return {};
}

Status write_notes_into(sqlite::Connection& into, const std::vector<Note>& notes) {
    auto transaction = sqlite::Transaction::begin(into, sqlite::Transaction::Kind::immediate);
    DOVU_TRY(transaction);
    DOVU_TRY(migrate(into, 0));
    auto insert_note = into.prepare("INSERT INTO notes (id, alias, body, favorite, structured, icon) VALUES (?, ?, ?, ?, 1, ?)");
    DOVU_TRY(insert_note);
    auto insert_path = into.prepare("INSERT INTO note_paths (path, note_id) VALUES (?, ?)");
    DOVU_TRY(insert_path);
    for (const Note& note : notes) {
        DOVU_TRY(insert_note->reset());
        DOVU_TRY(insert_note->bind_blob(1, note.id.bytes()));
        DOVU_TRY(insert_note->bind_optional_text(2, note.alias.view()));
        DOVU_TRY(insert_note->bind_text(3, document_to_json(note.document)));
        DOVU_TRY(insert_note->bind_int64(4, note.favorite ? 1 : 0));
        DOVU_TRY(insert_note->bind_optional_text(5, note.icon.view()));
        DOVU_TRY(insert_note->run());
        for (const LinkedPath& path : note.paths) {
            DOVU_TRY(insert_path->reset());
            DOVU_TRY(insert_path->bind_text(1, path.native()));
            DOVU_TRY(insert_path->bind_blob(2, note.id.bytes()));
            DOVU_TRY(insert_path->run());
        }
    }
    return transaction->commit();
}

}  // namespace store_detail

namespace {

// The newest "dovu-removed-…" copy in the folder (their names hold the
// local time, so the greatest name is the newest); none when none is there.
std::optional<std::filesystem::path> newest_removed_copy(const std::filesystem::path& folder) {
    auto entries = platform::list_directory(folder);
    if (!entries) return std::nullopt;
    std::optional<std::string> newest;
    for (const platform::DirEntry& entry : *entries) {
        if (entry.type != platform::EntryType::regular || !entry.name.starts_with("dovu-removed-") ||
            !entry.name.ends_with(".sqlite3"))
            continue;
        if (!newest || entry.name > *newest) newest = entry.name;
    }
    if (!newest) return std::nullopt;
    return folder / *newest;
}

}  // namespace

Result<Store> open_note_store(const std::filesystem::path& data_dir) { return open_note_store(data_dir, {}); }

Result<Store> open_note_store(const std::filesystem::path& data_dir, NoteStoreOptions options) {
    const std::filesystem::path database = data_dir / "dovu.sqlite3";
    // Every failure names the database file, so "file is not a database" or
    // a read-only file can be found.
    auto open_context = [&] { return translate_with("store.could_not_open_the_database", {{"0", display_path(database)}}); };

    // A missing file is made empty here; a copy an earlier run kept when it
    // was removed is then said.
    auto existed = platform::path_exists(database);
    // The file is opened where the user placed it: a link at its place (the
    // file moved elsewhere) is followed.
    auto connection = sqlite::open_database(database, sqlite::AtLink::follow);
    if (!connection) return fail(std::move(connection.error()).with_context(open_context()));

    using store_detail::Access;
    Store store = Access::make();
    Access::db(store) = std::move(*connection);
    Access::set_database_path(store, database);
    Access::options(store) = options;
    auto loaded = prepare_and_load(store, data_dir, options);
    // A file that failed is closed as it is, its log not copied back.
    if (!loaded || !*loaded) Access::db(store).keep_log_at_close();
    if (!loaded) return fail(std::move(loaded.error()).with_context(open_context()));
    if (!*loaded) return fail(std::string(translate("store.this_database_requires_a_newer_version_of_dovu")));
    if (auto watched = store_detail::watch_store_file(store); !watched)
        return fail(std::move(watched.error()).with_context(open_context()));
    if (existed && !*existed) Access::removed_copy_beside(store) = newest_removed_copy(data_dir);
    return store;
}

StoreHealth store_health(const Store& store) {
    using store_detail::Access;
    StoreHealth health;
    health.kept = Access::kept(store);
    health.removed_copy_beside = Access::removed_copy_beside(store);
    health.database = store.database_path();
    health.writer_failure = Access::writer_failure(store);
    if (auto copies = Access::db(store).checkpoint_health()) {
        health.failed_copies = copies->failed_in_row;
        if (copies->failing_since)
            health.failing_for =
                std::chrono::duration_cast<std::chrono::milliseconds>(copies->now - *copies->failing_since);
        health.held_copies = copies->held_in_row;
        if (copies->held_since)
            health.held_for =
                std::chrono::duration_cast<std::chrono::milliseconds>(copies->now - *copies->held_since);
        if (copies->structure_problems) health.damage = std::move(*copies->structure_problems);
    }
    return health;
}

bool copies_keep_failing(const StoreHealth& health) {
    return health.failed_copies >= kCopiesFailingCount && health.failing_for >= kCopiesFailingTime;
}

bool copies_held_back(const StoreHealth& health) {
    return health.held_copies >= kCopiesFailingCount && health.held_for >= kCopiesFailingTime;
}

std::optional<std::string> store_health_line(const StoreHealth& health) {
    if (health.kept) return store_detail::kept_store_line(*health.kept);
    if (!health.damage.empty()) {
        std::string problems;
        for (const std::string& problem : health.damage) {
            if (!problems.empty()) problems += "; ";
            problems += problem;
        }
        return translate_with("store.the_database_file_is_damaged", {{"error", problems}});
    }
    if (health.removed_copy_beside)
        return translate_with("store.a_removed_store_is_kept_beside",
                              {{"0", display_path(health.database)}, {"1", display_path(*health.removed_copy_beside)}});
    if (health.writer_failure)
        return translate_with("store.every_change_is_synced_as_it_is_saved", {{"error", *health.writer_failure}});
    if (copies_keep_failing(health)) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(health.failing_for).count();
        return translate_with("store.saved_text_is_not_yet_safe_on_the_disk", {{"count", std::to_string(seconds)}});
    }
    if (copies_held_back(health)) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(health.held_for).count();
        return translate_with("store.another_program_is_reading_dovu_sqlite3", {{"count", std::to_string(seconds)}});
    }
    return std::nullopt;
}

Status follow_store_health(Store& store, const StoreHealth& health) {
    using store_detail::Access;
    // Without the thread every commit is synced already.
    if (health.writer_failure) return {};
    bool& syncing = Access::syncing_while_copies_fail(store);
    const bool failing = copies_keep_failing(health);
    // While copies fail, nothing else syncs what is saved; one that
    // succeeds has synced every commit before it.
    if (failing == syncing || (!failing && health.failed_copies > 0)) return {};
    DOVU_TRY(Access::db(store).execute(failing ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL"));
    syncing = failing;
    return {};
}

bool check_store_structure(Store& store) {
    return store_detail::Access::db(store).check_structure_in_background();
}

namespace store_detail {

std::optional<std::size_t> Access::position_of(const Store& s, const Uuid& id) {
    const std::vector<Note>& notes = s.notes_;
    const auto made_again = [&] {
        s.positions_.clear();
        s.positions_.reserve(notes.size());
        // The first of two notes with one id is the one found, as before.
        for (std::size_t i = 0; i < notes.size(); ++i) s.positions_.emplace(notes[i].id, i);
        s.positions_shape_ = s.shape_;
    };
    if (s.positions_shape_ != s.shape_) made_again();
    auto at = s.positions_.find(id);
    if (at != s.positions_.end() && at->second < notes.size() && notes[at->second].id == id) return at->second;
    // A list changed without being counted would show here; the index is
    // made again rather than trusted.
    if (at != s.positions_.end() || s.positions_.size() != notes.size()) {
        made_again();
        at = s.positions_.find(id);
        if (at != s.positions_.end()) return at->second;
    }
    return std::nullopt;
}

}  // namespace store_detail

const Note* note_by_id(const Store& store, const Uuid& id) {
    const std::optional<std::size_t> at = store_detail::Access::position_of(store, id);
    return at ? &store.notes()[*at] : nullptr;
}

namespace store_detail {

Note* find_note(Store& store, const Uuid& id) {
    const std::optional<std::size_t> at = Access::position_of(store, id);
    return at ? &Access::notes_to_search(store)[*at] : nullptr;
}

Error note_not_loaded() { return Error("The note is not loaded."); }

}  // namespace store_detail

const Note* note_by_path(const std::vector<Note>& notes, const std::filesystem::path& path) {
    for (const Note& note : notes) {
        for (const auto& linked : note.paths) {
            if (path_texts_equal(linked.string(), path.native())) return &note;
        }
    }
    return nullptr;
}

}  // namespace dovu
