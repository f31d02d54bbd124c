#pragma once
// The guest requests answered from the collaboration store: the member's own
// record and profile, the comments of a shared note, and the member's
// notifications and activity inbox. Membership and the profile are answered
// whatever the member's status allows otherwise; the others for an approved
// member with read permission, checking the permission their work needs.

#include "error/error.hpp"
#include "records/messages.hpp"
#include "sharing/host_share.hpp"

namespace dovu::sharing {

Result<Reply> answer(const HostShare& share, const Member& member, request::Membership& membership);
Result<Reply> answer(const HostShare& share, const Member& member, request::SetProfile& profile);
Result<Reply> answer(const HostShare& share, const Member& member, request::Comments& comments);
Result<Reply> answer(const HostShare& share, const Member& member, request::AddComment& add);
Result<Reply> answer(const HostShare& share, const Member& member, request::ResolveComment& resolve);
Result<Reply> answer(const HostShare& share, const Member& member, request::Notifications& notifications);
Result<Reply> answer(const HostShare& share, const Member& member, request::ActivityInbox& inbox);
Result<Reply> answer(const HostShare& share, const Member& member, request::MarkNotificationRead& mark);

}  // namespace dovu::sharing
