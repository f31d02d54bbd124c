/*
 * Turns typed request values into exchanges with the host and unpacks the replies into plain
 * records. Most operations go through exchange, which has send_checked turn an Error reply into a
 * failure and then insists on one reply kind. Opening and synchronising continue into
 * request_image, so a note is handed back only once its missing image files are in place, while
 * saving gathers new images first and sends them with the document. Synchronising works on raw
 * reply bytes, and two adapters convert between that form and the typed one. Nothing is kept
 * between calls except the image files and a reply buffer the caller may lend.
 */
#include "sharing/guest_requests.hpp"

#include <system_error>

#include "i18n/i18n.hpp"
#include "platform/files.hpp"
#include "sharing/shared_images.hpp"

namespace dovu::sharing {

namespace fs = std::filesystem;

namespace {

// Sends the request. An exchange that let an Error reply through still
// shows the host's text.
Result<Reply> send_checked(const GuestTransport& send, Request request) {
    auto reply = send(std::move(request));
    if (!reply) return reply;
    if (auto* refused = std::get_if<reply::Error>(&*reply)) return fail(std::move(refused->text));
    return reply;
}

// Sends the request and takes the one reply kind `Accepted`; any other kind
// is dropped for the translated `key`.
template <class Accepted>
Result<Accepted> exchange(const GuestTransport& send, Request request, std::string_view key) {
    auto reply = send_checked(send, std::move(request));
    DOVU_TRY(reply);
    if (auto* accepted = std::get_if<Accepted>(&*reply)) return std::move(*accepted);
    return fail(std::string(translate(key)));
}

// For requests where only success matters: the reply's kind is checked as in exchange and its
// content is dropped.
template <class Accepted>
Status exchange_done(const GuestTransport& send, Request request, std::string_view key) {
    auto done = exchange<Accepted>(send, std::move(request), key);
    DOVU_TRY(done);
    return {};
}

// A failed status lookup counts as no file, so request_image fetches the image instead of
// stopping. A directory of that name does not count either.
bool regular_file_exists(const fs::path& path) {
    auto status = platform::path_status(path, true);
    return status && status->type == platform::EntryType::regular;
}

}  // namespace

GuestRawTransport raw_transport(GuestTransport send) {
    return [send = std::move(send)](Request request, std::string& bytes) -> Status {
        // write_reply appends, so old bytes would otherwise stand in front of the new reply.
        // Clearing before the exchange also leaves the buffer empty when the exchange fails.
        bytes.clear();
        auto reply = send(std::move(request));
        DOVU_TRY(reply);
        write_reply(*reply, bytes);
        return {};
    };
}

GuestTransport reading_transport(GuestRawTransport send) {
    return [send = std::move(send)](Request request) -> Result<Reply> {
        std::string bytes;
        DOVU_TRY(send(std::move(request), bytes));
        auto reply = read_reply(bytes);
        DOVU_TRY(reply);
        // The raw exchange hands over an Error reply like any other bytes, so it has to become a
        // failure here for the result to keep the promise of GuestTransport.
        if (auto* refused = std::get_if<reply::Error>(&*reply)) return fail(std::move(refused->text));
        return reply;
    };
}

Result<Directory> request_list(const GuestTransport& send) {
    auto listed = exchange<reply::Directory>(send, request::List{}, "sharing.could_not_read_the_shared_notes_list");
    DOVU_TRY(listed);
    return std::move(listed->directory);
}

Result<std::vector<Summary>> request_search(const GuestTransport& send, std::string text) {
    auto found = exchange<reply::Directory>(send, request::Search{std::move(text)}, "sharing.could_not_search_shared_notes");
    DOVU_TRY(found);
    return std::move(found->directory.notes);
}

Status request_image(const GuestTransport& send, const SharedNote& note, const fs::path& attachments_dir) {
    for (const Block& block : note.document.blocks) {
        const Attachment* image = block.as_image();
        if (image == nullptr) continue;
        const fs::path target = attachment_path(*image, attachments_dir);
        // Checked afresh for each block: when two blocks lead to the same target, the first
        // fetches it and the second finds it on disk. A call repeated after a failure likewise
        // skips what the earlier one committed.
        if (regular_file_exists(target)) continue;
        auto fetched = exchange<reply::Image>(send, request::Image{note.summary.id, *image},
                                              "sharing.could_not_open_the_attached_image");
        DOVU_TRY(fetched);
        // Done only once an image has arrived, so a note with nothing to fetch does not create the
        // folder. Mode 0700 keeps it to its owner.
        DOVU_TRY(platform::create_directories(attachments_dir, 0700));
        auto file = accept_shared_image(fetched->data, image->format, attachments_dir);
        DOVU_TRY(file);
        // The final name is given only after the data was accepted. A refused image therefore
        // leaves nothing at the target that the check above would later take for a fetched one.
        if (auto moved = file->commit(target.filename().native(), platform::Replace::existing); !moved) {
            return fail(std::move(moved.error()));
        }
    }
    return {};
}

// The request's type does not enforce that a Note reply answers it; a wrong kind is noticed only
// after the exchange. One failed image fails the whole call, but images committed before it stay
// on disk.
Result<SharedNote> request_note(const GuestTransport& send, Request request, const fs::path& attachments_dir) {
    auto opened = exchange<reply::Note>(send, std::move(request), "sharing.could_not_open_the_shared_note");
    DOVU_TRY(opened);
    if (auto images = request_image(send, opened->note, attachments_dir); !images) {
        return fail(std::move(images.error()));
    }
    return std::move(opened->note);
}

Result<std::pair<RelativePath, SharedNote>> request_open_existing(const GuestTransport& send, const Uuid& id,
                                                                  const fs::path& attachments_dir) {
    auto note = request_note(send, request::OpenExisting{id}, attachments_dir);
    DOVU_TRY(note);
    // Calling front() on an empty list is undefined, hence the check. It comes after request_note,
    // so images may already have been stored when this fails.
    if (note->summary.paths.empty()) return fail(std::string(translate("sharing.the_shared_note_has_no_linked_path")));
    // Copied out because the note that owns the path is moved into the pair next.
    RelativePath first = note->summary.paths.front();
    return std::pair{std::move(first), std::move(*note)};
}

Result<SyncedSnapshot> request_synchronize(const GuestRawTransport& send,
                                           std::optional<std::pair<Uuid, std::string>> current,
                                           const fs::path& attachments_dir, const std::optional<ListingHash>& held,
                                           const ListingReadHook& listing_read, ReplyBuffer* room) {
    // The lease must last for the whole function: the bytes are parsed once as a snapshot and
    // perhaps a second time as a general reply.
    ReplyBuffer::Lease lease(room);
    std::string& bytes = lease.bytes();
    DOVU_TRY(send(request::Synchronize{std::move(current)}, bytes));
    // The result has two layers. A failure returns at once, while an empty value means the reply
    // is not the one asked for and leads to the second reading below.
    auto synced = read_synced_snapshot(bytes, held, listing_read);
    DOVU_TRY(synced);
    if (!*synced) {
        // Another kind of reply: an Error reply shows the host's text.
        auto reply = read_reply(bytes);
        if (reply) {
            if (auto* refused = std::get_if<reply::Error>(&*reply)) return fail(std::move(refused->text));
        }
        // Reached for an unexpected kind and also for bytes that cannot be read as a reply; in
        // that case the reading error gives way to this text.
        return fail(std::string(translate("sharing.could_not_sync_the_shared_notes")));
    }
    if ((*synced)->note) {
        // request_image needs typed replies, so the raw exchange is wrapped for it. If an image
        // fails, the listing just read is lost to the caller as well.
        if (auto images = request_image(reading_transport(send), *(*synced)->note, attachments_dir); !images) {
            return fail(std::move(images.error()));
        }
    }
    return std::move(**synced);
}

Result<ShareSnapshot> request_synchronize(const GuestTransport& send,
                                          std::optional<std::pair<Uuid, std::string>> current,
                                          const fs::path& attachments_dir) {
    // The typed reply is written out and read again so that both forms of the call share one path.
    // With no held hash there is nothing for the listing to match, so it is read and the directory
    // dereferenced below is present.
    auto synced = request_synchronize(raw_transport(send), std::move(current), attachments_dir, std::nullopt);
    DOVU_TRY(synced);
    return ShareSnapshot{std::move(*synced->directory), std::move(synced->note)};
}

Result<SaveOutcome> request_save(const GuestTransport& send, const SharedNote& base, Document edited,
                                 bool distinguish_stale, const fs::path& attachments_dir) {
    // Must run before `edited` is moved into the request. `base` supplies both the images to
    // compare with and the revision sent, so it has to be one note as received, not a mix of
    // versions.
    auto uploads = new_image_uploads(edited, base.document, attachments_dir);
    DOVU_TRY(uploads);
    request::Save save;
    save.distinguish_stale = distinguish_stale;
    save.id = base.summary.id;
    save.revision = base.revision;
    save.document = std::move(edited);
    save.images = std::move(*uploads);
    // Two reply kinds are acceptable here, so exchange with its single kind does not fit; the
    // host's Error text is still handled by send_checked.
    auto reply = send_checked(send, std::move(save));
    DOVU_TRY(reply);
    if (auto* saved = std::get_if<reply::Saved>(&*reply)) return SaveOutcome(std::move(*saved));
    if (std::holds_alternative<reply::Stale>(*reply)) return SaveOutcome(reply::Stale{});
    return fail(std::string(translate("sharing.could_not_save_the_shared_note")));
}

Status request_delete(const GuestTransport& send, const Uuid& id) {
    return exchange_done<reply::Done>(send, request::Delete{id}, "sharing.could_not_delete_the_shared_note");
}

Result<std::vector<Comment>> request_comments(const GuestTransport& send, const Uuid& note_id) {
    auto listed = exchange<reply::Comments>(send, request::Comments{note_id},
                                            "sharing.could_not_read_comments_on_the_shared_note");
    DOVU_TRY(listed);
    return std::move(listed->comments);
}

Result<Comment> request_add_comment(const GuestTransport& send, const Uuid& note_id,
                                    std::optional<std::uint64_t> block_index,
                                    std::optional<std::uint64_t> line_index, std::optional<Uuid> parent_id,
                                    std::string body, std::optional<std::string> expected_revision) {
    // Filled in by field name because block_index and line_index have the same type and would swap
    // unnoticed. The host compares expected_revision only for a comment on a line that is not a
    // reply.
    request::AddComment add;
    add.note_id = note_id;
    add.block_index = block_index;
    add.line_index = line_index;
    add.expected_revision = std::move(expected_revision);
    add.parent_id = parent_id;
    add.body = std::move(body);
    auto posted = exchange<reply::Comment>(send, std::move(add), "sharing.could_not_add_the_comment");
    DOVU_TRY(posted);
    return std::move(posted->comment);
}

// Only success comes back, not the changed comment, so a caller showing it must update its own
// copy or call request_comments again.
Status request_resolve_comment(const GuestTransport& send, const Uuid& note_id, const Uuid& comment_id,
                               bool resolved) {
    return exchange_done<reply::Done>(send, request::ResolveComment{note_id, comment_id, resolved},
                                      "sharing.could_not_change_the_comment_resolution_status");
}

Result<std::vector<Notification>> request_notifications(const GuestTransport& send) {
    auto listed = exchange<reply::Notifications>(send, request::Notifications{}, "sharing.could_not_read_the_notifications");
    DOVU_TRY(listed);
    return std::move(listed->notifications);
}

Result<reply::ActivityInbox> request_activity_inbox(const GuestTransport& send) {
    return exchange<reply::ActivityInbox>(send, request::ActivityInbox{}, "sharing.could_not_load_shared_activity");
}

Status request_mark_notification_read(const GuestTransport& send, const Uuid& id) {
    return exchange_done<reply::Done>(send, request::MarkNotificationRead{id},
                                      "sharing.could_not_change_the_notification_s_read_status");
}

// Callers should keep the returned member rather than the values they passed in: the host reads
// the record back from its store after the update.
Result<Member> request_set_profile(const GuestTransport& send, std::string display_name, std::string handle) {
    auto stored = exchange<reply::Membership>(send, request::SetProfile{std::move(display_name), std::move(handle)},
                                              "sharing.could_not_save_member_settings");
    DOVU_TRY(stored);
    return std::move(stored->member);
}

}  // namespace dovu::sharing
