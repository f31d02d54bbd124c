#pragma once
// The host's operations behind a guest's `Open` and `Save`: opening (or
// creating) a note by its path below the shared folder, and storing a
// guest's document with the images it brings.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "records/messages.hpp"
#include "sharing/shared_folder.hpp"
#include "store/store.hpp"

namespace dovu::sharing {

// The revisions of the notes guests asked for last, each kept with the
// document it was computed from: a note asked for again unchanged (every
// sync, every open) costs a comparison of its document instead of writing
// its JSON and hashing it. A kept revision is used only when the note's
// stamp and its whole document are those it was computed for. Used on the
// UI thread only.
class NoteRevisions {
public:
    // Notes kept; the one asked for least recently goes first.
    static constexpr std::size_t kKept = 8;

    // `document_revision` of the note's document (empty when it could not
    // be computed; such a result is not kept).
    std::string revision_of(const Note& note);

private:
    struct Kept {
        Uuid id;
        std::uint64_t stamp = 0;
        PackedDocument document;
        std::string revision;
    };
    std::vector<Kept> kept_;  // the one asked for last at the back
};

// `document_revision` of the note's document, through `revisions` when given.
std::string note_revision(const Note& note, NoteRevisions* revisions);

struct OpenedSharedNote {
    SharedNote note;
    bool created = false;  // a new note was made for the path (record it as Added)
};

// The note linked to the path (the resolved path, then its canonical form,
// which must stay inside the folder); without one, a new note for it when
// `may_create`, else "sharing.you_do_not_have_permission_to_add_notes".
// The revision is taken through `revisions` when given.
Result<OpenedSharedNote> open_shared_path(Store& store, const std::filesystem::path& shared_folder,
                                          const RelativePath& segments, bool may_create,
                                          NoteRevisions* revisions = nullptr);

// Stores `document` for the note with the images it introduces (each upload
// checked and written without replacing a file). On any failure the note and
// the attachments folder are as they were. The `Saved` reply with the new
// revision.
Result<reply::Saved> apply_shared_save(Store& store, const Uuid& note_id, Document document,
                                       const std::vector<ImageUpload>& uploads);

}  // namespace dovu::sharing
