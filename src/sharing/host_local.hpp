#pragma once
// What the hosting user does to shared notes in the window, made visible to
// the guests the way their own requests would be: comments by the host
// member, and the activity of saving, creating, deleting and relinking a
// shared note. Comments on notes that are not shared go to the local space
// under the local user ("Me"). Also the decision the window makes about its
// open note after guests changed shared data. UI thread only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "document/document.hpp"
#include "error/error.hpp"
#include "json/uuid.hpp"
#include "records/sharing_records.hpp"
#include "sharing/collaboration/store.hpp"
#include "store/store.hpp"

namespace dovu::sharing {

// The hosted folder's comment by the host member: no permission or revision
// check, mentions notified, no activity. "This note is outside the shared
// folder." for a note without a linked path inside it.
Result<Comment> add_host_comment(const std::filesystem::path& shared_folder, CollaborationStore& hosted,
                                 const std::vector<Note>& notes, const Uuid& note_id,
                                 std::optional<std::uint64_t> block_index, std::optional<std::uint64_t> line_index,
                                 const std::optional<Uuid>& parent_id, std::string_view body);

// A comment on a note that is not shared, by the local user, anchored to
// (block, line) when given; its author shows as "Me" in the language in force.
Result<Comment> add_local_comment(CollaborationStore& local, const Note& note,
                                  std::optional<std::pair<std::uint64_t, std::uint64_t>> anchor,
                                  const std::optional<Uuid>& parent_id, std::string_view body);

// The comment with the host's (or local user's) author name replaced by
// "activity.local_author" in the calling thread's language.
Comment local_author_name(Comment comment);

// After the host saved a note (`before`: its document before the save) or
// created one by opening a path, importing or a plug-in memo (`before` null):
// Added or Edited for the members, with tags and mentions, when the note is
// in the share. Never fails towards the caller.
void record_local_edit_activity(const std::filesystem::path& shared_folder, CollaborationStore& hosted,
                                const std::vector<Note>& notes, const Uuid& note_id,
                                const std::vector<Block>* before);
// After the host deleted a note whose share summary (taken before) and last
// document are given: Deleted, and tags when it had any.
void record_local_delete_activity(CollaborationStore& hosted, const Summary& summary,
                                  const std::vector<Block>& last_document);
// After the host changed a note's linked paths: Added when the note came
// into the share, MovedOutside (old title) when it left it, PathChanged (new
// title) when its paths inside changed, else nothing. A failure never
// undoes the change of paths: it is returned as the one line
// "sharing.could_not_record_the_path_change" for the caller to report.
Status record_path_change_activity(const std::filesystem::path& shared_folder, CollaborationStore& hosted,
                                 const Note& after, const std::optional<Summary>& before);

// What the window does with its selected note after guests changed shared
// data. Unsaved edits in the window are never discarded: the editor is
// reloaded only while it still shows the last saved blocks.
enum class HostNoteRefresh {
    Unchanged,       // the stored blocks are the saved ones
    Reload,          // a guest changed the note and the editor holds no edits: show the stored blocks
    KeepLocalEdits,  // a guest changed the note under local edits: keep them (their save will report it)
    Deleted,         // the note is gone: drop the selection
};
HostNoteRefresh host_note_refresh(const Note* stored, const std::vector<Block>& saved_blocks,
                                  const std::vector<Block>& editor_blocks);

}  // namespace dovu::sharing
