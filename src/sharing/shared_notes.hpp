#pragma once
// The host's operations behind a guest's `Open` and `Save`: opening (or
// creating) a note by its path below the shared folder, and storing a
// guest's document with the images it brings.

#include <filesystem>

#include "error/error.hpp"
#include "records/messages.hpp"
#include "sharing/shared_folder.hpp"
#include "store/store.hpp"

namespace dovu::sharing {

struct OpenedSharedNote {
    SharedNote note;
    bool created = false;  // a new note was made for the path (record it as Added)
};

// The note linked to the path (the resolved path, then its canonical form,
// which must stay inside the folder); without one, a new note for it when
// `may_create`, else "sharing.you_do_not_have_permission_to_add_notes".
Result<OpenedSharedNote> open_shared_path(Store& store, const std::filesystem::path& shared_folder,
                                          const RelativePath& segments, bool may_create);

// Stores `document` for the note with the images it introduces (each upload
// checked and written without replacing a file). On any failure the note and
// the attachments folder are as they were. The `Saved` reply with the new
// revision.
Result<reply::Saved> apply_shared_save(Store& store, const Uuid& note_id, Document document,
                                       const std::vector<ImageUpload>& uploads);

}  // namespace dovu::sharing
