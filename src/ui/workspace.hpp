#pragma once
// The Workspace: the state behind the main window. It owns the note store,
// the running instance's lock and inbox, the data folder and the theme mode
// for the whole run, and carries the operations the window's views and timers
// call. No widget lives here, so all of it can be driven by tests.

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "clock/clock.hpp"
#include "editor/editor.hpp"
#include "editor/memory_input.hpp"
#include "jobs/background_jobs.hpp"
#include "jobs/parallel.hpp"
#include "launch/launch.hpp"
#include "json/uuid.hpp"
#include "records/settings_values.hpp"
#include "store/store.hpp"
#include "ui/hosting/shared_note/shared_note_model.hpp"
#include "sharing/collaboration/store.hpp"
#include "ui/comments/comments_model.hpp"
#include "ui/hosting/sharing_model.hpp"
#include "ui/notifications/inbox_model.hpp"
#include "ui/plugins/plugin_manager.hpp"
#include "ui/panels/outline.hpp"
#include "ui/state/note_form.hpp"
#include "ui/state/path_check.hpp"
#include "ui/state/prompts.hpp"
#include "ui/state/sidebar.hpp"
#include "ui/window_size.hpp"

namespace dovu::ui {

// How often the workspace looks at its inbox (and, later, everything else
// the poll drives).
inline constexpr std::chrono::milliseconds kWorkspacePollInterval{220};

// Keys typed into the search field less than this apart are one burst: the
// list follows once the burst pauses.
inline constexpr std::chrono::milliseconds kSearchBurstGap{150};

// The interval between the starts of two checks of the selected note's
// linked paths.
inline constexpr std::chrono::seconds kPathCheckInterval{2};

// What the centre shows of the selected note.
struct SelectedNoteView {
    std::string title;
    std::optional<std::string> icon;
    bool favorite = false;
    std::vector<std::string> paths;  // as shown to the user
};

// One shown row of the path warnings: only entries whose path is still one
// of the selected note's, numbered over the shown rows.
struct PathWarningRow {
    std::filesystem::path path;
    std::string path_text;
    PathWarning warning = PathWarning::Missing;
    std::string message;       // translated
    std::size_t index = 0;     // the n of ("choose-replacement-path", n)
    std::string button_label;  // translated "Choose a new path…"
};

// What answering the unsaved-changes prompt asks of the window.
struct UnsavedOutcome {
    bool close_window = false;  // the refused close may go ahead now
};

class Workspace {
public:
    Workspace(Store store, launch::LaunchState launch, std::filesystem::path data_dir, bool dark,
              WindowSize window_size, Clock clock = Clock::system());
    ~Workspace();

    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // ---- The poll --------------------------------------------------------------

    struct PollResult {
        bool raise_window = false;  // a request was handled: bring the window to the front
        bool changed = false;       // the view needs to be drawn again
        std::vector<std::string> diagnostics;  // lines for standard error
    };
    // One pass of the 220 ms poll. It starts a check of the selected note's
    // linked paths when none runs and the last began 2 s ago or more. Its inbox step takes the request files
    // oldest first; for each it saves the current note (stopping when that
    // fails), reads the path, opens the note linked to it (creating it when
    // none is) and deletes the file whether or not that worked. Failures go
    // to the error line, a success clears it; a failure to list the inbox or
    // delete a file ends the pass. A request is handled once: one that cannot
    // be deleted is skipped by later passes. Entries that are not regular
    // files are removed unopened and reported once.
    PollResult poll();
    // The hosting part of the poll alone, for a guest request that arrived
    // between two polls: the waiting requests are answered, and what guests
    // changed (the selected note, members, comments) is followed at once.
    PollResult answer_guest_requests();
    // How many times the poll listed the inbox folder (it does not while the
    // folder stands as the last listing left it).
    std::uint64_t inbox_listings() const { return inbox_listings_; }

    // ---- Notes ---------------------------------------------------------------------

    // Saves the current note first and stays with it when that fails (the
    // unsaved-changes prompt is then set). Then a note other than the
    // selected one gets a new editor (the previous editor is dropped),
    // subscribed so that every change saves the note, and its path warnings
    // start anew; the same note again only changes the selected path. The
    // path and its ancestors are unfolded, the form is closed and the banner
    // cleared.
    void select_note(const Uuid& id, std::filesystem::path path);
    // Opens the note linked to the path (creating it when none is), switches
    // to the Paths tab and selects it through its canonical path. A path
    // inside the joined share's local copy opens the host's note there
    // instead.
    Status open_linked_note(std::string_view text);
    // Flips the favourite flag; a failure goes to the banner.
    void toggle_note_favorite(const Uuid& id);
    // The question to ask before deleting the note (its title filled in).
    DeletePrompt delete_prompt(const Uuid& id) const;
    // The deletion the user confirmed: the note leaves the store; when it
    // was selected the selection and its save error go; a Link or Alias form
    // of it is closed.
    void delete_confirmed_note(const Uuid& id);
    // Opens the folder of a linked path (the path itself when it is a
    // folder) in the file manager, off the UI thread; a failure goes to the
    // banner.
    void open_note_location(std::filesystem::path path);
    // Saves the note in the editor when its blocks differ from the saved
    // ones. True when nothing unsaved remains; false when the save failed
    // (the failure stands in save_error until a save succeeds).
    bool save_selected_note();

    // ---- The unsaved-changes prompt ----------------------------------------------------

    // Set when a note switch, a form submit or closing was refused because
    // the selected note could not be saved; the window asks it and answers.
    const std::optional<UnsavedPrompt>& unsaved_prompt() const { return unsaved_prompt_; }
    // Cancel keeps everything as it is. Retry saves again: on success the
    // refused action is carried out, on failure the prompt is set again.
    // Discard reloads the stored note into a new editor (the unsaved edits
    // are lost) and carries out the refused action.
    UnsavedOutcome answer_unsaved_prompt(UnsavedAnswer answer);

    // ---- The note form ------------------------------------------------------------------

    const std::optional<NoteForm>& form() const { return form_; }
    // Replaces the form by a new one of the kind (an Alias form starts with
    // the note's alias and icon); clears the banner.
    void open_note_form(NoteFormKind kind, std::optional<Uuid> note = std::nullopt);
    void set_form_text(std::string text);
    void cancel_note_form();
    // Saves the selected note first; then opens, links or renames. A failure
    // goes to the banner and keeps the form; success closes it.
    void submit_note_form();
    void open_icon_picker();
    // The emoji picker's answer: an emoji (Picked) or none (Dismissed).
    void apply_icon_choice(std::optional<std::string> emoji);
    void clear_form_icon();
    // A file or folder picker's answer for the form with `form_token`; an
    // answer for a form that was closed or replaced is ignored. A chosen
    // path fills the input and submits.
    void apply_form_path(std::uint64_t form_token, const PickerAnswer& answer);

    // ---- Linked-path warnings -----------------------------------------------------------

    const std::vector<PathWarningEntry>& path_warnings() const { return warnings_; }
    std::vector<PathWarningRow> path_warning_rows() const;
    // Starts a check of the selected note's paths when none runs and the
    // last began 2 s ago or more; with nothing selected drops the warnings.
    void refresh_path_warnings();
    bool path_check_running() const { return check_running_; }
    // The replacement picker's answer for the note's `old_path`.
    void apply_replacement_path(const Uuid& id, const std::filesystem::path& old_path, const PickerAnswer& answer);
    // Moves the note's link from `old_path` to `new_text`; the warnings are
    // checked again at once.
    void relink_linked_path(const Uuid& id, const std::filesystem::path& old_path, std::string_view new_text);
    // The replacement picker's title.
    static std::string replacement_prompt_title();

    // ---- Sidebar ----------------------------------------------------------------------

    SidebarTab sidebar_tab() const { return sidebar_tab_; }
    void select_sidebar_tab(SidebarTab tab);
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
    const std::set<std::string>& collapsed_tags() const { return collapsed_tags_; }
    void toggle_collapsed_tag(const std::string& tag);
    // The list area of the sidebar for the current state; rows point into
    // store().notes() and are valid until the next change.
    SidebarList sidebar_list() const;
    // The same list as the sidebar draws it (SidebarList::drawn), with the
    // search results and tag groups from the note index.
    SidebarList drawn_sidebar_list();
    // What the list and its key are made from (a search asks the comment
    // stores): asked for once, for both, while nothing changes between.
    SidebarInput sidebar_input() const;
    SidebarList drawn_sidebar_list(const SidebarInput& input);
    // Starts making the Paths tree of the notes on a thread of its own, for
    // the first drawing of the list to take (while the window around it is
    // being built). Until the tree has been taken or settled no note may
    // change: the window's first drawing takes it, and the window settles it
    // before it handles any event. A tree taken after a change is dropped
    // and the broken order told on the next poll's diagnostics.
    void make_path_tree_ahead();
    // Waits for a tree made ahead and drops it.
    void settle_path_tree_ahead();
    // What that list is made from: while it stays equal, so does the list.
    SidebarListKey sidebar_list_key() const;
    SidebarListKey sidebar_list_key(const SidebarInput& input) const;
    // The Paths tree of the store's notes: made again only when the notes'
    // revision moved on since it was made.
    std::shared_ptr<const PathTree> path_tree();
    // How many times the Paths tree was made (for tests: a list of the same
    // notes does not make it again).
    std::uint64_t path_tree_builds() const { return path_tree_builds_; }
    // Makes up to `count` entries of the note index that the search and the
    // Tags tab read; true when it is complete.
    bool make_note_index(std::size_t count) { return note_index_.update_some(store_.notes(), count); }

    // ---- Outline ----------------------------------------------------------------------

    // The headings of the selected note's editor; empty without one.
    std::vector<OutlineRow> outline() const;
    // Focuses the heading in the editor: the caret at its start, its row at
    // the top of the editor's list, its outline row highlighted.
    void jump_to_heading(editor::BlockId block);
    // Puts the caret on the tag's next occurrence in the selected note; the
    // outline's highlight goes.
    void reveal_tag(std::string_view tag);

    // ---- The editor of the selected note ------------------------------------------------

    // The editor of the selected note; null when none is selected.
    editor::Editor* editor() { return editor_.get(); }
    // Tells editors apart: it grows each time a new editor is made.
    std::uint64_t editor_serial() const { return editor_serial_; }
    // The blocks as last loaded or saved.
    const std::vector<Block>& saved_blocks() const { return saved_blocks_; }
    // Where editors are shown: the window's editor view. Without one, they
    // live on an in-memory host (tests).
    void set_editor_host(editor::EditorHost* host) { editor_host_ = host; }
    // Called after every change a view draws: the selection or its editor,
    // the save error, the banner, the form, the warnings, the sidebar.
    void set_view_listener(std::function<void()> listener) { view_listener_ = std::move(listener); }
    // Called after every edit in the selected note's editor, once the edit
    // was saved (or its save failed): what follows the text (the outline,
    // the tag lists) draws again. A failing save calls the view listener
    // only when its text changes.
    void set_document_listener(std::function<void()> listener) { document_listener_ = std::move(listener); }
    std::optional<SelectedNoteView> selected_view() const;

    // ---- Window size and closing --------------------------------------------------

    // True when the delayed window-size save is to start anew.
    bool track_window_size(bool normal_state, float width, float height);
    // Writes "window-size" when the size changed; failures go to `errors`.
    void save_window_size_if_changed(std::ostream& errors);
    // The window's should-close handler: writes the size if it changed, then
    // saves the current note; true when the window may close. When the save
    // fails the unsaved-changes prompt is set.
    bool should_close(std::ostream& errors);

    // After guests changed shared data: reloads the selected note's editor
    // when the stored note changed and the editor holds no unsaved edits;
    // drops the selection when the note is gone. True when the view changed.
    bool refresh_selected_note_from_store();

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
    const WindowSizeTracker& window_size() const { return window_size_; }
    const std::optional<std::string>& status_line() const { return status_line_; }
    // Puts a failure of a user action on the status line (none clears it).
    void set_status_line(std::optional<std::string> text) { status_line_ = std::move(text); }
    const std::optional<std::string>& save_error() const { return save_error_; }
    const std::optional<std::filesystem::path>& selected_path() const { return selected_path_; }
    const std::optional<Uuid>& selected_note_id() const { return selected_note_id_; }

    const WorkspaceSharing& sharing() const { return sharing_; }
    WorkspaceSharing& sharing() { return sharing_; }
    bool hosting() const { return sharing_model_->hosting(); }
    // The sharing page, hosting and the joined share.
    SharingModel& sharing_model() { return *sharing_model_; }
    const SharingModel& sharing_model() const { return *sharing_model_; }
    // The sidebar's "sharing" button: closes the note form, flips the page.
    void toggle_sharing_page();
    // How the shared-folder search is woken after its delay: the window's
    // timer (a later call replaces an earlier one). Without one, nothing
    // wakes it (tests call run_due_search themselves).
    void set_search_waker(std::function<void(std::chrono::milliseconds)> waker) { search_waker_ = std::move(waker); }
    // The open note of the joined share: opening, saving, live sync.
    SharedNoteModel& shared_note() { return *shared_note_; }
    const SharedNoteModel& shared_note() const { return *shared_note_; }
    // Whether the window resizes one of an editor's images (the editor view
    // answers; without one, never).
    void set_image_resizing_probe(std::function<bool(const editor::Editor&)> probe) {
        image_resizing_ = std::move(probe);
    }

    // The comments of the note on screen and the comments panel.
    CommentsModel& comments() { return *comments_; }
    const CommentsModel& comments() const { return *comments_; }
    // The local collaboration store (comments on notes that are not shared),
    // or why it could not be opened.
    // The local comment store, or why it could not be opened; waits for it
    // while it is still being opened.
    Result<sharing::CollaborationStore>& local_comments() const;

    // The notification inbox: its lists, the bell's count, opening entries.
    InboxModel& inbox() { return *inbox_; }
    const InboxModel& inbox() const { return *inbox_; }
    // The sidebar's "Shared folder" row: the joined share's folder in front,
    // its unread shared-note changes marked read.
    void show_shared_changes() { inbox_->show_shared_changes(); }

    // The plug-ins: built with the Workspace, loaded once the window calls
    // its `start` (after the first frame).
    PluginManager& plugin_manager() { return *plugin_manager_; }
    const PluginManager& plugin_manager() const { return *plugin_manager_; }

    // Background jobs of the window; their results are applied by drain()
    // (the window drains on its event loop, tests call wait_idle and drain).
    jobs::BackgroundJobs& jobs() { return jobs_; }

    // Replaces how "window-size" is written (tests use it to make the write fail).
    void set_window_size_writer(std::function<Status(WindowSize)> writer) { window_size_writer_ = std::move(writer); }

private:
    // Answers the waiting guest requests into `result` (diagnostics, view
    // changes, the selected note refreshed from the store).
    SharingModel::HostPoll pump_guest_requests(PollResult& result);
    // What the unsaved-changes prompt would carry out.
    struct RefusedAction {
        enum class Kind { Close, Select, Submit };
        Kind kind = Kind::Close;
        Uuid id;
        std::filesystem::path path;
    };
    void notify();
    void make_plugin_manager();
    void make_shared_note_model();
    bool shared_note_open() const { return shared_note_ && shared_note_->open_note() != nullptr; }
    void make_comments_model();
    void make_inbox_model();
    // The ids of notes with a comment holding the query (lower-cased), in the
    // hosted and the local store; a store that fails adds none.
    std::unordered_set<Uuid> notes_with_comment(std::string_view query) const;
    void refuse(RefusedAction action);
    // Replaces the editor by one for the note's stored blocks.
    void load_editor(const Note& note);
    void drop_selection();
    void reset_path_checks();
    void show_error(const Error& error);
    void clear_plugin_error_line();
    // Shows the error unless the same text already stands; true when it changed.
    bool show_error_once(const Error& error);
    // Shows the last image file that a save or a deletion could not remove
    // (on this thread or a guest's request); true when the line changed.
    bool report_cleanup_failures();
    // Reads one request file and opens its note.
    Status open_request(const platform::Directory& inbox, const launch::InboxRequest& request);

    Store store_;
    // The Paths tree made ahead (make_path_tree_ahead), for the notes at
    // this revision.
    jobs::Ahead<PathTree> loaded_tree_;
    std::uint64_t loaded_tree_revision_ = 0;
    // The Paths tree the lists share, for the notes at this revision.
    std::shared_ptr<const PathTree> path_tree_;
    std::uint64_t path_tree_revision_ = 0;
    std::uint64_t path_tree_builds_ = 0;
    launch::LaunchState launch_;
    std::filesystem::path data_dir_;
    bool dark_;
    PanelWidths panel_widths_;
    WindowSizeTracker window_size_;
    std::function<Status(WindowSize)> window_size_writer_;

    std::optional<std::string> status_line_;
    // The last failed plug-in command's text while it may still stand on the
    // status line.
    std::optional<std::string> plugin_error_line_;
    std::optional<std::string> save_error_;
    std::optional<std::filesystem::path> selected_path_;
    std::optional<Uuid> selected_note_id_;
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

    editor::MemoryHost memory_host_;
    editor::EditorHost* editor_host_ = nullptr;
    std::vector<Block> saved_blocks_;
    // The store's documents revision when saved_blocks_ were loaded or saved.
    std::uint64_t saved_revision_ = 0;
    std::unique_ptr<editor::Editor> editor_;
    std::uint64_t editor_serial_ = 0;
    editor::Subscription change_subscription_;
    editor::Subscription line_comment_subscription_;
    std::function<void()> view_listener_;
    std::function<void()> document_listener_;

    std::optional<UnsavedPrompt> unsaved_prompt_;
    std::optional<RefusedAction> refused_;

    std::optional<NoteForm> form_;
    std::uint64_t next_form_token_ = 1;

    SidebarTab sidebar_tab_ = SidebarTab::Paths;
    std::string search_text_;
    std::string listed_search_text_;
    std::optional<Clock::time_point> list_search_due_;
    std::optional<Clock::time_point> last_search_key_;
    std::function<void(std::chrono::milliseconds)> list_search_waker_;
    std::set<std::filesystem::path> collapsed_paths_;
    std::set<std::string> collapsed_tags_;
    // What the search and the tag groups read of each note, from its last change.
    NoteIndex note_index_;
    mutable std::unordered_set<Uuid> comment_matches_;
    mutable std::vector<SharedTagEntry> shared_tags_;
    WorkspaceSharing sharing_;

    Clock clock_;
    std::vector<PathWarningEntry> warnings_;
    std::optional<Clock::time_point> last_check_;
    bool check_running_ = false;
    jobs::JobSlot check_slot_;
    jobs::JobSlot location_slot_;
    // Lines for standard error, handed out by the next poll.
    std::vector<std::string> diagnostics_;
    // Opened on a thread of its own while the window is being built (an
    // SQLite file with its schema: milliseconds that the first frame need
    // not wait for); taken over by the first use.
    mutable jobs::Ahead<Result<sharing::CollaborationStore>> local_comments_opening_;
    mutable std::optional<Result<sharing::CollaborationStore>> local_comments_;
    std::unique_ptr<CommentsModel> comments_;
    std::unique_ptr<SharingModel> sharing_model_;
    std::function<void(std::chrono::milliseconds)> search_waker_;
    std::function<bool(const editor::Editor&)> image_resizing_;
    // After the sharing model: it refers to it.
    std::unique_ptr<SharedNoteModel> shared_note_;
    std::unique_ptr<PluginManager> plugin_manager_;
    // After the models it reads.
    std::unique_ptr<InboxModel> inbox_;
    // Last: its threads stop before anything its results would touch goes.
    jobs::BackgroundJobs jobs_{2};
};

}  // namespace dovu::ui
