/*
 * Answers the guest requests about membership, comments, notifications and activity, one overload
 * of answer per request type. Each takes the member from its caller and works on the collaboration
 * store reached through the share. Requests about a note first look it up with find_shared, so
 * they fail for a note that lookup does not find. Posting and resolving comments also need the
 * edit permission, checked before anything else.
 */
#include "sharing/host_collaboration_requests.hpp"

#include <utility>

#include "sharing/collaboration/comments.hpp"
#include "sharing/collaboration/inbox.hpp"
#include "sharing/collaboration/members.hpp"

namespace dovu::sharing {

Result<Reply> answer(const HostShare&, const Member& member, request::Membership&) {
    return reply::Membership{member};
}

// The id, status and permissions come from the member record, not from the request, so a guest can
// change only its own display name and handle.
Result<Reply> answer(const HostShare& share, const Member& member, request::SetProfile& profile) {
    CollaborationStore& collaboration = share.context().collaboration;
    auto updated = update_member(collaboration, member.id, profile.display_name, profile.handle, member.status,
                                 member.permissions);
    DOVU_TRY(updated);
    // Read back because `member` still holds the values from before the update.
    auto stored = get_member(collaboration, member.id);
    DOVU_TRY(stored);
    return reply::Membership{std::move(*stored)};
}

Result<Reply> answer(const HostShare& share, const Member&, request::Comments& comments) {
    auto shared = share.find_shared(comments.id);
    DOVU_TRY(shared);
    auto listed = list_note_comments(share.context().collaboration, comments.id, shared->note->document.unpack());
    DOVU_TRY(listed);
    return reply::Comments{std::move(*listed)};
}

// The permission comes before the lookup, so a member without it gets the same refusal whether or
// not the note is found.
Result<Reply> answer(const HostShare& share, const Member& member, request::AddComment& add) {
    if (!member.permissions.edit) return refuse("sharing.you_do_not_have_permission_to_post_comments");
    auto shared = share.find_shared(add.note_id);
    DOVU_TRY(shared);
    const Document document = shared->note->document.unpack();
    // A comment on one line names the version it was made on; replies and
    // comments on a whole paragraph are found again by fingerprint.
    if (add.expected_revision && !add.parent_id && add.line_index &&
        share.revision_of(*shared->note) != *add.expected_revision) {
        return refuse("sharing.the_note_has_changed_select_the_line_again");
    }
    auto comment = add_comment(share.context().collaboration, member, add.note_id, document, add.block_index,
                               add.line_index, add.parent_id, add.body);
    DOVU_TRY(comment);
    return reply::Comment{std::move(*comment)};
}

Result<Reply> answer(const HostShare& share, const Member& member, request::ResolveComment& resolve) {
    if (!member.permissions.edit) return refuse("sharing.you_do_not_have_permission_to_edit_comments");
    // The note itself is not used further; the lookup is there to stop changes to comments on a
    // note it cannot find.
    auto shared = share.find_shared(resolve.note_id);
    DOVU_TRY(shared);
    auto done = set_comment_resolved(share.context().collaboration, member.id, resolve.note_id, resolve.comment_id,
                                     resolve.resolved);
    DOVU_TRY(done);
    return reply::Done{};
}

Result<Reply> answer(const HostShare& share, const Member& member, request::Notifications&) {
    auto listed = list_notifications(share.context().collaboration, share.first_path_finder(), member.id);
    DOVU_TRY(listed);
    return reply::Notifications{std::move(*listed)};
}

// Entries belong to the asking member, while the handles are listed without regard to who asks. If
// either list fails, neither is sent.
Result<Reply> answer(const HostShare& share, const Member& member, request::ActivityInbox&) {
    CollaborationStore& collaboration = share.context().collaboration;
    auto entries = list_activities(collaboration, share.first_path_finder(), member.id);
    DOVU_TRY(entries);
    auto handles = list_mention_handles(collaboration);
    DOVU_TRY(handles);
    return reply::ActivityInbox{std::move(*entries), std::move(*handles)};
}

// The member's id goes along with the notification's, so the store is told whose notification is
// meant.
Result<Reply> answer(const HostShare& share, const Member& member, request::MarkNotificationRead& mark) {
    DOVU_TRY(mark_read(share.context().collaboration, member.id, mark.id));
    return reply::Done{};
}

}  // namespace dovu::sharing
