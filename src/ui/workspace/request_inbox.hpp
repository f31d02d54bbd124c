#pragma once
// The running instance's inbox of handed-over paths: a second start of the
// program leaves a request file there, and the poll opens the note of each
// request, oldest first, and removes the file. A poll with nothing to do
// costs one status call of the folder.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "clock/clock.hpp"
#include "launch/launch.hpp"
#include "platform/files.hpp"
#include "ui/hosting/sharing_state.hpp"
#include "ui/workspace/messages.hpp"
#include "ui/workspace/note_actions.hpp"
#include "ui/workspace/note_selection.hpp"

namespace dovu::ui {

class RequestInbox {
public:
    RequestInbox(const launch::LaunchState& launch, Clock clock, Messages& messages, const WorkspaceSharing& sharing,
                 NoteSelection& selection, NoteActions& actions);

    struct Taken {
        bool changed = false;       // the view needs to be drawn again
        bool raise_window = false;  // a request was handled
    };
    // For each request file: saves the current note (stopping when that
    // fails), reads the path, opens the note linked to it (creating it when
    // none is) and deletes the file whether or not that worked. Failures go
    // to the error line, a success clears it; a failure to list the inbox or
    // delete a file ends the pass. A request is handled once: one that
    // cannot be deleted is skipped by later passes. Entries that are not
    // regular files are removed unopened and reported once.
    Taken take_requests();
    // How many times the inbox folder was listed (it is not while the
    // folder stands as the last listing left it).
    std::uint64_t inbox_listings() const { return inbox_listings_; }

private:
    // Reads one request file and opens its note.
    Status open_request(const platform::Directory& inbox, const launch::InboxRequest& request);

    const launch::LaunchState& launch_;
    Clock clock_;
    Messages& messages_;
    const WorkspaceSharing& sharing_;
    NoteSelection& selection_;
    NoteActions& actions_;
    // Inbox entries handled in this run that could not be removed (by name).
    std::set<std::string> handled_requests_;
    // The inbox folder's identity and times when a listing left nothing to
    // do and the times were old enough to vouch for it; a poll that finds
    // them so does not list the folder.
    struct InboxStamp {
        platform::FileIdentity identity;
        std::int64_t modified_ns = 0;
        std::int64_t changed_ns = 0;
        friend bool operator==(const InboxStamp&, const InboxStamp&) = default;
    };
    static constexpr std::int64_t kInboxSettledNs = 2'000'000'000;
    std::optional<InboxStamp> inbox_done_;
    std::uint64_t inbox_listings_ = 0;
};

}  // namespace dovu::ui
