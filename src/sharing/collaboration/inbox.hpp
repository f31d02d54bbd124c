#pragma once
// A member's inbox: comment-mention notifications and the activity feed
// (shared notes added, edited, deleted or moved; tags changed; notes that
// mention the member; join requests), marking entries read, the handles
// offered for mentions, and the comment side of the shared search.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "document/document.hpp"
#include "error/error.hpp"
#include "records/sharing_records.hpp"
#include "sharing/collaboration/store.hpp"
#include "sharing/shared_folder.hpp"
#include "store/store.hpp"

namespace dovu::sharing {

inline constexpr std::size_t kExcerptLength = 160;

// The first relative path of the note with an id when it is inside the
// shared folder, else none: how the inbox finds where its entries' notes
// are. The host's answers look notes up in its kept listing, not through a
// walk of every note for every entry.
using SharedPathFinder = std::function<std::optional<RelativePath>(const Uuid&)>;
// The finder that looks through `notes` (both are borrowed).
SharedPathFinder shared_path_finder(const std::vector<Note>& notes, const std::filesystem::path& shared_folder);

// The member's comment-mention notifications, unread first, newest first;
// notes no longer inside the folder are left out.
Result<std::vector<Notification>> list_notifications(CollaborationStore& store, const std::vector<Note>& notes,
                                                     const std::filesystem::path& shared_folder,
                                                     const Uuid& member_id);
Result<std::vector<Notification>> list_notifications(CollaborationStore& store, const SharedPathFinder& first_path,
                                                     const Uuid& member_id);
// Marks one of the member's notifications or activities read, else
// "collaboration.could_not_find_the_notification".
Status mark_read(CollaborationStore& store, const Uuid& member_id, const Uuid& entry_id);
// The notes whose comments contain `search` (trimmed and lower-cased by the
// caller) after full lower-casing.
Result<std::unordered_set<Uuid>> list_space_comment_bodies(CollaborationStore& store, std::string_view search);

// The handles mentioned in the blocks (not Code blocks or images); without
// `include_trailing_handle` a handle running to the very end of a block is
// not counted (it may still be being typed).
std::set<std::string> collect_mentions(const std::vector<Block>& blocks, bool include_trailing_handle);

// Inserts the activity for every approved member with read permission but
// the author (for "mention", only the one with `handle`); a recipient's
// unread row of the same kind and subject is updated in place instead.
// Runs inside the caller's transaction.
Status upsert_activity(CollaborationStore& store, std::string_view kind, const Uuid& subject, const Member& author,
                       const ActivityMessage& message, std::optional<std::string_view> handle = std::nullopt);
// The activities of one change of a shared note (`before`/`after` absent
// for an added/deleted note), in one transaction. A failure rolls them all
// back, is kept as the store's notice "activity.could_not_record_shared_activity"
// (control characters escaped) for the owner of standard error, and never
// fails the caller.
void record_shared_activity(CollaborationStore& store, const Member& author, const Summary& summary,
                            const std::vector<Block>* before, const std::vector<Block>* after,
                            bool include_trailing_handle);
// The same, returning the failure instead of keeping it as a notice.
Status try_record_shared_activity(CollaborationStore& store, const Member& author, const Summary& summary,
                                  const std::vector<Block>* before, const std::vector<Block>* after,
                                  bool include_trailing_handle);
// PathChanged (changed) or MovedOutside (not) for the note, in one transaction.
Status record_path_activity(CollaborationStore& store, const Summary& summary, const Member& author, bool changed);

// The member's inbox: its notifications, then its activities (unread
// first, newest first), texts rendered in the calling thread's language.
Result<std::vector<Notification>> list_activities(CollaborationStore& store, const std::vector<Note>& notes,
                                                  const std::filesystem::path& shared_folder,
                                                  const Uuid& member_id);
Result<std::vector<Notification>> list_activities(CollaborationStore& store, const SharedPathFinder& first_path,
                                                  const Uuid& member_id);
// Handles of the approved members with read permission, in byte order.
Result<std::vector<std::string>> list_mention_handles(CollaborationStore& store);

}  // namespace dovu::sharing
