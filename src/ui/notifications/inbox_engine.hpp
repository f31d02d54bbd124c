#pragma once
// The inbox's guest calls behind one port, each run as a job (background
// thread), and the guest refresh's job as a plain function of them.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "error/error.hpp"
#include "json/uuid.hpp"
#include "records/messages.hpp"
#include "records/sharing_records.hpp"

namespace dovu::sharing {
struct GuestConnection;
}

namespace dovu::ui {

// The guest calls of the inbox; each is a job (background thread).
struct InboxEngine {
    using Connection = std::shared_ptr<const sharing::GuestConnection>;
    // The own member record; none for a code without a device identity.
    std::function<Result<std::optional<Member>>(const Connection&)> fetch_membership;
    std::function<Result<reply::ActivityInbox>(const Connection&)> request_activity_inbox;
    std::function<Result<std::vector<Notification>>(const Connection&)> request_notifications;
    std::function<Status(const Connection&, const Uuid&)> request_mark_read;

    static InboxEngine real();
};

// What a guest refresh brought back.
struct GuestInboxRefresh {
    Result<std::optional<Member>> membership = std::optional<Member>();
    Result<reply::ActivityInbox> inbox = reply::ActivityInbox{};
    Uuid session_id;
};

// The guest refresh's job: the membership, then the activity inbox (or the
// notifications of a host without activity), the second asked even when
// the first failed.
GuestInboxRefresh inbox_refresh_job(const InboxEngine& engine, const InboxEngine::Connection& connection,
                                    bool supports_activity, const Uuid& session_id);

}  // namespace dovu::ui
