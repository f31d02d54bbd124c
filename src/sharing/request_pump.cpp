#include "sharing/request_pump.hpp"

#include "sharing/host_handler.hpp"

#include <type_traits>

namespace dovu::sharing {

bool is_listing_request(const Request& request) {
    return std::holds_alternative<request::List>(request) || std::holds_alternative<request::Synchronize>(request);
}

std::optional<Uuid> note_changed_by(const Request& request) {
    if (const auto* save = std::get_if<request::Save>(&request)) return save->id;
    if (const auto* deletion = std::get_if<request::Delete>(&request)) return deletion->id;
    return std::nullopt;
}

std::string_view failure_key(const Request& request) {
    return std::visit(
        [](const auto& r) -> std::string_view {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, request::Membership>) {
                return "transport.could_not_read_the_shared_member_information";
            } else if constexpr (std::is_same_v<R, request::SetProfile>) {
                return "sharing.could_not_save_member_settings";
            } else if constexpr (std::is_same_v<R, request::List>) {
                return "sharing.could_not_read_the_shared_notes_list";
            } else if constexpr (std::is_same_v<R, request::Synchronize>) {
                return "sharing.could_not_sync_the_shared_notes";
            } else if constexpr (std::is_same_v<R, request::Search>) {
                return "sharing.could_not_search_shared_notes";
            } else if constexpr (std::is_same_v<R, request::Open> || std::is_same_v<R, request::OpenExisting>) {
                return "sharing.could_not_open_the_shared_note";
            } else if constexpr (std::is_same_v<R, request::Save>) {
                return "sharing.could_not_save_the_shared_note";
            } else if constexpr (std::is_same_v<R, request::Image>) {
                return "sharing.could_not_open_the_attached_image";
            } else if constexpr (std::is_same_v<R, request::Delete>) {
                return "sharing.could_not_delete_the_shared_note";
            } else if constexpr (std::is_same_v<R, request::Comments>) {
                return "sharing.could_not_read_comments_on_the_shared_note";
            } else if constexpr (std::is_same_v<R, request::AddComment>) {
                return "sharing.could_not_add_the_comment";
            } else if constexpr (std::is_same_v<R, request::ResolveComment>) {
                return "sharing.could_not_change_the_comment_resolution_status";
            } else if constexpr (std::is_same_v<R, request::Notifications>) {
                return "sharing.could_not_read_the_notifications";
            } else if constexpr (std::is_same_v<R, request::ActivityInbox>) {
                return "sharing.could_not_load_shared_activity";
            } else {
                static_assert(std::is_same_v<R, request::MarkNotificationRead>, "every request has its text");
                return "sharing.could_not_change_the_notification_s_read_status";
            }
        },
        request);
}

std::optional<std::string> error_reply_text(const Error& error, std::string_view failure_key, Language language,
                                            std::string& text) {
    if (is_catalog_text(language, error.message())) {
        text = error.message();
        return std::nullopt;
    }
    text = std::string(translate_in(language, failure_key));
    return share_request_ended_line(Error(error.one_line()));
}

GuestRequestAnswer host_request_answer() {
    return [](HostSession& session, Store& store, const std::optional<Uuid>& host_editing_note,
              std::string_view fingerprint, Language language, Request request,
              bool& changed) -> Result<HostReply> {
        // A listing request reaches here once the kept listing answers it
        // (the pump holds it back until then).
        const std::shared_ptr<const Listing> kept =
            is_listing_request(request) ? session.listing().last() : nullptr;
        const std::shared_ptr<const Listing> current = session.listing().current();
        const HostRequestContext context{store,
                                         session.shared_folder(),
                                         session.share_name(),
                                         session.collaboration(),
                                         host_editing_note,
                                         &session.note_revisions(),
                                         &session.summary_tags(),
                                         kept.get(),
                                         current.get()};
        auto reply = answer_guest_request(context, fingerprint, language, std::move(request), changed);
        DOVU_TRY(reply);
        const bool carries_listing = std::holds_alternative<reply::Directory>(*reply) ||
                                     std::holds_alternative<reply::Snapshot>(*reply);
        if (kept && carries_listing) return HostReply{std::move(*reply), kept->bytes};
        return HostReply{std::move(*reply)};
    };
}

Result<HostReply> dispatch_pending_request(PendingRequest& pending, HostSession& session, Store& store,
                                       const std::optional<Uuid>& host_editing_note, bool& changed,
                                       const GuestRequestAnswer& answer) {
    LanguageOverrideScope scope(pending.language);
    if (!session.token_lock().is_current(pending.token)) {
        return fail(std::string(translate("sharing.invalid_invitation")));
    }
    return answer(session, store, host_editing_note, pending.fingerprint, pending.language,
                  std::move(pending.request), changed);
}

PumpOutcome pump_host_requests(HostSession& session, Store& store, const std::optional<Uuid>& host_editing_note,
                               const GuestRequestAnswer& answer, const BeforeAnswer& before_answer) {
    PumpOutcome outcome;
    const Clock& clock = session.clock();
    const Clock::time_point start = clock.now();
    KeptListing& listing = session.listing();
    std::deque<HostSession::WaitingRequest>& waiting = session.waiting_for_listing();
    listing.observe(store);
    std::size_t handled = 0;
    // One poll's work stays within its budget; what is left waits for the
    // next poll, so the window and other guests are served meanwhile.
    auto may_go_on = [&] {
        return handled < kRequestsPerPoll && (handled == 0 || clock.now() - start < session.pump_budget());
    };
    auto answer_one = [&](PendingRequest& pending) {
        if (before_answer) before_answer(pending.request);
        const std::string_view key = failure_key(pending.request);  // the request moves on
        Result<HostReply> reply =
            dispatch_pending_request(pending, session, store, host_editing_note, outcome.changed, answer);
        if (!reply) {
            // The guest reads only the host's own words, in its language;
            // what went wrong inside is the host's to read.
            std::string text;
            if (std::optional<std::string> line = error_reply_text(reply.error(), key, pending.language, text)) {
                outcome.failed_answers.push_back(std::move(*line));
            }
            reply = HostReply{Reply{reply::Error{std::move(text)}}};
        }
        (void)pending.reply.send(std::move(*reply));
        ++handled;
        // What the request changed in the store counts before the next one.
        listing.observe(store);
    };
    // The listing requests whose listing is in, in their order.
    auto answer_waiting = [&] {
        while (!waiting.empty() && may_go_on() && !session.stopping() && listing.serves(waiting.front().asked_at)) {
            PendingRequest pending = std::move(waiting.front().pending);
            waiting.pop_front();
            answer_one(pending);
        }
    };
    answer_waiting();
    while (may_go_on()) {
        std::optional<PendingRequest> pending = session.queue().take();
        if (!pending) break;
        if (session.stopping()) break;  // dropped: its connection ends without a reply
        if (is_listing_request(pending->request) && !listing.current()) {
            waiting.push_back({std::move(*pending), listing.changes()});
            continue;
        }
        answer_one(*pending);
    }
    // Once guests list the share, a change is walked and built at once, not
    // only when the next listing request comes: the requests in between
    // find their notes through a current listing, and the next sync finds
    // its listing ready.
    if ((!waiting.empty() || listing.last()) && !session.stopping()) {
        outcome.more_work = listing.build(store, session.shared_folder(), session.share_name(), clock,
                                          clock.now() + kListingWalkSlice);
        answer_waiting();  // a build without a pool is in already
    }
    // A member blocked or approved since is known to the connection threads
    // within a moment.
    session.refresh_member_standings();
    if (session.status().stopped()) outcome.hosting_stopped = session.status().error();
    std::size_t dropped = 0;
    for (const Error& error : session.take_ended_requests(dropped)) {
        outcome.ended_requests.push_back(share_request_ended_line(error));
    }
    outcome.activity_failures = session.collaboration().take_notices();
    return outcome;
}

PumpOutcome pump_host_requests(HostSession& session, Store& store, const std::optional<Uuid>& host_editing_note,
                               const BeforeAnswer& before_answer) {
    static const GuestRequestAnswer answer = host_request_answer();
    return pump_host_requests(session, store, host_editing_note, answer, before_answer);
}

}  // namespace dovu::sharing
