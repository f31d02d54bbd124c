#include "sharing/host_local.hpp"

#include <string>

#include "i18n/i18n.hpp"
#include "sharing/collaboration/comments.hpp"
#include "sharing/collaboration/inbox.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/shared_folder.hpp"

namespace dovu::sharing {

Result<Comment> add_host_comment(const std::filesystem::path& shared_folder, CollaborationStore& hosted,
                                 const std::vector<Note>& notes, const Uuid& note_id,
                                 std::optional<std::uint64_t> block_index, std::optional<std::uint64_t> line_index,
                                 const std::optional<Uuid>& parent_id, std::string_view body) {
    auto shared = ensure_note_in_shared_folder(notes, shared_folder, note_id);
    DOVU_TRY(shared);
    auto host = get_member(hosted, kHostMemberId);
    DOVU_TRY(host);
    return add_comment(hosted, *host, note_id, shared->note->document.unpack(), block_index, line_index, parent_id, body);
}

Result<Comment> add_local_comment(CollaborationStore& local, const Note& note,
                                  std::optional<std::pair<std::uint64_t, std::uint64_t>> anchor,
                                  const std::optional<Uuid>& parent_id, std::string_view body) {
    auto user = get_member(local, kHostMemberId);
    DOVU_TRY(user);
    std::optional<std::uint64_t> block, line;
    if (anchor) {
        block = anchor->first;
        line = anchor->second;
    }
    auto comment = add_comment(local, *user, note.id, note.document.unpack(), block, line, parent_id, body);
    if (!comment) return comment;
    return local_author_name(std::move(*comment));
}

Comment local_author_name(Comment comment) {
    if (comment.author_id == kHostMemberId) comment.author_name = std::string(translate("activity.local_author"));
    return comment;
}

void record_local_edit_activity(const std::filesystem::path& shared_folder, CollaborationStore& hosted,
                                const std::vector<Note>& notes, const Uuid& note_id,
                                const std::vector<Block>* before) {
    auto shared = ensure_note_in_shared_folder(notes, shared_folder, note_id);
    if (!shared) return;
    auto host = get_member(hosted, kHostMemberId);
    if (!host) return;
    const std::vector<Block> after = shared->note->document.blocks();
    record_shared_activity(hosted, *host, shared->summary, before, &after, false);
}

void record_local_delete_activity(CollaborationStore& hosted, const Summary& summary,
                                  const std::vector<Block>& last_document) {
    auto host = get_member(hosted, kHostMemberId);
    if (!host) return;
    record_shared_activity(hosted, *host, summary, &last_document, nullptr, true);
}

Status record_path_change_activity(const std::filesystem::path& shared_folder, CollaborationStore& hosted,
                                   const Note& after, const std::optional<Summary>& before) {
    const std::optional<Summary> now = shared_note_summary(after, shared_folder);
    if (!before && !now) return {};
    auto host = get_member(hosted, kHostMemberId);
    if (!host) return {};
    Status recorded;
    if (!before) {
        const std::vector<Block> blocks = after.document.blocks();
        record_shared_activity(hosted, *host, *now, nullptr, &blocks, false);
        return {};
    }
    if (!now) {
        recorded = record_path_activity(hosted, *before, *host, false);
    } else if (now->paths != before->paths) {
        recorded = record_path_activity(hosted, *now, *host, true);
    }
    if (!recorded) {
        return fail(translate_with("sharing.could_not_record_the_path_change", {{"error", recorded.error().one_line()}}));
    }
    return {};
}

HostNoteRefresh host_note_refresh(const Note* stored, const std::vector<Block>& saved_blocks,
                                  const std::vector<Block>& editor_blocks) {
    if (stored == nullptr) return HostNoteRefresh::Deleted;
    if (stored->document == PackedDocument(saved_blocks)) return HostNoteRefresh::Unchanged;
    if (editor_blocks == saved_blocks) return HostNoteRefresh::Reload;
    return HostNoteRefresh::KeepLocalEdits;
}

}  // namespace dovu::sharing
