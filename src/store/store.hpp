#pragma once
// The note store: "dovu.sqlite3" in the data folder, holding the notes, the
// files and folders linked to them, and the settings. `open_note_store`
// opens (and creates or migrates) the database and loads every note into
// memory; the operations below change the database first and the loaded list
// only after the database accepted the change, so on failure the list is as
// before. One connection, used only on the UI thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/document.hpp"
#include "document/packed_document.hpp"
#include "document/document_json_writer.hpp"
#include "error/error.hpp"
#include "json/uuid.hpp"
#include "platform/files.hpp"
#include "store/optional_text.hpp"
#include "store/paths.hpp"
#include "store/sqlite.hpp"

namespace dovu {

// The schema version this program writes ("PRAGMA user_version").
inline constexpr std::uint32_t kNoteStoreVersion = 3;

// One note as loaded.
struct Note {
    Uuid id;
    LinkedPaths paths;  // in the order they were linked
    OptionalText alias;
    OptionalText icon;
    bool favorite = false;
    PackedDocument document;
    // Given by the store when the note is loaded or made and on each change
    // of it, from one counter: what is kept of a note (its search text, its
    // tags) is still right while its stamp is the same.
    std::uint64_t stamp = 0;
};

// What became of the file a store opened.
enum class StoreFileFate {
    in_place,
    // The folder it lay in is gone from its place (removed, moved, or
    // another folder put there), with the file and its log.
    folder_gone,
    // Another file took its place in its folder (a sync client's or a
    // restore's rename), or nothing is at its place any more.
    replaced,
    removed,
    // Another program wrote into it where it lies (a copy written over it
    // in place, as `cp` and `rsync --inplace` write): the same file, its
    // pages now the other program's.
    written_into,
    // Its owner took the store out of use (another process now works on
    // the data folder).
    taken_away,
};

// The file a store opened, by its identity on the disk, the folder it lies
// in, and the connection's log and its index beside it (the files that
// were at those names once the log was open); and what became of the file.
struct StoreFileWatch {
    StoreFileWatch() = default;
    StoreFileWatch(const StoreFileWatch&) = delete;
    StoreFileWatch& operator=(const StoreFileWatch&) = delete;
    ~StoreFileWatch();
    struct Beside {
        std::filesystem::path path;
        std::optional<platform::FileIdentity> identity;
    };
    std::filesystem::path path;
    platform::FileIdentity identity;
    std::optional<platform::FileIdentity> folder;
    // The folder, held open: where it is now once it moved.
    int folder_fd = -1;
    std::vector<Beside> beside;
    StoreFileFate fate = StoreFileFate::in_place;
    bool lost() const { return fate != StoreFileFate::in_place; }
    // Why, when its owner took it away.
    std::string why;
    // Whether another program wrote into the file since the store's last
    // write into it (the store's thread that copies the log back looks).
    std::function<bool()> written_by_another;
    // Files of another program that came to the log's names while the
    // rescue took the log away, and that it could not put back yet: where
    // each belongs and where it is.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> stranded;
};

// Where the store went on once "dovu.sqlite3" was replaced or removed: a
// copy of everything it held, in a file of its own in the data folder.
struct KeptStore {
    std::filesystem::path left;  // the file at the path the store had opened
    std::filesystem::path kept;  // the copy, where saving goes on
    bool removed = false;        // nothing was left at the path
    bool written_into = false;   // another program wrote into it in place
    // The data folder moved, with the file and its log: `kept` is the same
    // file where it is now, and the store goes on there.
    bool moved = false;
};

// How the store keeps its file: its commits go to a write-ahead log that a
// thread of the store's own copies back into the file (`Connection::
// checkpoint_in_background`), on this clock.
struct NoteStoreOptions {
    sqlite::CheckpointPolicy checkpoints{};
    Clock clock = Clock::system();
    sqlite::StartThread start_thread = sqlite::start_std_thread;
    // How the rescue of a replaced file renames the log away from its name
    // and a file of another program back (a test refuses one).
    std::function<Status(const std::filesystem::path&, const std::filesystem::path&, platform::Replace)> rename_file =
        platform::rename_file;
};

// Whether the file found at the watched path (none: nothing is there) is the
// one that was opened. Inode numbers repeat across devices, so a file on
// another device with the opened file's inode number is another file.
bool still_the_opened_file(const platform::FileIdentity& opened, const std::optional<platform::FileIdentity>& found);

class Store;
namespace store_detail {
struct Access;
}

// The store handle: the connection, every note in memory (in `notes` rowid
// order, new notes appended), and the attachments folder (not created here).
class Store {
public:
    Store(Store&&) noexcept = default;
    Store& operator=(Store&&) noexcept = default;

    const std::vector<Note>& notes() const { return notes_; }
    const std::filesystem::path& attachments_dir() const { return attachments_dir_; }
    const std::filesystem::path& database_path() const { return database_path_; }
    // The connection, for readers that need more than the operations below.
    const sqlite::Connection& connection() const { return db_; }
    // Change counters of the list, so that what is drawn from it is made
    // again only after a change: `notes_revision` grows when a note comes or
    // goes or its paths, alias, icon or favourite flag change;
    // `documents_revision` when a note comes or goes or its document changes.
    std::uint64_t notes_revision() const { return notes_revision_; }
    std::uint64_t documents_revision() const { return documents_revision_; }
    // Takes every loaded note out, leaving the list empty (the program is
    // ending and keeps them from being freed one by one); the database is
    // untouched.
    std::vector<Note> release_notes() {
        ++notes_revision_;
        ++documents_revision_;
        ++shape_;
        return std::move(notes_);
    }

private:
    Store() = default;
    friend struct store_detail::Access;
    sqlite::Connection db_;
    std::vector<Note> notes_;
    // Where each loaded note stands in `notes_`, by id: a lookup costs the
    // same however many notes there are. Made again at the first lookup
    // after notes came or went, which `shape_` counts.
    mutable std::unordered_map<Uuid, std::size_t> positions_;
    mutable std::uint64_t positions_shape_ = 0;
    std::uint64_t shape_ = 1;
    std::uint64_t notes_revision_ = 0;
    std::uint64_t documents_revision_ = 0;
    std::uint64_t last_stamp_ = 0;
    std::filesystem::path attachments_dir_;
    std::filesystem::path database_path_;
    std::vector<Error> cleanup_failures_;
    // Which file the connection opened, checked at every commit (its own
    // place, since the commit hook holds it while the store moves).
    std::unique_ptr<StoreFileWatch> file_watch_;
    // The JSON of the document saved last, block by block.
    DocumentJsonWriter json_writer_;
    // Why the thread that syncs the file could not start (commits are then
    // synced themselves); whether commits are synced now because its copies
    // keep failing.
    std::optional<std::string> writer_failure_;
    bool syncing_while_copies_fail_ = false;
    // How the file is kept, for a copy the store goes on in.
    NoteStoreOptions options_;
    // Once the file was replaced or removed: where the store went on, or
    // why it could not yet and when it tries again.
    std::optional<KeptStore> kept_;
    std::optional<std::string> keep_failure_;
    std::optional<Clock::time_point> keep_again_at_;
    // The copy a run before kept when "dovu.sqlite3" was removed, found
    // beside the empty store this opening made in its place.
    std::optional<std::filesystem::path> removed_copy_beside_;
};

// ---- Opening and lookups ---------------------------------------------------

// Opens "dovu.sqlite3" in `data_dir` (created when missing), brings its schema
// to version 3 in one transaction and loads every note. A database of a newer
// version is refused before anything is written; any unreadable row fails
// the whole opening. Saving never waits for the disk: a commit is written to
// the log and the file system, which keeps it when the program is killed,
// and the store's own thread syncs it into "dovu.sqlite3" itself within a
// second (the options' longest wait).
Result<Store> open_note_store(const std::filesystem::path& data_dir);
Result<Store> open_note_store(const std::filesystem::path& data_dir, NoteStoreOptions options);

// The loaded note with `id`, or null when no loaded note has it (callers pass
// ids taken from the list; the operations below report an unknown id as an
// error instead of acting on it).
const Note* note_by_id(const Store& store, const Uuid& id);
// The first note (in list order) linked to a path equal to `path`.
const Note* note_by_path(const std::vector<Note>& notes, const std::filesystem::path& path);

// Whether "dovu.sqlite3" is still at its path, the file the store opened.
// Once it is not, every commit to it is refused (rolled back), so nothing
// is taken as saved that would be lost with the file:
// - its folder removed or moved: this fails with
//   "launch.the_data_folder_was_removed_or_moved" for good;
// - another file at its place, or none: the store's log and its index are
//   taken away from the names where SQLite would take them for whatever
//   file is at the path (so that no start replays them onto it, whichever
//   way the program ends), everything the store held is copied into a file
//   of its own in the data folder ("dovu-replaced-" or "dovu-removed-" and
//   the local time), and the store goes on there: this succeeds, and
//   `store_health` says where. When the copy cannot be made, this fails
//   with "store.is_no_longer_the_file_dovu_opened" and tries again after
//   a while.
Status check_store_in_place(Store& store);
// Takes the store out of use for a reason its owner found (another process
// now works on the data folder): every commit is refused and
// `check_store_in_place` fails with `why` for good.
void mark_store_lost(Store& store, Error why);

// ---- How safely saved text is kept ---------------------------------------------

// What the window's save line says about the store beside a save's own
// outcome, taken from the store by `store_health`.
struct StoreHealth {
    // The thread that syncs the file could not start (every commit is then
    // synced as it is made), and why.
    std::optional<std::string> writer_failure;
    // Copies of saved text into "dovu.sqlite3" in a row that failed (the
    // disk), and for how long they have.
    int failed_copies = 0;
    std::chrono::milliseconds failing_for{0};
    // Copies in a row that another program held back (it reads the file
    // and holds a snapshot of it), and for how long: the log beside the file
    // keeps what is saved meanwhile, synced by the store's thread.
    int held_copies = 0;
    std::chrono::milliseconds held_for{0};
    // The problems the structure check found; empty when it found none or
    // has not run.
    std::vector<std::string> damage;
    // Where the store went on after its file was replaced or removed.
    std::optional<KeptStore> kept;
    // The store was made empty at this start, and beside it lies the copy
    // an earlier run kept when the file was removed (the newest of them).
    std::optional<std::filesystem::path> removed_copy_beside;
    std::filesystem::path database;
};

// Copies that fail this many times in a row over this long mean that saved
// text is not yet safe on the disk, not a moment's reader.
inline constexpr int kCopiesFailingCount = 3;
inline constexpr std::chrono::seconds kCopiesFailingTime{3};

StoreHealth store_health(const Store& store);
// Whether the copies keep failing (then commits are synced themselves).
bool copies_keep_failing(const StoreHealth& health);
// Whether another program has held the copies back for more than a moment
// (commits are not synced themselves for it: the store's thread syncs the
// log).
bool copies_held_back(const StoreHealth& health);
// The save line's text for the store's health, most urgent first (where
// the store went on after its file was replaced or removed, a damaged file,
// the copy kept when the file was removed found beside the empty store this
// start made, then a writer that could not start, then failing copies, then
// copies another program holds back); none when all is well.
std::optional<std::string> store_health_line(const StoreHealth& health);
// Makes every commit synced while the copies keep failing, and no longer
// once they succeed again.
Status follow_store_health(Store& store, const StoreHealth& health);
// Checks the file's structure on the store's own thread (never on the
// caller's); its answer comes in `store_health`. False when the store has
// no such thread.
bool check_store_structure(Store& store);

// ---- Notes and linked paths ------------------------------------------------

struct CreatedNote {
    Uuid id;
    std::filesystem::path path;
};

struct ImportedNote {
    std::filesystem::path path;
    std::optional<std::string> identity;
    std::optional<std::vector<std::uint8_t>> bookmark;
    Document document;
};

struct PathIdentity {
    std::filesystem::path path;
    std::optional<std::string> identity;
    std::optional<std::vector<std::uint8_t>> bookmark;
};

// Links the checked path to the note; nothing changes when the note already
// has it, and another note having it is an error.
Status link_path(Store& store, const Uuid& id, std::string_view text);
// The note that a path opens: the note already linked to it, or a new empty
// note (Markdown body "", not yet structured) linked to it.
Result<CreatedNote> create_note_for_path(Store& store, std::string_view text);
// Creates one linked note per item in one transaction, skipping items whose
// exact path text is already linked (also earlier in the batch). Returns the
// new ids in item order. Paths are taken as given.
Result<std::vector<Uuid>> import_notes(Store& store, std::vector<ImportedNote> items);
// Stores the document as JSON; nothing is written when its blocks are equal to
// the loaded ones. Image files no longer referred to are removed.
Status save_note_document(Store& store, const Uuid& id, Document document);
Status toggle_favorite(Store& store, const Uuid& id);
Status set_alias_and_icon(Store& store, const Uuid& id, std::optional<std::string> alias,
                          std::optional<std::string> icon);
// Deletes the note with its linked paths and image files; an id that is not
// loaded succeeds without doing anything.
Status delete_note(Store& store, const Uuid& id);
// Replaces the linked path `previous` of the note by the checked `new_text`;
// returns the new canonical path.
Result<std::filesystem::path> relink_path(Store& store, const Uuid& id, const std::filesystem::path& previous,
                                          std::string_view new_text, bool moved);
Result<PathIdentity> read_path_identity(const Store& store, const std::filesystem::path& path);
// Deletes the attachment's image file; a missing file is fine. A failure is
// "store.could_not_remove_the_image_file" with the system's text.
Status remove_attachment_file(const std::filesystem::path& attachments_dir, const Attachment& attachment);
// The image files that saving or deleting a note could not remove (those
// changes succeed all the same), oldest first, for the store's owner to
// report; taking them empties the list.
std::vector<Error> take_cleanup_failures(Store& store);
// Appends a note to the loaded list (its rows must already be in the database).
void push_note(Store& store, Note note);

// ---- Settings ----------------------------------------------------------------

// Upserts one settings value.
Status put_setting(Store& store, std::string_view key, std::string_view value);
// The value of `key`, or none when the key has no row.
Result<std::optional<std::string>> get_setting(const Store& store, std::string_view key);

}  // namespace dovu
