#pragma once
// The host's answer to one guest request, made on the UI thread: the
// requesting device's member is found (or registered as pending), the request
// is checked against the member's status and permissions and the note's place
// in the shared folder, and carried out against the note store and the
// collaboration store. Refusals are translated in the guest's language.

#include <filesystem>
#include <optional>
#include <string_view>

#include "error/error.hpp"
#include "i18n/i18n.hpp"
#include "json/uuid.hpp"
#include "records/messages.hpp"
#include "sharing/collaboration/store.hpp"
#include "sharing/kept_listing.hpp"
#include "sharing/shared_folder.hpp"
#include "sharing/shared_notes.hpp"
#include "store/store.hpp"

namespace dovu::sharing {

// What one request may make the host do. A guest's saved note is at most
// this large as compact JSON (it reaches every other guest's replies).
inline constexpr std::size_t kMaxSharedDocumentBytes = 4 << 20;
using dovu::kMaxSearchCharacters;

// What one request is answered against; everything is borrowed for the call.
struct HostRequestContext {
    Store& store;
    const std::filesystem::path& shared_folder;  // canonical
    std::string_view share_name;                 // the `Directory` alias
    CollaborationStore& collaboration;           // the hosted folder's space
    // The note the host's window holds with edits not yet stored: guests may
    // neither save nor delete it.
    std::optional<Uuid> host_editing_note;
    // The revisions kept between requests (the hosting session's), or none.
    NoteRevisions* revisions = nullptr;
    // The summaries' tags kept between requests (the hosting session's), or
    // none.
    SummaryTags* summary_tags = nullptr;
    // The listing kept for guests, or none. With one, `List` and
    // `Synchronize` are answered with an empty directory: their caller
    // writes the listing's bytes in its place.
    const Listing* listing = nullptr;
    // The kept listing when it is current (built after the store's last
    // change), or none: requests find notes by id in it instead of looking
    // through every note.
    const Listing* current_listing = nullptr;
};

// One queued request after its token was found current: with this thread's
// language set to `language` for the whole call, registers the device when
// it is new, then answers the request with `handle_member_request`. Sets
// `changed` (never clears it) when a new device was registered or the
// request changed shared data. An error is a refusal or a store failure
// whose message, in the guest's language, is what the guest is told.
Result<Reply> answer_guest_request(const HostRequestContext& context, std::string_view fingerprint,
                                   Language language, Request request, bool& changed);

// The answer for `member`, in the calling thread's language: the order of
// checks (blocked, pending, read permission, the request's own permission,
// the host's unsaved edits, the note inside the folder, the revision) and the
// work. Never returns the `Error` reply; a refusal is an error.
Result<Reply> handle_member_request(const HostRequestContext& context, const Member& member, Request request);

// Whether a request answered with `reply` changed shared data: `SetProfile`,
// `Open`, `Save`, `Delete`, `AddComment` and `ResolveComment`, unless the
// reply is `Stale`.
bool request_changes_shared_state(const Request& request, const Reply& reply);

}  // namespace dovu::sharing
