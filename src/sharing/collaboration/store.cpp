/*
 * Opens the SQLite file of the collaboration data, binds the connection to one space, lends
 * prepared statements from it and watches that the file stays the one opened. Opening runs in a
 * fixed order: folder, connection, write-ahead log, one transaction for tables, columns and the
 * host row, background copying of the log, and last the watch. The hosted and local openers take
 * this same path with a different space and host name. Once the file is lost, the store ends the
 * background copying, moves the logs away and copies what its connection still sees into a
 * separate file.
 */
#include "sharing/collaboration/store.hpp"

#include "digest/sha256.hpp"
#include "i18n/i18n.hpp"
#include "platform/files.hpp"
#include "store/file_watch.hpp"
#include "store/paths.hpp"

namespace dovu::sharing {
namespace {

// Runs at every opening, so each statement must tolerate what already exists. An existing table
// keeps its old columns, which is why a new column also needs an entry in `kAddedColumns`. The
// partial index at the end allows one unread activity per space, member, kind and subject, while
// read ones may repeat.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS members (
    space TEXT NOT NULL,
    id BLOB NOT NULL,
    display_name TEXT NOT NULL,
    handle TEXT NOT NULL,
    status TEXT NOT NULL CHECK (status IN ('pending', 'approved', 'banned')),
    permissions INTEGER NOT NULL,
    PRIMARY KEY (space, id),
    UNIQUE (space, handle)
);
CREATE TABLE IF NOT EXISTS devices (
    space TEXT NOT NULL,
    fingerprint TEXT NOT NULL,
    member_id BLOB NOT NULL,
    last_seen INTEGER NOT NULL,
    PRIMARY KEY (space, fingerprint),
    FOREIGN KEY (space, member_id) REFERENCES members (space, id)
);
CREATE INDEX IF NOT EXISTS devices_member ON devices (space, member_id);
CREATE TABLE IF NOT EXISTS comments (
    id BLOB NOT NULL PRIMARY KEY,
    space TEXT NOT NULL,
    note_id BLOB NOT NULL,
    block_index INTEGER,
    parent_id BLOB REFERENCES comments (id) ON DELETE CASCADE,
    author_id BLOB NOT NULL,
    body TEXT NOT NULL,
    resolved INTEGER NOT NULL DEFAULT 0,
    FOREIGN KEY (space, author_id) REFERENCES members (space, id)
);
CREATE INDEX IF NOT EXISTS comments_note ON comments (space, note_id);
CREATE TABLE IF NOT EXISTS comment_anchors (
    comment_id BLOB NOT NULL PRIMARY KEY REFERENCES comments (id) ON DELETE CASCADE,
    fingerprint TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS comment_lines (
    comment_id BLOB NOT NULL PRIMARY KEY REFERENCES comments (id) ON DELETE CASCADE,
    line_index INTEGER NOT NULL,
    fingerprint TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS notifications (
    id BLOB NOT NULL PRIMARY KEY,
    space TEXT NOT NULL,
    member_id BLOB NOT NULL,
    comment_id BLOB NOT NULL REFERENCES comments (id) ON DELETE CASCADE,
    read INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER,
    UNIQUE (comment_id, member_id),
    FOREIGN KEY (space, member_id) REFERENCES members (space, id)
);
CREATE INDEX IF NOT EXISTS notifications_member ON notifications (space, member_id);
CREATE TABLE IF NOT EXISTS activities (
    id BLOB NOT NULL PRIMARY KEY,
    space TEXT NOT NULL,
    member_id BLOB NOT NULL,
    kind TEXT NOT NULL,
    subject BLOB NOT NULL,
    author TEXT NOT NULL,
    excerpt TEXT NOT NULL,
    read INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER,
    message TEXT,
    FOREIGN KEY (space, member_id) REFERENCES members (space, id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS activities_recipient ON activities (space, member_id);
CREATE UNIQUE INDEX IF NOT EXISTS activities_unread ON activities (space, member_id, kind, subject) WHERE read = 0;
)sql";

// Columns that older files lack, added in this order.
struct AddedColumn {
    const char* table;
    const char* column;
    const char* statement;
};
constexpr AddedColumn kAddedColumns[] = {
    {"notifications", "created_at", "ALTER TABLE notifications ADD COLUMN created_at INTEGER"},
    {"activities", "created_at", "ALTER TABLE activities ADD COLUMN created_at INTEGER"},
    {"activities", "message", "ALTER TABLE activities ADD COLUMN message TEXT"},
};

Status add_missing_columns(sqlite::Connection& db) {
    auto exists = db.prepare("SELECT EXISTS (SELECT 1 FROM pragma_table_info(?) WHERE name = ?)");
    DOVU_TRY(exists);
    for (const AddedColumn& added : kAddedColumns) {
        // A round that left through `continue` still has the query on its row, and SQLite refuses
        // new bindings until the statement is reset.
        DOVU_TRY(exists->reset());
        DOVU_TRY(exists->bind_text(1, added.table));
        DOVU_TRY(exists->bind_text(2, added.column));
        auto row = exists->step();
        DOVU_TRY(row);
        if (!*row) return fail(sqlite::no_rows_error());
        auto present = exists->column_bool(0);
        DOVU_TRY(present);
        if (*present) continue;
        // Ends the query's read before ALTER TABLE changes the schema on the same connection.
        DOVU_TRY(exists->reset());
        DOVU_TRY(db.execute(added.statement));
    }
    return {};
}

// Only a conflict on (space, id) is passed over, so a later opening leaves the stored display name
// as it was. Another member of the space holding the handle "host" would still violate UNIQUE
// (space, handle) and fail the opening.
Status insert_host_member(sqlite::Connection& db, std::string_view space, std::string_view display_name) {
    auto insert = db.prepare(
        "INSERT INTO members (space, id, display_name, handle, status, permissions) "
        "VALUES (?, ?, ?, 'host', 'approved', 15) ON CONFLICT (space, id) DO NOTHING");
    DOVU_TRY(insert);
    DOVU_TRY(insert->bind_text(1, space));
    DOVU_TRY(insert->bind_blob(2, kHostMemberId.bytes()));
    DOVU_TRY(insert->bind_text(3, display_name));
    return insert->run();
}

}  // namespace

Result<CollaborationStore> open_collaboration_store(const std::filesystem::path& data_dir, std::string_view space,
                                                    std::string_view host_display_name, Clock clock) {
    DOVU_TRY(platform::create_directories(data_dir, 0700));
    auto db = sqlite::open_database(data_dir / kCollaborationFile);
    DOVU_TRY(db);
    // Two stores open the file at about the same time (the local one as the
    // window starts, the hosted one when hosting starts, perhaps at once):
    // an opening runs on a background thread and may wait its turn.
    db->wait_when_busy(clock, kOpeningBusyWait);
    bool logged = false;
    // A busy database can make this whole block run again, so each step has to be repeatable, and
    // `logged` is set afresh by each attempt. The log is switched on before the transaction begins
    // because SQLite cannot enter or leave that mode inside one.
    Status opened = db->retry_when_busy([&]() -> Status {
        // Activity is recorded at every save of a shared note: its commits go
        // to the log without a sync, as the note store's do.
        auto wal = db->use_write_ahead_log();
        DOVU_TRY(wal);
        logged = *wal;
        auto transaction = sqlite::Transaction::begin(*db);
        DOVU_TRY(transaction);
        DOVU_TRY(db->execute(kSchema));
        DOVU_TRY(add_missing_columns(*db));
        DOVU_TRY(insert_host_member(*db, space, host_display_name));
        return transaction->commit();
    });
    DOVU_TRY(opened);
    // Afterwards the store is used on the UI thread, which waits only briefly
    // and never for the disk: the note store's thread copies the log back
    // into the file within a second of each commit and keeps the log short
    // (one thread for both stores of the file). Without it, every commit is
    // synced as it is made.
    db->wait_when_busy(clock, kBusyWait);
    // When the log was not granted, neither call is made. Full syncing is set only when the log is
    // on but its background copying could not be started.
    if (logged && !db->checkpoint_in_background(data_dir / kCollaborationFile, {}, clock, sqlite::AtLink::refuse))
        DOVU_TRY(db->execute("PRAGMA synchronous = FULL"));
    auto watch = file_watch::watch_file(*db, data_dir / kCollaborationFile);
    DOVU_TRY(watch);
    CollaborationStore store(std::string(space), std::move(*db), std::move(clock));
    store.watch_ = std::move(*watch);
    return store;
}

namespace {

// Whether every page of the database is sound ("PRAGMA quick_check").
Status whole_database(sqlite::Connection& db) {
    auto stmt = db.prepare("PRAGMA quick_check(1)");
    DOVU_TRY(stmt);
    auto row = stmt->step();
    DOVU_TRY(row);
    if (!*row) return fail(sqlite::no_rows_error());
    auto line = stmt->column_text(0);
    DOVU_TRY(line);
    if (*line != "ok") return fail(*line);
    return {};
}

}  // namespace

// The body runs before the members are destroyed, so the connection is still open for a rescue. A
// store that was moved from has a null `watch_` and does nothing here.
CollaborationStore::~CollaborationStore() {
    if (watch_) (void)check_file_in_place();
}

// Succeeds while the file is in place. A vanished folder fails at once with nothing copied, since
// the copy would go into that same folder. Otherwise the logs are moved away first, and only if
// that worked is the connection's content copied.
Status CollaborationStore::check_file_in_place() {
    if (!watch_ || file_watch::in_place(*watch_)) return {};
    const std::filesystem::path& file = watch_->path;
    const std::filesystem::path folder = file.parent_path();
    if (watch_->fate == StoreFileFate::folder_gone || watch_->fate == StoreFileFate::taken_away) {
        return fail(translate_with("launch.the_data_folder_was_removed_or_moved", {{"0", display_path(folder)}}));
    }
    // `lost_text_` is set wherever `rescued_` or `rescue_again_at_` is, so it holds a text here.
    // After a failed attempt at second 100, a call at 103 repeats that text and one at 105 tries
    // again.
    if (rescued_ || (rescue_again_at_ && clock_.now() < *rescue_again_at_)) return fail(*lost_text_);
    // Nothing copies the log back or opens it by its name again, and the
    // connection, closed, leaves it as it is.
    db_.end_background_checkpoints();
    db_.keep_log_at_close();
    Status kept = file_watch::take_logs_away(*watch_, platform::rename_file);
    // A placeholder: it is read below only when `kept` holds, and by then `keep_copy` has replaced
    // it.
    Result<std::filesystem::path> copy = fail("");
    if (kept) {
        copy = file_watch::keep_copy(folder, "collaboration", watch_->fate == StoreFileFate::removed,
                                     clock_.unix_seconds(), [&](sqlite::Connection& into) -> Status {
                                         DOVU_TRY(db_.copy_into(into));
                                         // Written into, the file under the log holds the other
                                         // program's pages: a copy of a mixture is no copy.
                                         return whole_database(into);
                                     });
        if (!copy) kept = fail(copy.error());
    }
    if (kept) {
        rescued_ = true;
        lost_text_ = translate_with("collaboration.the_comments_file_is_no_longer_the_one_dovu_opened",
                                    {{"0", display_path(file)}, {"1", display_path(*copy)}});
    } else {
        rescue_again_at_ = clock_.now() + std::chrono::seconds(5);
        lost_text_ = translate_with("collaboration.the_comments_of_the_file_could_not_be_kept",
                                    {{"0", display_path(file)}, {"error", kept.error().one_line()}});
    }
    // Fails even after a successful rescue: the data is kept, but this store can no longer commit
    // to its file.
    return fail(*lost_text_);
}

StatementLease::StatementLease(sqlite::Statement own) : own_(std::move(own)) { statement_ = &*own_; }

// An owned statement lives inside the lease itself, so the pointer must be aimed at the new
// object's `own_`, which is declared first and thus already initialised. A lent one stays in the
// store's map and its pointer is carried over. The source's pointer is cleared so that its
// destructor neither resets the statement nor ends the loan.
StatementLease::StatementLease(StatementLease&& other) noexcept
    : own_(std::move(other.own_)),
      statement_(own_ ? &*own_ : std::exchange(other.statement_, nullptr)),
      lent_(std::exchange(other.lent_, nullptr)) {
    other.statement_ = nullptr;
}

StatementLease::~StatementLease() {
    if (statement_ == nullptr) return;
    (void)statement_->reset();
    // Given back only after the reset, so the next borrower finds the statement ready to bind. A
    // lease with its own statement has no flag to clear.
    if (lent_ != nullptr) *lent_ = false;
}

// Leases point into `statements_`, whose map nodes keep their address as others are added, so a
// lease must end before the store does. If the same SQL is asked for while its kept statement is
// lent, as in a nested use, a separate one is prepared and discarded with its lease.
Result<StatementLease> CollaborationStore::statement(std::string_view sql) {
    auto kept = statements_.find(sql);
    if (kept == statements_.end()) {
        auto prepared = db_.prepare(sql);
        DOVU_TRY(prepared);
        kept = statements_.emplace(std::string(sql), Kept{std::move(*prepared)}).first;
    } else if (kept->second.lent) {
        auto prepared = db_.prepare(sql);
        DOVU_TRY(prepared);
        return StatementLease(std::move(*prepared));
    }
    kept->second.lent = true;
    return StatementLease(kept->second.statement, kept->second.lent);
}

// `data_version` moves when another connection commits, and the change count moves with this
// connection's own rows. From {3, 10}, updating two rows here gives {3, 12}, while a commit
// elsewhere gives a different first number. Both values have meaning only within one connection,
// so stands of two stores must not be compared.
Result<std::optional<CollaborationStore::Stand>> CollaborationStore::stand() {
    if (db_.in_transaction()) return std::optional<Stand>();
    auto lease = statement("PRAGMA data_version");
    DOVU_TRY(lease);
    auto row = (*lease)->step();
    DOVU_TRY(row);
    if (!*row) return fail(sqlite::no_rows_error());
    auto others = (*lease)->column_int64(0);
    DOVU_TRY(others);
    return std::optional<Stand>(Stand{*others, sqlite3_total_changes64(db_.handle())});
}

// The path is hashed as spelled, without normalising: "/a/b" and "/a/b/" name two different
// spaces, so callers must pass the same form each time.
Result<std::string> hosted_space(const std::filesystem::path& shared_folder) {
    return sha256_hex(shared_folder.native());
}

Result<CollaborationStore> open_host_collaboration(const std::filesystem::path& data_dir,
                                                   const std::filesystem::path& shared_folder,
                                                   std::string_view share_name, Clock clock) {
    auto space = hosted_space(shared_folder);
    DOVU_TRY(space);
    return open_collaboration_store(data_dir, *space, share_name, std::move(clock));
}

// The translated name is stored only when the host row is first inserted; opening later in another
// language does not change it.
Result<CollaborationStore> open_local_collaboration(const std::filesystem::path& data_dir, Clock clock) {
    return open_collaboration_store(data_dir, kLocalSpace, translate("activity.local_author"), std::move(clock));
}

}  // namespace dovu::sharing
