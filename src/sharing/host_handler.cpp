#include "sharing/host_handler.hpp"

#include <string>
#include <type_traits>
#include <utility>

#include "document/document_json.hpp"
#include "records/connection.hpp"
#include "sharing/collaboration/comments.hpp"
#include "sharing/collaboration/inbox.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/collaboration/text_rules.hpp"
#include "sharing/shared_folder.hpp"
#include "sharing/shared_images.hpp"
#include "sharing/shared_notes.hpp"
#include "unicode/unicode.hpp"

namespace dovu::sharing {

namespace {

std::unexpected<Error> refuse(std::string_view key) { return fail(std::string(translate(key))); }

// The request's own work, for an approved member with read permission.
class Dispatch {
public:
    Dispatch(const HostRequestContext& context, const Member& member) : c_(context), member_(member) {}

    Result<Reply> operator()(request::Membership) { return reply::Membership{member_}; }

    Result<Reply> operator()(request::SetProfile& profile) {
        auto updated = update_member(c_.collaboration, member_.id, profile.display_name, profile.handle,
                                     member_.status, member_.permissions);
        DOVU_TRY(updated);
        auto stored = get_member(c_.collaboration, member_.id);
        DOVU_TRY(stored);
        return reply::Membership{std::move(*stored)};
    }

    Result<Reply> operator()(request::List) { return reply::Directory{whole_listing()}; }

    Result<Reply> operator()(request::Synchronize& sync) {
        ShareSnapshot snapshot;
        snapshot.directory = whole_listing();
        if (sync.current) {
            // A note that is gone or left the folder is simply not sent: the
            // directory tells the guest.
            if (auto shared =
                    find_shared(sync.current->first)) {
                std::string revision = revision_of(*shared->note);
                if (revision.empty()) return fail("could not compute the note's revision");
                if (revision != sync.current->second) snapshot.note = make_shared_note(*shared, std::move(revision));
            }
        }
        return reply::Snapshot{std::move(snapshot)};
    }

    Result<Reply> operator()(request::Search& search) {
        // The text is bounded before any work is done on it (lower-casing
        // can make a text longer, and every note is matched against it).
        if (!may_fit_after_trim(search.text, kMaxSearchCharacters)) {
            return refuse("sharing.search_text_can_be_up_to_200_characters");
        }
        const std::string_view trimmed = trim_unicode_white_space(search.text);
        if (scalar_count(trimmed) > kMaxSearchCharacters) {
            return refuse("sharing.search_text_can_be_up_to_200_characters");
        }
        const std::string text = unicode::to_lower(trimmed);
        auto matches = list_space_comment_bodies(c_.collaboration, text);
        DOVU_TRY(matches);
        return reply::Directory{listing(text, *matches)};
    }

    Result<Reply> operator()(request::Open& open) {
        auto opened =
            open_shared_path(c_.store, c_.shared_folder, open.path, member_.permissions.create, c_.revisions);
        DOVU_TRY(opened);
        if (opened->created) {
            record_shared_activity(c_.collaboration, member_, opened->note.summary, nullptr,
                                   &opened->note.document.blocks, true);
        }
        return reply::Note{std::move(opened->note)};
    }

    Result<Reply> operator()(request::OpenExisting& open) {
        auto shared = find_shared(open.id);
        DOVU_TRY(shared);
        return reply::Note{make_shared_note(*shared, revision_of(*shared->note))};
    }

    Result<Reply> operator()(request::Save& save) {
        if (!member_.permissions.edit) return refuse("sharing.you_do_not_have_permission_to_edit_this");
        DOVU_TRY(host_editing(save.id));
        auto shared = find_shared(save.id);
        DOVU_TRY(shared);
        // Colour spans must lie on their block's text; a document that breaks
        // that is refused before anything is compared or written.
        if (!spans_in_shape(save.document)) return refuse("sharing.could_not_save_the_shared_note");
        const Note& note = *shared->note;
        if (save.document == note.document) return reply::Saved{revision_of(note)};
        if (revision_of(note) != save.revision) {
            if (save.distinguish_stale) return reply::Stale{};
            return refuse("sharing.the_host_has_updated_this_note_reload_it");
        }
        // What one guest may store is bounded: every other guest's listings,
        // syncs and searches carry the note.
        if (save.images.size() > image_blocks(save.document)) {
            return refuse("sharing.an_image_was_received_that_is_not_attached");
        }
        if (document_json_size(save.document) > kMaxSharedDocumentBytes) {
            return refuse("sharing.shared_notes_can_be_up_to_4_mb");
        }
        const Summary summary = shared->summary;
        const std::vector<Block> previous = note.document.blocks();
        auto saved = apply_shared_save(c_.store, save.id, std::move(save.document), save.images);
        DOVU_TRY(saved);
        if (const Note* stored = note_by_id(c_.store, save.id)) {
            const std::vector<Block> after = stored->document.blocks();
            record_shared_activity(c_.collaboration, member_, summary, &previous, &after, true);
        }
        return reply::Saved{std::move(*saved)};
    }

    Result<Reply> operator()(request::Image& image) {
        auto shared = find_shared(image.id);
        DOVU_TRY(shared);
        if (!holds_same_image(shared->note->document.unpack(), image.image)) {
            return refuse("sharing.this_image_is_not_attached_to_the_note");
        }
        auto data = read_shared_image_file(attachment_path(image.image, c_.store.attachments_dir()));
        DOVU_TRY(data);
        return reply::Image{std::move(*data)};
    }

    Result<Reply> operator()(request::Delete& del) {
        if (!member_.permissions.delete_) return refuse("sharing.you_do_not_have_permission_to_delete_this");
        DOVU_TRY(host_editing(del.id));
        auto shared = find_shared(del.id);
        DOVU_TRY(shared);
        if (!all_paths_inside_shared_folder(shared->note->paths, c_.shared_folder)) {
            return refuse("sharing.this_note_also_has_links_outside_the_shared");
        }
        const Summary summary = shared->summary;
        const std::vector<Block> previous = shared->note->document.blocks();
        DOVU_TRY(delete_note(c_.store, del.id));
        record_shared_activity(c_.collaboration, member_, summary, &previous, nullptr, true);
        return reply::Done{};
    }

    Result<Reply> operator()(request::Comments& comments) {
        auto shared = find_shared(comments.id);
        DOVU_TRY(shared);
        auto listed = list_note_comments(c_.collaboration, comments.id, shared->note->document.unpack());
        DOVU_TRY(listed);
        return reply::Comments{std::move(*listed)};
    }

    Result<Reply> operator()(request::AddComment& add) {
        if (!member_.permissions.edit) return refuse("sharing.you_do_not_have_permission_to_post_comments");
        auto shared = find_shared(add.note_id);
        DOVU_TRY(shared);
        const Document document = shared->note->document.unpack();
        // A comment on one line names the version it was made on; replies and
        // comments on a whole paragraph are found again by fingerprint.
        if (add.expected_revision && !add.parent_id && add.line_index &&
            revision_of(*shared->note) != *add.expected_revision) {
            return refuse("sharing.the_note_has_changed_select_the_line_again");
        }
        auto comment = add_comment(c_.collaboration, member_, add.note_id, document, add.block_index, add.line_index,
                                   add.parent_id, add.body);
        DOVU_TRY(comment);
        return reply::Comment{std::move(*comment)};
    }

    Result<Reply> operator()(request::ResolveComment& resolve) {
        if (!member_.permissions.edit) return refuse("sharing.you_do_not_have_permission_to_edit_comments");
        auto shared = find_shared(resolve.note_id);
        DOVU_TRY(shared);
        auto done = set_comment_resolved(c_.collaboration, member_.id, resolve.note_id, resolve.comment_id,
                                         resolve.resolved);
        DOVU_TRY(done);
        return reply::Done{};
    }

    Result<Reply> operator()(request::Notifications) {
        auto listed = list_notifications(c_.collaboration, first_path_finder(), member_.id);
        DOVU_TRY(listed);
        return reply::Notifications{std::move(*listed)};
    }

    Result<Reply> operator()(request::ActivityInbox) {
        auto entries = list_activities(c_.collaboration, first_path_finder(), member_.id);
        DOVU_TRY(entries);
        auto handles = list_mention_handles(c_.collaboration);
        DOVU_TRY(handles);
        return reply::ActivityInbox{std::move(*entries), std::move(*handles)};
    }

    Result<Reply> operator()(request::MarkNotificationRead& mark) {
        DOVU_TRY(mark_read(c_.collaboration, member_.id, mark.id));
        return reply::Done{};
    }

private:
    const std::vector<Note>& notes() const { return c_.store.notes(); }

    // The whole listing; empty when the kept listing's bytes stand for it.
    Directory whole_listing() const {
        if (c_.listing != nullptr) return Directory{};
        return listing(std::nullopt, {});
    }

    // The note with `id` in the current kept listing when there is one (its
    // place there is its place in the store, and its summary is the one the
    // store's version gives), else found by a look through every note.
    const ListedNote* kept_entry(const Uuid& id, const Note*& note) const {
        if (c_.current_listing == nullptr) return nullptr;
        const auto at = c_.current_listing->positions.find(id);
        if (at == c_.current_listing->positions.end() || at->second >= notes().size()) return nullptr;
        const ListedNote& listed = *c_.current_listing->notes[at->second];
        const Note& stored = notes()[at->second];
        if (stored.id != id || stored.stamp != listed.stamp || stored.stamp == 0) return nullptr;
        note = &stored;
        return &listed;
    }

    Result<SharedNoteRef> find_shared(const Uuid& id) const {
        const Note* note = nullptr;
        if (const ListedNote* listed = kept_entry(id, note)) {
            if (!listed->summary) return refuse("sharing.this_note_is_outside_the_shared_folder");
            return SharedNoteRef{note, *listed->summary};
        }
        if (c_.current_listing != nullptr && !c_.current_listing->positions.contains(id)) {
            return refuse("sharing.this_note_is_outside_the_shared_folder");
        }
        return ensure_note_in_shared_folder(notes(), c_.shared_folder, id, c_.summary_tags);
    }

    SharedPathFinder first_path_finder() const {
        if (c_.current_listing == nullptr) return shared_path_finder(notes(), c_.shared_folder);
        return [this](const Uuid& id) -> std::optional<RelativePath> {
            auto found = find_shared(id);
            if (!found) return std::nullopt;
            return std::move(found->summary.paths.front());
        };
    }
    std::string revision_of(const Note& note) const { return note_revision(note, c_.revisions); }
    Directory listing(const std::optional<std::string>& search, const std::unordered_set<Uuid>& comment_matches) const {
        return build_directory_reply(notes(), c_.shared_folder, c_.share_name, search, comment_matches, c_.summary_tags);
    }

    Status host_editing(const Uuid& id) const {
        if (c_.host_editing_note && *c_.host_editing_note == id) {
            return refuse("sharing.the_host_has_unsaved_edits_in_this_note");
        }
        return {};
    }

    static std::size_t image_blocks(const Document& document) {
        std::size_t n = 0;
        for (const Block& block : document.blocks) n += block.as_image() != nullptr;
        return n;
    }

    static std::size_t document_json_size(const Document& document) {
        std::string json;
        write_document(json, document);
        return json.size();
    }

    static bool spans_in_shape(const Document& document) {
        for (const Block& block : document.blocks) {
            const TextBlock* text = block.as_text();
            if (text == nullptr || text->colors.empty()) continue;
            ColorSpans normalized = text->colors;
            normalize_color_spans(normalized, text->text);
            if (normalized != text->colors) return false;
        }
        return true;
    }

    const HostRequestContext& c_;
    const Member& member_;
};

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
    return std::visit(Dispatch(context, member), request);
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
