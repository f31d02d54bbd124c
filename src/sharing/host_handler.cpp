#include "sharing/host_handler.hpp"

#include <type_traits>
#include <utility>

#include "sharing/collaboration/members.hpp"
#include "sharing/host_collaboration_requests.hpp"
#include "sharing/host_note_requests.hpp"
#include "sharing/host_share.hpp"

namespace dovu::sharing {

namespace {

// The kinds of request that change shared data when they succeed.
bool changing_kind(const Request& request) {
    return std::visit(
        [](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            return std::is_same_v<R, request::SetProfile> || std::is_same_v<R, request::Open> ||
                   std::is_same_v<R, request::Save> || std::is_same_v<R, request::Delete> ||
                   std::is_same_v<R, request::AddComment> || std::is_same_v<R, request::ResolveComment>;
        },
        request);
}

}  // namespace

Result<Reply> handle_member_request(const HostRequestContext& context, const Member& member, Request request) {
    if (std::holds_alternative<request::Membership>(request)) return reply::Membership{member};
    if (member.status == MemberStatus::Banned) return refuse("sharing.this_member_is_blocked");
    const bool profile = std::holds_alternative<request::SetProfile>(request);
    if (!profile) {
        if (member.status == MemberStatus::Pending) return refuse("sharing.waiting_for_the_host_to_approve_access");
        if (!member.permissions.read) return refuse("sharing.read_permission_is_required_for_this_shared_folder");
    }
    // Each kind of request has its own answer, found by overload; the share
    // lives for the whole answer (an inbox's path finder refers to it).
    const HostShare share(context);
    return std::visit([&](auto& r) { return answer(share, member, r); }, request);
}

bool request_changes_shared_state(const Request& request, const Reply& reply) {
    return changing_kind(request) && !std::holds_alternative<reply::Stale>(reply) &&
           !std::holds_alternative<reply::Error>(reply);
}

Result<Reply> answer_guest_request(const HostRequestContext& context, std::string_view fingerprint,
                                   Language language, Request request, bool& changed) {
    LanguageOverrideScope guest(language);
    auto registered = register_device(context.collaboration, fingerprint);
    DOVU_TRY(registered);
    if (registered->created) changed = true;
    const bool may_change = changing_kind(request);
    auto reply = handle_member_request(context, registered->member, std::move(request));
    if (reply && may_change && !std::holds_alternative<reply::Stale>(*reply)) changed = true;
    return reply;
}

}  // namespace dovu::sharing
