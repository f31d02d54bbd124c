#pragma once
// The sidebar's state: the tab in front, the search as typed and as the
// list shows it (a burst of keys is listed once it pauses), the folded
// paths and tags, the note index that the search and the Tags tab read,
// and the Paths tree shared by every list of the same notes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "clock/clock.hpp"
#include "jobs/background_jobs.hpp"
#include "jobs/parallel.hpp"
#include "json/uuid.hpp"
#include "store/store.hpp"
#include "ui/panels/note_tree.hpp"
#include "ui/state/note_index.hpp"
#include "ui/state/sidebar.hpp"
#include "ui/workspace/messages.hpp"
#include "ui/workspace/note_selection.hpp"

namespace dovu::ui {

// Keys typed into the search field less than this apart are one burst: the
// list follows once the burst pauses.
inline constexpr std::chrono::milliseconds kSearchBurstGap{150};

struct SidebarPorts {
    std::function<void()> notify;
    // The search text changed: the joined share's folder search follows
    // it (and the view is notified).
    std::function<void()> search_input_event;
    // The ids of notes with a comment holding the query (lower-cased).
    std::function<std::unordered_set<Uuid>(std::string_view query)> notes_with_comment;
    // The joined share's notes, for the tag groups beside the local ones.
    std::function<std::vector<SharedTagEntry>()> shared_tags;
    // There is no Admin tab while nothing is hosted.
    std::function<bool()> hosting;
    // Another tab came to the front: what the pages show follows it.
    std::function<void(SidebarTab)> tab_selected;
};

class WorkspaceSidebar {
public:
    WorkspaceSidebar(Store& store, Clock clock, Messages& messages, const NoteSelection& selection, SidebarPorts ports);

    SidebarTab sidebar_tab() const { return tab_; }
    // Brings the tab to the front as the user's choice (what the tab shows
    // counts as seen, the plug-in error line goes).
    void select_sidebar_tab(SidebarTab tab);
    // Puts the tab in front without more (a note opened elsewhere shows
    // its Paths tab).
    void set_tab(SidebarTab tab) { tab_ = tab; }

    // The search text as typed (what the field shows).
    const std::string& search_text() const { return search_text_; }
    // Sets the search text and the list follows it at once.
    void set_search_text(std::string text);
    // A keystroke in the search field: the field shows the text at once;
    // the list follows on the next turn of the window's loop, or, while keys
    // come faster than kSearchBurstGap, that long after the last one, so
    // that no list is made between two keys of a burst. The list waker is
    // asked to call run_due_list_search after the delay.
    void type_search_text(std::string text);
    // The search the list shows (it lags the typed text until it is due).
    const std::string& listed_search_text() const { return listed_search_text_; }
    // Makes the list follow the typed text when that is due; true (and the
    // view notified) when the list's search changed.
    bool run_due_list_search();
    // How the list's search is woken after its delay: the window's timer.
    // Without one nothing wakes it (tests call run_due_list_search).
    void set_list_search_waker(std::function<void(std::chrono::milliseconds)> waker) {
        list_search_waker_ = std::move(waker);
    }

    const std::set<std::filesystem::path>& collapsed_paths() const { return collapsed_paths_; }
    void toggle_collapsed_path(const std::filesystem::path& path);
    // Unfolds the path's ancestors (the path itself stays as it is).
    void reveal_path(const std::filesystem::path& path);
    const std::set<std::string>& collapsed_tags() const { return collapsed_tags_; }
    void toggle_collapsed_tag(const std::string& tag);

    // The list area of the sidebar for the current state; rows point into
    // store().notes() and are valid until the next change.
    SidebarList sidebar_list() const;
    // The same list as the sidebar draws it (SidebarList::drawn), with the
    // search results and tag groups from the note index.
    SidebarList drawn_sidebar_list();
    // What that list is made from: while it stays equal, so does the list.
    SidebarListKey sidebar_list_key() const;
    // What the list and its key are made from (a search asks the comment
    // stores): asked for once, for both, while nothing changes between.
    SidebarInput sidebar_input() const;
    SidebarList drawn_sidebar_list(const SidebarInput& input);
    SidebarListKey sidebar_list_key(const SidebarInput& input) const;

    // Starts making the Paths tree of the notes on a thread of its own, for
    // the first drawing of the list to take (while the window around it is
    // being built). Until the tree has been taken or settled no note may
    // change: the window's first drawing takes it, and the window settles it
    // before it handles any event. A tree taken after a change is dropped
    // and the broken order told on the next poll's diagnostics.
    void make_path_tree_ahead();
    // Waits for a tree made ahead and drops it.
    void settle_path_tree_ahead();
    // The Paths tree of the store's notes: made again only when the notes'
    // revision moved on since it was made.
    std::shared_ptr<const PathTree> path_tree();
    // How many times the Paths tree was made (for tests: a list of the same
    // notes does not make it again).
    std::uint64_t path_tree_builds() const { return path_tree_builds_; }
    // Makes up to `count` entries of the note index that the search and the
    // Tags tab read; true when it is complete.
    bool make_note_index(std::size_t count) { return note_index_.update_some(store_, count); }
    // Makes the whole note index on a pool thread of `jobs`, from a copy of
    // the list (the documents shared, not copied), and puts it in place on
    // this thread in one step, then calls `made`. A later start drops the
    // result of an earlier one. A note changed meanwhile is read again at
    // the index's next use, which compares every entry with its note.
    void make_note_index_in_background(jobs::BackgroundJobs& jobs, std::function<void()> made);
    // What the sidebar made of the notes (the note index, the Paths trees),
    // taken out for a program that is ending, which keeps it from being
    // freed piece by piece. The sidebar makes them again if asked.
    struct MadeFromNotes {
        NoteIndex index;
        std::shared_ptr<const PathTree> tree;
    };
    MadeFromNotes release_made_from_notes();
    // Every tag of the notes, as of each note's last change.
    std::vector<std::string> note_tags();

private:
    void notify() { ports_.notify(); }

    Store& store_;
    Clock clock_;
    Messages& messages_;
    const NoteSelection& selection_;
    SidebarPorts ports_;

    SidebarTab tab_ = SidebarTab::Paths;
    std::string search_text_;
    std::string listed_search_text_;
    std::optional<Clock::time_point> list_search_due_;
    std::optional<Clock::time_point> last_search_key_;
    std::function<void(std::chrono::milliseconds)> list_search_waker_;
    std::set<std::filesystem::path> collapsed_paths_;
    std::set<std::string> collapsed_tags_;
    // What the search and the tag groups read of each note, from its last change.
    NoteIndex note_index_;
    jobs::JobSlot note_index_slot_;
    mutable std::unordered_set<Uuid> comment_matches_;
    mutable std::vector<SharedTagEntry> shared_tags_;

    // The Paths tree made ahead (make_path_tree_ahead), for the notes at
    // this revision.
    jobs::Ahead<PathTree> loaded_tree_;
    std::uint64_t loaded_tree_revision_ = 0;
    // The Paths tree the lists share, for the notes at this revision.
    std::shared_ptr<const PathTree> path_tree_;
    std::uint64_t path_tree_revision_ = 0;
    std::uint64_t path_tree_builds_ = 0;
};

}  // namespace dovu::ui
