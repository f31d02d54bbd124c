#include "ui/notifications/inbox_engine.hpp"

#include <utility>

#include "sharing/guest_exchange.hpp"
#include "sharing/guest_requests.hpp"

namespace dovu::ui {

InboxEngine InboxEngine::real() {
    InboxEngine engine;
    engine.fetch_membership = [](const Connection& connection) { return sharing::fetch_membership(*connection); };
    engine.request_activity_inbox = [](const Connection& connection) {
        return sharing::request_activity_inbox(sharing::network_transport(connection));
    };
    engine.request_notifications = [](const Connection& connection) {
        return sharing::request_notifications(sharing::network_transport(connection));
    };
    engine.request_mark_read = [](const Connection& connection, const Uuid& id) {
        return sharing::request_mark_notification_read(sharing::network_transport(connection), id);
    };
    return engine;
}

GuestInboxRefresh inbox_refresh_job(const InboxEngine& engine, const InboxEngine::Connection& connection,
                                    bool supports_activity, const Uuid& session_id) {
    GuestInboxRefresh result;
    result.session_id = session_id;
    result.membership = engine.fetch_membership(connection);
    if (supports_activity) {
        result.inbox = engine.request_activity_inbox(connection);
    } else if (auto entries = engine.request_notifications(connection)) {
        result.inbox = reply::ActivityInbox{std::move(*entries), {}};
    } else {
        result.inbox = fail(std::move(entries.error()));
    }
    return result;
}

}  // namespace dovu::ui
