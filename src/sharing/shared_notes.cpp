/*
 * Opens notes for guests by path and stores the documents they send back. Opening resolves the
 * path, finds or creates the note, and answers with its revision, which may come from a small
 * cache of recent ones. Saving works in stages: all images are checked and held as temporary
 * files, then moved into place, and the note is written last, so an earlier failure leaves the
 * stored note untouched and the moved files can be removed again.
 */
#include "sharing/shared_notes.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "document/document_json.hpp"
#include "i18n/i18n.hpp"
#include "platform/files.hpp"
#include "sharing/shared_images.hpp"
#include "store/paths.hpp"

namespace dovu::sharing {
namespace fs = std::filesystem;

namespace {

std::unexpected<Error> translated(std::string_view key) { return fail(std::string(translate(key))); }

const Note* linked_note(const Store& store, const fs::path& path) { return note_by_path(store.notes(), path); }

}  // namespace

// Keeps at most one entry per note, ordered by last use. With A, B, C kept, asking for an
// unchanged A rotates the list to B, C, A; if A has changed, its entry is erased and a new one
// goes to the back.
std::string NoteRevisions::revision_of(const Note& note) {
    for (auto at = kept_.begin(); at != kept_.end(); ++at) {
        if (at->id != note.id) continue;
        // The stamp is compared first, so a differing one spares the document comparison.
        if (at->stamp == note.stamp && at->document == note.document) {
            // The one asked for last moves to the back.
            std::rotate(at, at + 1, kept_.end());
            // After the rotation `at` points to another entry, so the result is taken from the
            // back.
            return kept_.back().revision;
        }
        kept_.erase(at);
        // Erasing invalidates the iterator, and no second entry for this id exists.
        break;
    }
    std::string revision = document_revision(note.document);
    if (revision.empty()) return revision;
    if (kept_.size() >= kKept) kept_.erase(kept_.begin());
    kept_.push_back(Kept{note.id, note.stamp, note.document, revision});
    return revision;
}

std::string note_revision(const Note& note, NoteRevisions* revisions) {
    return revisions != nullptr ? revisions->revision_of(note) : document_revision(note.document);
}

Result<OpenedSharedNote> open_shared_path(Store& store, const fs::path& shared_folder, const RelativePath& segments,
                                          bool may_create, NoteRevisions* revisions) {
    auto resolved = resolve_shared_path(segments, shared_folder);
    DOVU_TRY(resolved);
    const Note* found = linked_note(store, *resolved);
    bool created = false;
    if (found == nullptr) {
        auto canonical = platform::canonical_path(*resolved);
        if (!canonical) {
            return fail(Error(std::string(translate("sharing.the_host_does_not_have_this_file_or")),
                              {canonical.error().one_line()}));
        }
        // The canonical form can differ from the path asked for, so its place in the folder is
        // checked before any note is looked up or created under it.
        if (!relative_shared_path(*canonical, shared_folder)) {
            return translated("sharing.paths_outside_the_shared_folder_cannot_be_opened");
        }
        found = linked_note(store, *canonical);
        if (found == nullptr) {
            // Only creation needs the permission; a note already linked to either form of the path
            // opens without it.
            if (!may_create) return translated("sharing.you_do_not_have_permission_to_add_notes");
            auto made = create_note_for_path(store, canonical->native());
            DOVU_TRY(made);
            found = note_by_id(store, made->id);
            created = true;
        }
    }
    // Every way of finding the note passes through here, including the first lookup, which skips
    // the canonical check above.
    auto shared = ensure_note_in_shared_folder(store.notes(), shared_folder, found->id);
    DOVU_TRY(shared);
    return OpenedSharedNote{make_shared_note(*shared, note_revision(*shared->note, revisions)), created};
}

Result<reply::Saved> apply_shared_save(Store& store, const Uuid& note_id, Document document,
                                       const std::vector<ImageUpload>& uploads) {
    const Note* note = note_by_id(store, note_id);
    if (note == nullptr) return fail("the note to save is not loaded");
    // Uploads not yet claimed by an image block. The pointers refer into `uploads`, which outlives
    // the map.
    std::map<Uuid, const ImageUpload*> pending;
    for (const ImageUpload& upload : uploads) {
        if (!pending.emplace(upload.id, &upload).second) return translated("sharing.a_duplicate_image_was_attached");
    }

    struct Received {
        platform::TempFile file;
        fs::path target;
    };
    std::vector<Received> received;
    std::set<Uuid> seen;
    const fs::path& folder = store.attachments_dir();
    const Document stored_document = note->document.unpack();
    for (const Block& block : document.blocks) {
        const Attachment* image = block.as_image();
        if (image == nullptr) continue;
        if (!seen.insert(image->id).second) return translated("sharing.a_duplicate_image_was_attached");
        if (holds_same_image(stored_document, *image)) continue;
        // Reached when id, name and format do not all match a stored image. If the id alone is
        // known, the guest has altered an existing image, for example by renaming it, and that is
        // refused even if an upload came with it.
        for (const Block& old : stored_document.blocks) {
            if (const Attachment* stored = old.as_image(); stored != nullptr && stored->id == image->id) {
                return translated("sharing.the_existing_image_information_has_changed");
            }
        }
        auto upload = pending.find(image->id);
        if (upload == pending.end()) return translated("sharing.the_attached_image_was_not_received");
        DOVU_TRY(platform::create_directories(folder, 0700));
        auto file = accept_shared_image(upload->second->data, image->format, folder);
        DOVU_TRY(file);
        received.push_back(Received{std::move(*file), attachment_path(*image, folder)});
        // Claimed uploads leave the map, so what remains after the loop belongs to no new image.
        // An upload for an image the note already holds also remains and is refused.
        pending.erase(upload);
    }
    if (!pending.empty()) return translated("sharing.an_image_was_received_that_is_not_attached");

    // Computed before the document is moved into the store call below.
    std::string revision = document_revision(document);
    std::vector<fs::path> moved;
    // `moved` lists only files this call put in place, so undoing never touches an attachment that
    // was there before. Removal errors are dropped, and the caller gets the error that stopped the
    // save.
    auto remove_moved = [&] {
        for (const fs::path& path : moved) (void)platform::remove_file(path);
    };
    for (Received& r : received) {
        if (auto s = r.file.commit(r.target.filename().native(), platform::Replace::never); !s) {
            remove_moved();
            return fail(std::move(s.error()));  // the files not yet moved go with `received`
        }
        moved.push_back(r.target);
    }
    // Comes after the moves so that a stored note does not refer to images still waiting in
    // temporary files.
    if (auto s = save_note_document(store, note_id, std::move(document)); !s) {
        remove_moved();
        return fail(std::move(s.error()));
    }
    return reply::Saved{std::move(revision)};
}

}  // namespace dovu::sharing
