#pragma once
// The Workspace: the state behind the main window. It owns the note store,
// the running instance's lock and inbox, the data folder and the theme mode
// for the whole run, and the parts that each hold one concern with its
// state (all in src/ui/workspace/):
//   selection()    the selected note, its editor and saving, the
//                  unsaved-changes prompt
//   forms()        the note form (open, link, alias and icon)
//   paths()        the checks of the selected note's linked paths
//   sidebar()      the tab, the search, the folded paths and tags, the
//                  note index and the Paths tree
//   note_actions() favourite, delete, open location, open a linked note
//   requests()     the inbox of paths handed over by a second start
//   pages()        sharing, the comments, the plug-ins and the
//                  notifications, with their models
//   host_activity() what the members hear of the host's own saves, new
//                  notes, deletions and relinks
// The Workspace makes them, wires each to the others through its ports, and
// runs the poll that drives them. No widget lives here, so all of it can be
// driven by tests.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "clock/clock.hpp"
#include "jobs/background_jobs.hpp"
#include "launch/launch.hpp"
#include "records/settings_values.hpp"
#include "store/store.hpp"
#include "ui/hosting/sharing_state.hpp"
#include "ui/panels/outline.hpp"
#include "ui/window_size.hpp"
#include "ui/workspace/host_activity.hpp"
#include "ui/workspace/messages.hpp"
#include "ui/workspace/note_actions.hpp"
#include "ui/workspace/note_forms.hpp"
#include "ui/workspace/note_selection.hpp"
#include "ui/workspace/pages.hpp"
#include "ui/workspace/path_checks.hpp"
#include "ui/workspace/request_inbox.hpp"
#include "ui/workspace/sidebar.hpp"

namespace dovu::ui {

// How often the workspace looks at its inbox (and, later, everything else
// the poll drives).
inline constexpr std::chrono::milliseconds kWorkspacePollInterval{220};

class Workspace {
public:
    Workspace(Store store, launch::LaunchState launch, std::filesystem::path data_dir, bool dark,
              WindowSize window_size, Clock clock = Clock::system());
    ~Workspace();

    // For the end of the program, before the window is taken apart: keeps
    // the notes and what the sidebar made of them out of that taking apart,
    // never to be freed, since the system takes the memory back at once as
    // the process ends and freeing it piece by piece took longer than the
    // rest of closing. The host's waiting edits are told first, while their
    // notes are still there. Everything else ends in order as before: hosting
    // stopped, the store closed with its log copied back, the lock freed.
    // Builds with the sanitizers free everything, so that their leak checks
    // keep their meaning.
    void keep_notes_at_exit();

    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // ---- The parts -------------------------------------------------------------

    NoteSelection& selection() { return selection_; }
    const NoteSelection& selection() const { return selection_; }
    NoteForms& forms() { return forms_; }
    const NoteForms& forms() const { return forms_; }
    PathChecks& paths() { return paths_; }
    const PathChecks& paths() const { return paths_; }
    WorkspaceSidebar& sidebar() { return sidebar_; }
    const WorkspaceSidebar& sidebar() const { return sidebar_; }
    NoteActions& note_actions() { return actions_; }
    const RequestInbox& requests() const { return requests_; }
    WorkspacePages& pages() { return *pages_; }
    // What the members are told of the host's own work (the settings
    // page's import reports the notes it made here).
    HostActivity& host_activity() { return activity_; }
    const WorkspacePages& pages() const { return *pages_; }

    // ---- The poll --------------------------------------------------------------

    using PollResult = WorkspacePollResult;
    // One pass of the 220 ms poll: the guests' waiting requests are answered,
    // the notifications and the joined share's sync follow when due, a
    // check of the selected note's linked paths starts when due, the data
    // folder is checked to be in place, and the inbox of handed-over paths
    // is taken (see RequestInbox).
    PollResult poll();
    // The hosting part of the poll alone, for a guest request that arrived
    // between two polls: the waiting requests are answered, and what guests
    // changed (the selected note, members, comments) is followed at once.
    PollResult answer_guest_requests();

    // ---- What more than one part shows -------------------------------------------

    // The headings of the selected note's editor, else the open shared
    // note's; empty without either.
    std::vector<OutlineRow> outline() const;
    // Focuses the heading in that editor.
    void jump_to_heading(editor::BlockId block);
    // Called after every change a view draws: the selection or its editor,
    // the save error, the banner, the form, the warnings, the sidebar.
    void set_view_listener(std::function<void()> listener) { view_listener_ = std::move(listener); }

    // ---- Window size and closing --------------------------------------------------

    // True when the delayed window-size save is to start anew.
    bool track_window_size(bool normal_state, float width, float height);
    // Writes "window-size" when the size changed; failures go to `errors`.
    void save_window_size_if_changed(std::ostream& errors);
    // The window's should-close handler: writes the size if it changed, then
    // saves the current note; true when the window may close. When the save
    // fails the unsaved-changes prompt is set.
    bool should_close(std::ostream& errors);
    const WindowSizeTracker& window_size() const { return window_size_; }
    // Replaces how "window-size" is written (tests use it to make the write fail).
    void set_window_size_writer(std::function<Status(WindowSize)> writer) { window_size_writer_ = std::move(writer); }

    // ---- State -----------------------------------------------------------------------

    Store& store() { return store_; }
    const Store& store() const { return store_; }
    const launch::LaunchState& launch_state() const { return launch_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    bool dark() const { return dark_; }
    // The appearance the settings page switched to.
    void set_dark(bool dark) { dark_ = dark; }
    const PanelWidths& panel_widths() const { return panel_widths_; }
    // The widths a handle drag set (written to the store on its release).
    void set_panel_widths(const PanelWidths& widths) { panel_widths_ = widths; }
    const std::optional<std::string>& status_line() const { return messages_.status_line(); }
    // What the save line says of the store itself while no save failed: a
    // damaged file, a writer that could not start, copies into the file
    // that keep failing (see `store_health_line`); none when all is well.
    const std::optional<std::string>& store_line() const { return store_line_; }
    // Starts the check of the store file's structure on the store's own
    // thread; the poll shows what it found. Called once the window shows.
    void check_store_structure();
    // Puts a failure of a user action on the status line (none clears it).
    void set_status_line(std::optional<std::string> text) { messages_.set_status_line(std::move(text)); }
    void retranslate_status_line() { messages_.retranslate(); }
    // The user moved on: a failed plug-in command's line goes (unless replaced).
    void clear_plugin_error_line() { messages_.clear_plugin_error(); }
    const WorkspaceSharing& sharing() const { return sharing_; }
    WorkspaceSharing& sharing() { return sharing_; }
    // Background jobs of the window; their results are applied by drain()
    // (the window drains on its event loop, tests call wait_idle and drain).
    jobs::BackgroundJobs& jobs() { return jobs_; }

private:
    void notify();
    // Shows the last image file that a save or a deletion could not remove
    // (on this thread or a guest's request); true when the line changed.
    bool report_cleanup_failures();
    // Follows the store's health: commits synced while copies fail, the
    // store line; true when the line changed.
    bool follow_store();

    // First, so that it exists before the parts below that are handed it;
    // the destructor stops it before any of them goes, since its results
    // would touch them.
    jobs::BackgroundJobs jobs_{2};
    Store store_;
    launch::LaunchState launch_;
    std::filesystem::path data_dir_;
    bool dark_;
    PanelWidths panel_widths_;
    WindowSizeTracker window_size_;
    std::function<Status(WindowSize)> window_size_writer_;
    Clock clock_;
    Messages messages_;
    WorkspaceSharing sharing_;
    std::function<void()> view_listener_;
    std::optional<std::string> store_line_;
    // What the comment stores said last of their files, said once.
    std::string comment_files_said_;
    // Before the parts that report to it.
    HostActivity activity_;

    // The parts, each made with the ones it reads; a part reaches a later
    // one through its ports.
    NoteSelection selection_;
    NoteForms forms_;
    PathChecks paths_;
    WorkspaceSidebar sidebar_;
    NoteActions actions_;
    RequestInbox requests_;
    // Made in the constructor's body; taken apart after the pool stopped.
    std::unique_ptr<WorkspacePages> pages_;
};

}  // namespace dovu::ui
