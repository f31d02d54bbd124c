#include "ui/workspace/request_inbox.hpp"

#include <algorithm>

namespace dovu::ui {

RequestInbox::RequestInbox(const launch::LaunchState& launch, Clock clock, Messages& messages,
                           const WorkspaceSharing& sharing, NoteSelection& selection, NoteActions& actions)
    : launch_(launch),
      clock_(std::move(clock)),
      messages_(messages),
      sharing_(sharing),
      selection_(selection),
      actions_(actions) {}

RequestInbox::Taken RequestInbox::take_requests() {
    Taken result;
    // The inbox is listed only when its entries may have changed since a
    // listing that left nothing to do: a poll with nothing to do costs one
    // status call.
    std::optional<InboxStamp> stamp;
    if (auto status = platform::path_status(launch_.inbox, false)) {
        stamp = InboxStamp{status->identity, status->modified_ns, status->changed_ns};
        if (stamp == inbox_done_) return result;
    }
    inbox_done_.reset();
    ++inbox_listings_;
    auto listing = launch::take_inbox_requests(launch_.inbox);
    if (!listing) {
        // The same failure every poll neither redraws nor flickers the view.
        result.changed = messages_.show_error_once(listing.error());
        return result;
    }
    const platform::Directory& folder = listing->folder;
    std::set<std::string> present;
    for (const launch::InboxRequest& request : listing->requests) present.insert(request.name);
    bool all_taken = true;
    for (const launch::InboxRequest& request : listing->requests) {
        // A request that was handled but could not be deleted is not opened
        // again, nor does it raise the window again.
        if (handled_requests_.contains(request.name)) continue;
        if (request.type != platform::EntryType::regular) {
            // Removed without being opened; reported once.
            auto removed = folder.remove(request.name, request.type == platform::EntryType::directory);
            if (!removed) handled_requests_.insert(request.name);
            result.changed |=
                messages_.show_error_once(removed ? launch::not_a_request_file(folder, request) : removed.error());
            continue;
        }
        // While a sharing request runs, or the selected note cannot be
        // saved, requests wait in the inbox.
        if (sharing_.request_in_progress) {
            all_taken = false;
            break;
        }
        if (!selection_.save_selected_note()) {
            result.changed = true;
            all_taken = false;
            break;
        }
        Status outcome = open_request(folder, request);
        result.changed = true;
        result.raise_window = true;
        if (auto removed = folder.remove(request.name); !removed) {
            handled_requests_.insert(request.name);
            messages_.show_error_once(removed.error());
            all_taken = false;
            break;
        }
        if (outcome) {
            messages_.clear_status_line();
        } else {
            messages_.show_error(outcome.error());
        }
    }
    // Names that are gone need no remembering.
    std::erase_if(handled_requests_, [&](const std::string& name) { return !present.contains(name); });
    // The folder's times come from a coarse clock: an entry made within the
    // same tick as the listing could leave them as they were. Only times
    // older than that tick by far vouch for an unchanged folder, and only
    // when what this listing found was all taken (the files it removed
    // changed the times again: the next poll lists once more).
    if (all_taken && stamp) {
        const std::int64_t now_ns = clock_.unix_seconds() * 1'000'000'000;
        const std::int64_t changed_ns = std::max(stamp->modified_ns, stamp->changed_ns);
        if (now_ns - changed_ns >= kInboxSettledNs) inbox_done_ = stamp;
    }
    return result;
}

Status RequestInbox::open_request(const platform::Directory& inbox, const launch::InboxRequest& request) {
    auto path = launch::read_inbox_request(inbox, request);
    DOVU_TRY(path);
    return actions_.open_linked_note(*path);
}

}  // namespace dovu::ui
