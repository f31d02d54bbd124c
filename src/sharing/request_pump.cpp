#include "sharing/request_pump.hpp"

#include "sharing/host_handler.hpp"

namespace dovu::sharing {

GuestRequestAnswer host_request_answer() {
    return [](HostSession& session, Store& store, const std::optional<Uuid>& host_editing_note,
              std::string_view fingerprint, Language language, Request request, bool& changed) {
        const HostRequestContext context{store,
                                         session.shared_folder(),
                                         session.share_name(),
                                         session.collaboration(),
                                         host_editing_note,
                                         &session.note_revisions(),
                                         &session.summary_tags()};
        return answer_guest_request(context, fingerprint, language, std::move(request), changed);
    };
}

Result<Reply> dispatch_pending_request(PendingRequest& pending, HostSession& session, Store& store,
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
                               const GuestRequestAnswer& answer) {
    PumpOutcome outcome;
    const Clock& clock = session.clock();
    const Clock::time_point start = clock.now();
    for (std::size_t handled = 0; handled < kRequestsPerPoll; ++handled) {
        // One poll's work stays within its budget; what is left waits for
        // the next poll, so the window and other guests are served meanwhile.
        if (handled > 0 && clock.now() - start >= session.pump_budget()) break;
        std::optional<PendingRequest> pending = session.queue().take();
        if (!pending) break;
        if (session.stopping()) break;  // dropped: its connection ends without a reply
        Result<Reply> reply =
            dispatch_pending_request(*pending, session, store, host_editing_note, outcome.changed, answer);
        if (!reply) reply = Reply{reply::Error{reply.error().message()}};
        (void)pending->reply.send(std::move(*reply));
    }
    if (session.status().stopped()) outcome.hosting_stopped = session.status().error();
    std::size_t dropped = 0;
    for (const Error& error : session.take_ended_requests(dropped)) {
        outcome.ended_requests.push_back(share_request_ended_line(error));
    }
    outcome.activity_failures = session.collaboration().take_notices();
    return outcome;
}

PumpOutcome pump_host_requests(HostSession& session, Store& store, const std::optional<Uuid>& host_editing_note) {
    static const GuestRequestAnswer answer = host_request_answer();
    return pump_host_requests(session, store, host_editing_note, answer);
}

}  // namespace dovu::sharing
