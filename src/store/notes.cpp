// The operations on notes and their linked paths. Each writes the database
// first and changes the loaded list only once every statement succeeded.

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "utf8/utf8.hpp"
#include "document/document_json.hpp"
#include "document/markdown.hpp"
#include "i18n/i18n.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "store/store.hpp"
#include "store/import_bodies.hpp"
#include "store/store_detail.hpp"

namespace dovu {

using store_detail::Access;
using store_detail::find_note;

namespace {

// The system's own text for the error, as the user reads it.
Error os_error(int err) { return Error(system_error_text(err)); }

// Reads the path's details (following links) only to learn that it is still
// there; the details themselves are not kept.
Status check_metadata(const std::filesystem::path& path) {
    if (auto status = platform::path_status(path, true); !status) return fail(os_error(status.error().code));
    return {};
}

Uuid new_note_id() { return platform::new_uuid_v4(); }

Status bind_id(sqlite::Statement& stmt, int index, const Uuid& id) { return stmt.bind_blob(index, id.bytes()); }

std::unexpected<Error> other_note_linked(const std::filesystem::path& path) {
    return fail(translate_with("store.a_different_note_is_already_linked_to_this", {{"0", display_path(path)}}));
}

// Runs a statement that takes the note id as its only parameter.
Status run_with_id(Store& store, std::string_view sql, const Uuid& id) {
    auto stmt = Access::db(store).prepare(sql);
    DOVU_TRY(stmt);
    DOVU_TRY(bind_id(*stmt, 1, id));
    return stmt->run();
}

// The file stem as the import's alias: the last component's name without its
// last extension; a name whose only point is its first character is kept
// whole, and ".." as it is. No name (a root, an empty path): none.
std::optional<std::string> file_stem_alias(const std::filesystem::path& path) {
    const std::string& text = path.native();
    std::string_view name;
    size_t start = 0;
    while (start <= text.size()) {
        size_t slash = text.find('/', start);
        size_t end = slash == std::string::npos ? text.size() : slash;
        std::string_view part = std::string_view(text).substr(start, end - start);
        if (!part.empty() && part != ".") name = part;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (name.empty()) return std::nullopt;
    if (name != "..") {
        size_t dot = name.find_last_of('.');
        if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
    }
    if (!utf8::is_valid(name)) return std::nullopt;
    return std::string(name);
}

// The attachments of the document's image blocks, in block order.
std::vector<const Attachment*> image_attachments(const Document& document) {
    std::vector<const Attachment*> out;
    for (const Block& block : document.blocks) {
        if (const Attachment* a = block.as_image()) out.push_back(a);
    }
    return out;
}
std::vector<Attachment> image_attachments(const PackedDocument& document) {
    std::vector<Attachment> out;
    for (const BlockView block : document) {
        if (const auto a = block.as_image()) out.push_back(a->to_attachment());
    }
    return out;
}

// True when a loaded note other than `except` still shows the attachment, so
// its file must stay (an image block copied into another note keeps its id).
bool attachment_used_elsewhere(const Store& store, const Uuid& except, const Uuid& attachment) {
    for (const Note& note : store.notes()) {
        if (note.id == except) continue;
        for (const BlockView block : note.document) {
            if (const auto a = block.as_image(); a && a->id == attachment) return true;
        }
    }
    return false;
}

// An image file that could not be removed never fails the change that
// dropped it; its failure waits for the store's owner to report it.
void keep_cleanup_failure(Store& store, Status removed) {
    if (!removed) Access::cleanup_failures(store).push_back(std::move(removed.error()));
}

// While a batch is written the database's page cache holds all of it: a
// page that left the cache early would be written to the log, changed and
// written again, and the log read back at the commit. The usual size (given
// in KiB, as the default is) comes back when the batch ends; a cache whose
// size is given otherwise is left as it is. Only speed depends on it, so a
// failed setting is no failure of the batch.
class WholeBatchInCache {
public:
    WholeBatchInCache(sqlite::Connection& db, std::size_t bytes) : db_(db) {
        auto stmt = db.prepare("PRAGMA cache_size");
        if (!stmt) return;
        auto row = stmt->step();
        if (!row || !*row) return;
        auto size = stmt->column_int64(0);
        if (!size || *size >= 0) return;
        // The tables' and indexes' own pages besides the bodies.
        const std::int64_t wanted = static_cast<std::int64_t>(bytes / 1024) * 5 / 4 + 1024;
        if (wanted <= -*size) return;
        previous_ = *size;
        set_ = db.execute(("PRAGMA cache_size = " + std::to_string(-wanted)).c_str()).has_value();
    }
    ~WholeBatchInCache() {
        if (set_) (void)db_.execute(("PRAGMA cache_size = " + std::to_string(previous_)).c_str());
    }
    WholeBatchInCache(const WholeBatchInCache&) = delete;
    WholeBatchInCache& operator=(const WholeBatchInCache&) = delete;

private:
    sqlite::Connection& db_;
    std::int64_t previous_ = 0;
    bool set_ = false;
};

}  // namespace

// ---- Linking -------------------------------------------------------------------

Status link_path(Store& store, const Uuid& id, std::string_view text) {
    auto checked = check_link_path(text);
    DOVU_TRY(checked);
    Note* note = find_note(store, id);
    if (note == nullptr) return fail(store_detail::note_not_loaded());
    if (const Note* owner = note_by_path(store.notes(), checked->path)) {
        if (owner->id == id) return {};
        return other_note_linked(checked->path);
    }
    DOVU_TRY(check_metadata(checked->path));

    auto stmt = Access::db(store).prepare(
        "INSERT INTO note_paths (path, note_id, identity, bookmark) VALUES (?, ?, ?, ?)");
    DOVU_TRY(stmt);
    DOVU_TRY(stmt->bind_text(1, checked->text));
    DOVU_TRY(bind_id(*stmt, 2, id));
    DOVU_TRY(stmt->bind_null(3));
    DOVU_TRY(stmt->bind_null(4));
    DOVU_TRY(stmt->run());

    note->paths.push_back(std::move(checked->path));
    Access::note_changed(store, *note);
    return {};
}

Result<CreatedNote> create_note_for_path(Store& store, std::string_view text) {
    auto checked = check_link_path(text);
    DOVU_TRY(checked);
    if (const Note* owner = note_by_path(store.notes(), checked->path)) {
        return CreatedNote{owner->id, std::move(checked->path)};
    }
    DOVU_TRY(check_metadata(checked->path));

    const Uuid id = new_note_id();
    sqlite::Connection& db = Access::db(store);
    auto write = [&]() -> Status {
        auto transaction = sqlite::Transaction::begin(db);
        DOVU_TRY(transaction);
        auto note_stmt = db.prepare("INSERT INTO notes (id) VALUES (?)");
        DOVU_TRY(note_stmt);
        DOVU_TRY(bind_id(*note_stmt, 1, id));
        DOVU_TRY(note_stmt->run());
        auto path_stmt = db.prepare("INSERT INTO note_paths (path, note_id, identity, bookmark) VALUES (?, ?, ?, ?)");
        DOVU_TRY(path_stmt);
        DOVU_TRY(path_stmt->bind_text(1, checked->text));
        DOVU_TRY(bind_id(*path_stmt, 2, id));
        DOVU_TRY(path_stmt->bind_null(3));
        DOVU_TRY(path_stmt->bind_null(4));
        DOVU_TRY(path_stmt->run());
        return transaction->commit();
    };
    DOVU_TRY(write());

    Note note;
    note.id = id;
    note.paths.push_back(checked->path);
    note.document = markdown_to_document("");
    push_note(store, std::move(note));
    return CreatedNote{id, std::move(checked->path)};
}

Result<std::vector<Uuid>> import_notes(Store& store, std::vector<ImportedNote> items) {
    sqlite::Connection& db = Access::db(store);
    std::vector<Note> created;
    created.reserve(items.size());
    std::vector<Note> prepared;
    auto write = [&]() -> Status {
        // The bodies are written on other threads meanwhile.
        store_detail::ImportBodies bodies(items);
        // The notes that stay are made before the batch's first insert. The
        // page cache holds the whole batch while it is written and lets it go
        // at the end: notes made between its pages would stand between the
        // freed pages, which could then not be given back to the system
        // (after importing 10,000 files the process kept some 47 MB more
        // than a restart).
        prepared.reserve(items.size());
        for (const ImportedNote& item : items) {
            Note& note = prepared.emplace_back();
            note.paths.emplace_back(item.path);
            note.alias = file_stem_alias(item.path);
            note.document = PackedDocument(item.document);
        }
        const WholeBatchInCache cache(db, bodies.estimated_bytes());
        auto transaction = sqlite::Transaction::begin(db, sqlite::Transaction::Kind::immediate);
        DOVU_TRY(transaction);
        auto exists = db.prepare("SELECT EXISTS (SELECT 1 FROM note_paths WHERE path = ?)");
        DOVU_TRY(exists);
        auto insert_note = db.prepare("INSERT INTO notes (id, alias, body, structured) VALUES (?, ?, ?, 1)");
        DOVU_TRY(insert_note);
        auto insert_path = db.prepare("INSERT INTO note_paths (path, note_id, identity, bookmark) VALUES (?, ?, ?, ?)");
        DOVU_TRY(insert_path);

        for (std::size_t i = 0; i < items.size(); ++i) {
            const ImportedNote& item = items[i];
            bodies.reached(i);
            const std::string& path_text = item.path.native();
            if (!utf8::is_valid(path_text) || path_text.find('\0') != std::string::npos) {
                return fail(std::string(translate("store.the_path_cannot_be_stored_as_utf_8")));
            }
            DOVU_TRY(exists->reset());
            DOVU_TRY(exists->bind_text(1, path_text));
            auto row = exists->step();
            DOVU_TRY(row);
            if (!*row) return fail(sqlite::no_rows_error());
            auto found = exists->column_bool(0);
            DOVU_TRY(found);
            if (*found) continue;

            Note& note = prepared[i];
            note.id = new_note_id();
            const Uuid& id = note.id;
            const std::optional<std::string_view> alias = note.alias.view();
            const std::string json = bodies.take(i);

            DOVU_TRY(insert_note->reset());
            DOVU_TRY(bind_id(*insert_note, 1, id));
            DOVU_TRY(insert_note->bind_optional_text(2, alias));
            DOVU_TRY(insert_note->bind_text(3, json));
            DOVU_TRY(insert_note->run());

            DOVU_TRY(insert_path->reset());
            DOVU_TRY(insert_path->bind_text(1, path_text));
            DOVU_TRY(bind_id(*insert_path, 2, id));
            DOVU_TRY(insert_path->bind_optional_text(3, item.identity));
            DOVU_TRY(insert_path->bind_optional_blob(4, item.bookmark));
            DOVU_TRY(insert_path->run());

            created.push_back(std::move(note));
        }
        return transaction->commit();
    };
    DOVU_TRY(write());

    prepared = {};
    std::vector<Uuid> ids;
    ids.reserve(created.size());
    Access::notes(store).reserve(Access::notes(store).size() + created.size());
    for (Note& note : created) {
        ids.push_back(note.id);
        push_note(store, std::move(note));
    }
    return ids;
}

// ---- Documents, flags, deletion --------------------------------------------

Status save_note_document(Store& store, const Uuid& id, Document document) {
    Note* note = find_note(store, id);
    if (note == nullptr) return fail(store_detail::note_not_loaded());
    PackedDocument packed(document);
    if (note->document == packed) return {};

    // A note saved after every key differs from its last save in a block or
    // two: only those are written out anew.
    const std::string json = Access::json_writer(store).write(document);
    auto stmt = Access::db(store).prepare("UPDATE notes SET body = ?, structured = 1 WHERE id = ?");
    DOVU_TRY(stmt);
    DOVU_TRY(stmt->bind_text(1, json));
    DOVU_TRY(bind_id(*stmt, 2, id));
    DOVU_TRY(stmt->run());

    std::set<Uuid> kept;
    for (const Attachment* a : image_attachments(document)) kept.insert(a->id);
    for (const Attachment& a : image_attachments(note->document)) {
        if (!kept.contains(a.id) && !attachment_used_elsewhere(store, id, a.id)) {
            keep_cleanup_failure(store, remove_attachment_file(store.attachments_dir(), a));
        }
    }
    note->document = std::move(packed);
    Access::document_changed(store, *note);
    return {};
}

Status toggle_favorite(Store& store, const Uuid& id) {
    Note* note = find_note(store, id);
    if (note == nullptr) return fail(store_detail::note_not_loaded());
    DOVU_TRY(run_with_id(store, "UPDATE notes SET favorite = NOT favorite WHERE id = ?", id));
    note->favorite = !note->favorite;
    Access::note_changed(store, *note);
    return {};
}

Status set_alias_and_icon(Store& store, const Uuid& id, std::optional<std::string> alias,
                          std::optional<std::string> icon) {
    Note* note = find_note(store, id);
    if (note == nullptr) return fail(store_detail::note_not_loaded());
    auto stmt = Access::db(store).prepare("UPDATE notes SET alias = ?, icon = ? WHERE id = ?");
    DOVU_TRY(stmt);
    DOVU_TRY(stmt->bind_optional_text(1, alias));
    DOVU_TRY(stmt->bind_optional_text(2, icon));
    DOVU_TRY(bind_id(*stmt, 3, id));
    DOVU_TRY(stmt->run());
    note->alias = std::move(alias);
    note->icon = std::move(icon);
    Access::note_changed(store, *note);
    return {};
}

Status delete_note(Store& store, const Uuid& id) {
    std::vector<Note>& notes = Access::notes(store);
    auto it = std::find_if(notes.begin(), notes.end(), [&](const Note& n) { return n.id == id; });
    if (it == notes.end()) return {};
    DOVU_TRY(run_with_id(store, "DELETE FROM notes WHERE id = ?", id));
    Note removed = std::move(*it);
    notes.erase(it);
    for (const Attachment& a : image_attachments(removed.document)) {
        if (!attachment_used_elsewhere(store, id, a.id)) {
            keep_cleanup_failure(store, remove_attachment_file(store.attachments_dir(), a));
        }
    }
    return {};
}

// ---- Relinking and identities ----------------------------------------------------

Result<PathIdentity> read_path_identity(const Store& store, const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (!utf8::is_valid(text)) return fail(std::string(translate("store.could_not_read_the_linked_path")));
    auto stmt = Access::db(store).prepare("SELECT identity, bookmark FROM note_paths WHERE path = ?");
    DOVU_TRY(stmt);
    DOVU_TRY(stmt->bind_text(1, text));
    auto row = stmt->step();
    DOVU_TRY(row);
    if (!*row) return fail(sqlite::no_rows_error());
    auto identity = stmt->column_optional_text(0);
    DOVU_TRY(identity);
    auto bookmark = stmt->column_optional_blob(1);
    DOVU_TRY(bookmark);
    return PathIdentity{path, std::move(*identity), std::move(*bookmark)};
}

Result<std::filesystem::path> relink_path(Store& store, const Uuid& id, const std::filesystem::path& previous,
                                          std::string_view new_text, bool moved) {
    auto checked = check_link_path(new_text);
    DOVU_TRY(checked);
    if (!utf8::is_valid(previous.native())) {
        return fail(std::string(translate("store.could_not_read_the_linked_path")));
    }
    Note* note = find_note(store, id);
    if (note == nullptr) return fail(store_detail::note_not_loaded());
    auto slot = std::find_if(note->paths.begin(), note->paths.end(),
                             [&](const LinkedPath& p) { return p == previous; });
    if (slot == note->paths.end()) {
        return fail(std::string(translate("store.could_not_find_the_previous_linked_path")));
    }
    // The stored row is matched by the text kept in the list, which is the
    // exact text of the `path` column; `previous` may be spelled differently.
    const std::string stored_previous = slot->native();
    DOVU_TRY(check_metadata(checked->path));

    // No file identity is computed, so the new location has none.
    const std::optional<std::string> new_identity;
    if (moved) {
        auto stored = read_path_identity(store, *slot);
        DOVU_TRY(stored);
        if (!new_identity || paths_equal(checked->path, *slot) || !stored->identity ||
            *stored->identity != *new_identity) {
            return fail(std::string(translate("store.the_file_s_location_has_changed_again")));
        }
    }

    sqlite::Connection& db = Access::db(store);
    if (const Note* owner = note_by_path(store.notes(), checked->path)) {
        if (owner->id != id) return other_note_linked(checked->path);
        if (!paths_equal(checked->path, *slot)) {
            auto stmt = db.prepare("DELETE FROM note_paths WHERE path = ? AND note_id = ?");
            DOVU_TRY(stmt);
            DOVU_TRY(stmt->bind_text(1, stored_previous));
            DOVU_TRY(bind_id(*stmt, 2, id));
            DOVU_TRY(stmt->run());
            if (db.changes() != 1) return fail(std::string(translate("store.could_not_find_the_previous_linked_path")));
            note->paths.erase(slot);
            Access::note_changed(store, *note);
            return std::move(checked->path);
        }
    }

    auto stmt = db.prepare("UPDATE note_paths SET path = ?, identity = ?, bookmark = ? WHERE path = ? AND note_id = ?");
    DOVU_TRY(stmt);
    DOVU_TRY(stmt->bind_text(1, checked->text));
    DOVU_TRY(stmt->bind_optional_text(2, new_identity));
    DOVU_TRY(stmt->bind_null(3));
    DOVU_TRY(stmt->bind_text(4, stored_previous));
    DOVU_TRY(bind_id(*stmt, 5, id));
    DOVU_TRY(stmt->run());
    // Exactly the one matched row must have changed; anything else means the
    // database does not hold what the list says, and nothing is claimed.
    if (db.changes() != 1) return fail(std::string(translate("store.could_not_find_the_previous_linked_path")));
    *slot = checked->path;
    Access::note_changed(store, *note);
    return std::move(checked->path);
}

// ---- Image files and the list ----------------------------------------------------

Status remove_attachment_file(const std::filesystem::path& attachments_dir, const Attachment& attachment) {
    const std::error_code ec = platform::remove_file_or_empty_folder(attachment_path(attachment, attachments_dir));
    if (!ec) return {};
    return fail(translate_with("store.could_not_remove_the_image_file", {{"error", ec.message()}}));
}

std::vector<Error> take_cleanup_failures(Store& store) { return std::exchange(Access::cleanup_failures(store), {}); }

void push_note(Store& store, Note note) {
    std::vector<Note>& notes = Access::notes(store);
    notes.push_back(std::move(note));
    Access::note_changed(store, notes.back());
}

}  // namespace dovu
