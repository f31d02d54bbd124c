#pragma once
// The guest's sharing operations: each builds one request, sends it through
// the exchange it is given and accepts exactly one kind of reply; opening,
// synchronising and saving also move the note's images. Every call blocks for
// its exchanges and belongs on a background job.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "error/error.hpp"
#include "json/uuid.hpp"
#include "records/messages.hpp"
#include "sharing/reply_buffer.hpp"
#include "sharing/shared_folder.hpp"
#include "sharing/synced_listing.hpp"

namespace dovu::sharing {

// One exchange with the host: the request sent, its reply read. A reply is
// never the Error variant: the exchange has turned it into a failure whose
// message is the host's text.
using GuestTransport = std::function<Result<Reply>(Request)>;

// One exchange whose reply frame's bytes are put into the buffer given,
// unread, of whatever kind (an Error reply too: its reader makes it the
// failure). The buffer's room is used for them; its old bytes are gone.
using GuestRawTransport = std::function<Status(Request, std::string&)>;
// The exchange `send` makes, its replies written out again: for exchanges
// that hand over replies already read (those of tests among them).
GuestRawTransport raw_transport(GuestTransport send);
// The exchange `send` makes, each reply read (an Error reply a failure with
// its text).
GuestTransport reading_transport(GuestRawTransport send);

// The outcome of a save: the host's new revision, or stale (the host's
// revision moved on and the guest asked to be told).
using SaveOutcome = std::variant<reply::Saved, reply::Stale>;

// Each function's failure for a reply of another kind is its own translated
// text alone; failures of the exchange (the host's Error texts among them)
// pass through unchanged.

Result<Directory> request_list(const GuestTransport& send);
// The matching notes only; the directory's alias and flags are dropped.
Result<std::vector<Summary>> request_search(const GuestTransport& send, std::string text);
// `Open` or `OpenExisting`; the note once its missing images are fetched.
Result<SharedNote> request_note(const GuestTransport& send, Request request,
                                const std::filesystem::path& attachments_dir);
// The note's first linked path and the note.
Result<std::pair<RelativePath, SharedNote>> request_open_existing(const GuestTransport& send, const Uuid& id,
                                                                  const std::filesystem::path& attachments_dir);
Result<ShareSnapshot> request_synchronize(const GuestTransport& send,
                                          std::optional<std::pair<Uuid, std::string>> current,
                                          const std::filesystem::path& attachments_dir);
// The same sync for a guest that holds a listing (`held`: its hash): the
// reply's listing is read only when its bytes are not those of the held
// one; `listing_read` is called when it is read. The reply is read into
// `room` when given (the buffer the guest keeps for its syncs).
Result<SyncedSnapshot> request_synchronize(const GuestRawTransport& send,
                                           std::optional<std::pair<Uuid, std::string>> current,
                                           const std::filesystem::path& attachments_dir,
                                           const std::optional<ListingHash>& held,
                                           const ListingReadHook& listing_read = {}, ReplyBuffer* room = nullptr);
// Saves `edited` over `base` (the version last received); the images that
// `base` does not hold are read before anything is sent.
Result<SaveOutcome> request_save(const GuestTransport& send, const SharedNote& base, Document edited,
                                 bool distinguish_stale, const std::filesystem::path& attachments_dir);
Status request_delete(const GuestTransport& send, const Uuid& id);
// Fetches, one exchange each in block order, every image of the note that
// has no file in the attachments folder yet, and moves it into place.
Status request_image(const GuestTransport& send, const SharedNote& note,
                     const std::filesystem::path& attachments_dir);
Result<std::vector<Comment>> request_comments(const GuestTransport& send, const Uuid& note_id);
Result<Comment> request_add_comment(const GuestTransport& send, const Uuid& note_id,
                                    std::optional<std::uint64_t> block_index,
                                    std::optional<std::uint64_t> line_index, std::optional<Uuid> parent_id,
                                    std::string body, std::optional<std::string> expected_revision);
Status request_resolve_comment(const GuestTransport& send, const Uuid& note_id, const Uuid& comment_id,
                               bool resolved);
Result<std::vector<Notification>> request_notifications(const GuestTransport& send);
// The entries and the handles offered for mentions.
Result<reply::ActivityInbox> request_activity_inbox(const GuestTransport& send);
Status request_mark_notification_read(const GuestTransport& send, const Uuid& id);
// The guest's own member record as the host stored it.
Result<Member> request_set_profile(const GuestTransport& send, std::string display_name, std::string handle);

}  // namespace dovu::sharing
