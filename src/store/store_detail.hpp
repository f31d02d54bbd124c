#pragma once
// Internal to the note store: access to the handle's members and the row
// readers shared by opening and the operations.

#include <atomic>
#include <cstdint>

#include "store/store.hpp"

namespace dovu {

Result<Uuid> read_note_id(const sqlite::Statement& stmt, int column);
// The `path` column of a `note_paths` row (column 0), as UTF-8 text; valid
// until the statement steps.
Result<std::string_view> read_note_path_row(const sqlite::Statement& stmt);

namespace store_detail {

// The stamps of every store come from one counter of the process: no two
// notes, of one store or of two opened one after the other, ever share one,
// so that what is kept of a note by its stamp cannot be taken for another's.
// `count` stamps in a row; the first is returned.
inline std::uint64_t next_note_stamps(std::uint64_t count) {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(count, std::memory_order_relaxed) + 1;
}
inline std::uint64_t next_note_stamp() { return next_note_stamps(1); }

struct Access {
    static sqlite::Connection& db(Store& s) { return s.db_; }
    static const sqlite::Connection& db(const Store& s) { return s.db_; }
    // The list to change: counted as a change of the notes and their documents.
    static std::vector<Note>& notes(Store& s) {
        ++s.notes_revision_;
        ++s.documents_revision_;
        ++s.shape_;
        return s.notes_;
    }
    // The position of the loaded note with `id` (the first, as a walk
    // would find it), or none.
    static std::optional<std::size_t> position_of(const Store& s, const Uuid& id);
    // The list to look a note up in; the caller counts what it changes.
    static std::vector<Note>& notes_to_search(Store& s) { return s.notes_; }
    static void note_changed(Store& s, Note& note) {
        ++s.notes_revision_;
        note.stamp = s.last_stamp_ = next_note_stamp();
    }
    static void document_changed(Store& s, Note& note) {
        ++s.documents_revision_;
        note.stamp = s.last_stamp_ = next_note_stamp();
    }
    // Stamps every note of a list that was just loaded.
    static void stamp_all(Store& s) {
        std::uint64_t stamp = next_note_stamps(s.notes_.size());
        for (Note& note : s.notes_) note.stamp = s.last_stamp_ = stamp++;
    }
    static std::vector<Error>& cleanup_failures(Store& s) { return s.cleanup_failures_; }
    static DocumentJsonWriter& json_writer(Store& s) { return s.json_writer_; }
    static Store make() { return Store(); }
    static void set_database_path(Store& s, std::filesystem::path p) { s.database_path_ = std::move(p); }
    static std::unique_ptr<StoreFileWatch>& file_watch(Store& s) { return s.file_watch_; }
    static const std::unique_ptr<StoreFileWatch>& file_watch(const Store& s) { return s.file_watch_; }
    static std::optional<std::string>& writer_failure(Store& s) { return s.writer_failure_; }
    static const std::optional<std::string>& writer_failure(const Store& s) { return s.writer_failure_; }
    static bool& syncing_while_copies_fail(Store& s) { return s.syncing_while_copies_fail_; }
    static void set_attachments_dir(Store& s, std::filesystem::path p) { s.attachments_dir_ = std::move(p); }
    static NoteStoreOptions& options(Store& s) { return s.options_; }
    static std::optional<KeptStore>& kept(Store& s) { return s.kept_; }
    static const std::optional<KeptStore>& kept(const Store& s) { return s.kept_; }
    static std::optional<std::string>& keep_failure(Store& s) { return s.keep_failure_; }
    static std::optional<std::filesystem::path>& removed_copy_beside(Store& s) { return s.removed_copy_beside_; }
    static const std::optional<std::filesystem::path>& removed_copy_beside(const Store& s) {
        return s.removed_copy_beside_;
    }
    static std::optional<Clock::time_point>& keep_again_at(Store& s) { return s.keep_again_at_; }
};

// Keeps the connection's commits in a write-ahead log that a thread of the
// store's own copies back into `file`; when that thread cannot start, each
// commit is synced as it is made and `writer_failure` says why. A file that
// cannot keep a log keeps its rollback journal.
Status keep_in_log(sqlite::Connection& db, const std::filesystem::path& file, const NoteStoreOptions& options,
                   sqlite::AtLink links, std::optional<std::string>& writer_failure);
// Writes every note of `notes` into `into`, an empty database, with the
// store's schema, in one transaction: a store of those notes alone (their
// paths without the files' identities, which the next link finds again).
Status write_notes_into(sqlite::Connection& into, const std::vector<Note>& notes);
// Watches the file the store's connection opened: every commit checks that
// it is still at its path (see `check_store_in_place`).
Status watch_store_file(Store& store);
// The save line's text for a store that went on in a kept copy.
std::string kept_store_line(const KeptStore& kept);

// Every note of the database in `notes` rowid order, with its linked paths
// and parsed document; the first unreadable row fails the whole load. `file`
// is the database that `db` has open, for the load's own reading
// connections.
Result<std::vector<Note>> load_notes(sqlite::Connection& db, const std::filesystem::path& file);

// The loaded note with `id`, or null. Finding it counts as no change.
Note* find_note(Store& store, const Uuid& id);
// The error for an id that is not loaded (a caller's mistake, reported
// instead of acted on).
Error note_not_loaded();

}  // namespace store_detail
}  // namespace dovu
