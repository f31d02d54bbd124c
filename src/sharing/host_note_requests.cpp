#include "sharing/host_note_requests.hpp"

#include <string>
#include <utility>
#include <vector>

#include "document/document_json.hpp"
#include "records/connection.hpp"
#include "sharing/collaboration/comments.hpp"
#include "sharing/collaboration/inbox.hpp"
#include "sharing/collaboration/text_rules.hpp"
#include "sharing/shared_folder.hpp"
#include "sharing/shared_images.hpp"
#include "sharing/shared_notes.hpp"
#include "unicode/unicode.hpp"

namespace dovu::sharing {

namespace {

std::size_t image_blocks(const Document& document) {
    std::size_t n = 0;
    for (const Block& block : document.blocks) n += block.as_image() != nullptr;
    return n;
}

std::size_t document_json_size(const Document& document) {
    std::string json;
    write_document(json, document);
    return json.size();
}

bool spans_in_shape(const Document& document) {
    for (const Block& block : document.blocks) {
        const TextBlock* text = block.as_text();
        if (text == nullptr || text->colors.empty()) continue;
        ColorSpans normalized = text->colors;
        normalize_color_spans(normalized, text->text);
        if (normalized != text->colors) return false;
    }
    return true;
}

}  // namespace

Result<Reply> answer(const HostShare& share, const Member&, request::List&) {
    return reply::Directory{share.whole_listing()};
}

Result<Reply> answer(const HostShare& share, const Member&, request::Synchronize& sync) {
    ShareSnapshot snapshot;
    snapshot.directory = share.whole_listing();
    if (sync.current) {
        // A note that is gone or left the folder is simply not sent: the
        // directory tells the guest.
        if (auto shared = share.find_shared(sync.current->first)) {
            std::string revision = share.revision_of(*shared->note);
            if (revision.empty()) return fail("could not compute the note's revision");
            if (revision != sync.current->second) snapshot.note = make_shared_note(*shared, std::move(revision));
        }
    }
    return reply::Snapshot{std::move(snapshot)};
}

Result<Reply> answer(const HostShare& share, const Member&, request::Search& search) {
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
    auto matches = list_space_comment_bodies(share.context().collaboration, text);
    DOVU_TRY(matches);
    return reply::Directory{share.listing(text, *matches)};
}

Result<Reply> answer(const HostShare& share, const Member& member, request::Open& open) {
    const HostRequestContext& c = share.context();
    auto opened = open_shared_path(c.store, c.shared_folder, open.path, member.permissions.create, c.revisions);
    DOVU_TRY(opened);
    if (opened->created) {
        record_shared_activity(c.collaboration, member, opened->note.summary, nullptr, &opened->note.document.blocks,
                               true);
    }
    return reply::Note{std::move(opened->note)};
}

Result<Reply> answer(const HostShare& share, const Member&, request::OpenExisting& open) {
    auto shared = share.find_shared(open.id);
    DOVU_TRY(shared);
    return reply::Note{make_shared_note(*shared, share.revision_of(*shared->note))};
}

Result<Reply> answer(const HostShare& share, const Member& member, request::Save& save) {
    const HostRequestContext& c = share.context();
    if (!member.permissions.edit) return refuse("sharing.you_do_not_have_permission_to_edit_this");
    auto shared = share.find_changeable(save.id);
    DOVU_TRY(shared);
    // Colour spans must lie on their block's text; a document that breaks
    // that is refused before anything is compared or written.
    if (!spans_in_shape(save.document)) return refuse("sharing.could_not_save_the_shared_note");
    const Note& note = *shared->note;
    if (save.document == note.document) return reply::Saved{share.revision_of(note)};
    if (share.revision_of(note) != save.revision) {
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
    auto saved = apply_shared_save(c.store, save.id, std::move(save.document), save.images);
    DOVU_TRY(saved);
    if (const Note* stored = note_by_id(c.store, save.id)) {
        const std::vector<Block> after = stored->document.blocks();
        record_shared_activity(c.collaboration, member, summary, &previous, &after, true);
    }
    return reply::Saved{std::move(*saved)};
}

Result<Reply> answer(const HostShare& share, const Member&, request::Image& image) {
    auto shared = share.find_shared(image.id);
    DOVU_TRY(shared);
    if (!holds_same_image(shared->note->document.unpack(), image.image)) {
        return refuse("sharing.this_image_is_not_attached_to_the_note");
    }
    auto data = read_shared_image_file(attachment_path(image.image, share.context().store.attachments_dir()));
    DOVU_TRY(data);
    return reply::Image{std::move(*data)};
}

Result<Reply> answer(const HostShare& share, const Member& member, request::Delete& del) {
    const HostRequestContext& c = share.context();
    if (!member.permissions.delete_) return refuse("sharing.you_do_not_have_permission_to_delete_this");
    auto shared = share.find_changeable(del.id);
    DOVU_TRY(shared);
    if (!all_paths_inside_shared_folder(shared->note->paths, c.shared_folder)) {
        return refuse("sharing.this_note_also_has_links_outside_the_shared");
    }
    const Summary summary = shared->summary;
    const std::vector<Block> previous = shared->note->document.blocks();
    DOVU_TRY(delete_note(c.store, del.id));
    record_shared_activity(c.collaboration, member, summary, &previous, nullptr, true);
    return reply::Done{};
}

}  // namespace dovu::sharing
