#pragma once
// What the hosting user's own work on shared notes tells the members: saves
// become Edited (with tags and mentions), notes made by opening a path, an
// import or a memo become Added, deletions Deleted, and changes of linked
// paths PathChanged, MovedOutside or Added. Notes outside the shared folder,
// and everything while no folder is hosted, record nothing.
//
// The window saves the selected note at every change, so a save's activity
// is not recorded with it: it waits until the note has been quiet for
// kEditActivityQuiet (or was first changed kEditActivityLongest ago), and
// is then recorded once, from the document before the first of those saves
// to the one stored now. Typing thus costs no write to the collaboration
// database per key. Waiting edits are recorded at once before anything
// else could take their place: a guest's save or deletion of the note, a
// deletion or relink of it here, the end of hosting, closing the window,
// the end of the program before its notes are let go. UI thread only.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "clock/clock.hpp"
#include "document/document.hpp"
#include "json/uuid.hpp"
#include "records/sharing_records.hpp"
#include "store/store.hpp"

namespace dovu::sharing {
class HostSession;
}

namespace dovu::ui {

// How long after the last save of a note its edit activity is recorded.
inline constexpr std::chrono::milliseconds kEditActivityQuiet{1'000};
// The longest an edit waits while the note keeps changing, so that members
// hear of a long typing session while it goes on.
inline constexpr std::chrono::seconds kEditActivityLongest{10};

struct HostActivityPorts {
    // The running host, or null.
    std::function<sharing::HostSession*()> host;
    // A line for standard error (a path change that could not be recorded).
    std::function<void(std::string)> tell;
};

class HostActivity {
public:
    HostActivity(const Store& store, Clock clock, HostActivityPorts ports);

    // The host saved the note; `before` is its document before this save
    // (taken only when no earlier save waits, else left as it is).
    void note_saved(const Uuid& id, std::vector<Block>& before);
    // Records the waiting edits that are due by the clock.
    void record_due_edits();
    // Records every waiting edit now.
    void record_edits();
    // Records the waiting edit of the note now, when one waits.
    void record_edit_of(const Uuid& id);
    bool edits_waiting() const { return !waiting_.empty(); }

    // Notes the host made (opening a linked path, an import, a memo): Added
    // for those in the shared folder.
    void notes_created(const std::vector<Uuid>& ids);

    // Taken before a change of the note's linked paths: the note's summary
    // in the share, or none (also while not hosting). Its waiting edit is
    // recorded first, under the paths it was made under.
    std::optional<Summary> summary_before_path_change(const Uuid& id);
    // After the change: what it made of the note's place in the share. A
    // failure is told as one line; the change stands.
    void paths_changed(const Uuid& id, const std::optional<Summary>& before);

    // What a deletion needs, taken before it: the note's summary and last
    // document, or none when the note is not in the share or no folder is
    // hosted. Its waiting edit is recorded first.
    struct Deletion {
        Summary summary;
        std::vector<Block> document;
    };
    std::optional<Deletion> before_deletion(const Uuid& id);
    void note_deleted(const Deletion& deletion);

private:
    struct Waiting {
        std::vector<Block> before;
        Clock::time_point first;
        Clock::time_point last;
    };
    void record(const Uuid& id, const std::vector<Block>& before);

    const Store& store_;
    Clock clock_;
    HostActivityPorts ports_;
    std::unordered_map<Uuid, Waiting> waiting_;
};

}  // namespace dovu::ui
