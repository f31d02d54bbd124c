#pragma once
// The guest requests that read or change the share's notes, answered for an
// approved member with read permission: each checks the permission its work
// needs, then the host's unsaved edits, then the note's place in the share,
// then the revision, in that order, and works on the note store.

#include "error/error.hpp"
#include "records/messages.hpp"
#include "sharing/host_share.hpp"

namespace dovu::sharing {

Result<Reply> answer(const HostShare& share, const Member& member, request::List& list);
Result<Reply> answer(const HostShare& share, const Member& member, request::Synchronize& sync);
Result<Reply> answer(const HostShare& share, const Member& member, request::Search& search);
Result<Reply> answer(const HostShare& share, const Member& member, request::Open& open);
Result<Reply> answer(const HostShare& share, const Member& member, request::OpenExisting& open);
Result<Reply> answer(const HostShare& share, const Member& member, request::Save& save);
Result<Reply> answer(const HostShare& share, const Member& member, request::Image& image);
Result<Reply> answer(const HostShare& share, const Member& member, request::Delete& del);

}  // namespace dovu::sharing
