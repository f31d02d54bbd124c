#pragma once
// Members and devices of a space: an unknown device becomes a pending member
// with a join request for the host; members are read with their devices and
// changed under fixed rules; a pending device can be joined to an approved
// member.

#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "records/sharing_records.hpp"
#include "sharing/collaboration/store.hpp"

namespace dovu::sharing {

// `last_seen` is written at most this often for a busy device.
inline constexpr std::int64_t kLastSeenInterval = 30;

// At most this many members wait for approval in a space.
inline constexpr std::size_t kMaxPendingMembers = 100;

struct RegisteredDevice {
    Member member;
    bool created = false;  // this call made the member
};

// The member owning the device, registering the device (and a pending
// member named "activity.device_name" in the calling thread's language, with
// a join-request activity for the host) when it is new. One transaction.
// A new device while 100 members are pending is refused with
// "collaboration.too_many_devices_are_waiting_for_approval_try".
Result<RegisteredDevice> register_device(CollaborationStore& store, std::string_view fingerprint);
// The member with its devices, or "collaboration.could_not_find_the_member".
Result<Member> get_member(CollaborationStore& store, const Uuid& id);
// Pending members first, then the others, each in insertion order.
Result<std::vector<Member>> list_members(CollaborationStore& store);
// Fills `member.devices`, most recently seen first.
Status list_member_devices(CollaborationStore& store, Member& member);
// Stores a trimmed display name (1 to 80 characters), a normalised handle
// (trimmed, leading "@" removed, lower case, 1 to 32 handle characters,
// unique in the space), the status and the permissions; the host member
// keeps Approved and every permission.
Status update_member(CollaborationStore& store, const Uuid& id, std::string_view display_name,
                     std::string_view handle, MemberStatus status, const Permissions& permissions);
// Moves every device of a pending member to an approved member (not the
// host) and removes the pending member, in one transaction.
Status link_pending_device(CollaborationStore& store, const Uuid& pending_id, const Uuid& target_id);
// One row of (id, display_name, handle, status, permissions), no devices.
Result<Member> read_member_row(const sqlite::Statement& row);

// The stored status word of a status.
std::string_view member_status_word(MemberStatus status);

}  // namespace dovu::sharing
