#pragma once
// The UI thread's side of hosting: the `Workspace` poll calls
// `pump_host_requests`, which takes at most 8 queued guest requests (fewer
// once the poll's time budget is spent), answers each one in the guest's
// language and sends the reply back to the waiting connection thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "i18n/i18n.hpp"
#include "json/uuid.hpp"
#include "records/messages.hpp"
#include "sharing/host_channels.hpp"
#include "sharing/hosting.hpp"
#include "store/store.hpp"

namespace dovu::sharing {

inline constexpr std::size_t kRequestsPerPoll = 8;

// `List` and `Synchronize`: the requests the kept listing answers.
bool is_listing_request(const Request& request);

// The note whose document the request changes (a guest's save or deletion),
// or none.
std::optional<Uuid> note_changed_by(const Request& request);

// The key of the host's text for a request of this kind that failed for a
// reason of the host's own ("Could not save the shared note."): the text the
// guest would show for a reply it cannot use.
std::string_view failure_key(const Request& request);

// The text of the Error reply for `error`, a request's failure, into `text`:
// its message when that is one of the program's own texts in the guest's
// `language`, else the text of `failure_key` in that language (nothing of a
// database's, a library's or the program's inner words reaches a guest). In
// the second case the result is the line for the host's standard error
// ("transport.share_request_ended" over the whole failure, in the calling
// thread's language, control characters escaped).
std::optional<std::string> error_reply_text(const Error& error, std::string_view failure_key, Language language,
                                            std::string& text);

// Called with each request on the UI thread before it is answered (and
// before the guest's language is set for it), so that the window can first
// record what the request is about to change.
using BeforeAnswer = std::function<void(const Request& request)>;

// Answers one authenticated request on the UI thread: registers the device
// when it is new, checks the member and carries the request out. Sets
// `changed` (never clears it) when shared data changed. An error becomes the
// Error reply by `error_reply_text`.
using GuestRequestAnswer = std::function<Result<HostReply>(HostSession& session, Store& store,
                                                       const std::optional<Uuid>& host_editing_note,
                                                       std::string_view fingerprint, Language language,
                                                       Request request, bool& changed)>;

// The UI thread's time for one slice of the walk before a listing build.
inline constexpr std::chrono::milliseconds kListingWalkSlice{4};

struct PumpOutcome {
    bool changed = false;  // at least one handled request changed shared data
    // The walk before a listing build has notes left: the pump is to be
    // called again soon (the window posts its wake-up) rather than at the
    // next poll, so a large listing is walked slice by slice with the
    // window's events in between.
    bool more_work = false;
    // Set once the accept loop has ended on an error: the window must stop
    // saying that sharing is active. The error is the one accept gave.
    std::optional<Error> hosting_stopped;
    // One line for each guest connection that ended without its reply since
    // the last poll ("transport.share_request_ended", the peer's control
    // characters escaped), for the caller to write to standard error.
    std::vector<std::string> ended_requests;
    // Lines of shared activities that could not be recorded since the last
    // poll, the guests' and the host's own, for standard error likewise.
    std::vector<std::string> activity_failures;
    // One line for each request since the last poll whose failure the guest
    // was told in the host's words instead (`error_reply_text`), for standard
    // error likewise.
    std::vector<std::string> failed_answers;
};

// The host's own answer (host_handler.hpp), over the session's folder,
// share name, collaboration store and kept listing, whose bytes a listing
// reply carries.
GuestRequestAnswer host_request_answer();

// One request: the language override set to the guest's for the whole call,
// the token object compared by identity with the current one (a renewal
// since the connection was checked refuses with "sharing.invalid_invitation"
// and nothing else is done), then `answer`.
Result<HostReply> dispatch_pending_request(PendingRequest& pending, HostSession& session, Store& store,
                                       const std::optional<Uuid>& host_editing_note, bool& changed,
                                       const GuestRequestAnswer& answer);

// At most 8 requests, each given to `before_answer` (when set) and then
// answered with `dispatch_pending_request` (a
// failure becomes an Error reply of `error_reply_text`); no further
// request is taken once the session's pump budget has passed on its clock.
// While the session is stopping a request taken is dropped without a reply.
//
// A `List` or `Synchronize` is answered with the session's kept listing once
// that was built after the share last changed; until then it waits (the
// build runs on the session's pool, and the pump is woken when it is in),
// and the listing requests that wait are answered first, in their order.
// Once a listing was built, every change of the share starts the next build
// at once.
PumpOutcome pump_host_requests(HostSession& session, Store& store, const std::optional<Uuid>& host_editing_note,
                               const GuestRequestAnswer& answer, const BeforeAnswer& before_answer = {});
// The same with `host_request_answer`: what the `Workspace` poll calls.
PumpOutcome pump_host_requests(HostSession& session, Store& store, const std::optional<Uuid>& host_editing_note,
                               const BeforeAnswer& before_answer = {});

}  // namespace dovu::sharing
