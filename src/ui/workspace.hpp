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
#include <vector>

#include "editor/editor.hpp"
#include "editor/memory_input.hpp"
#include "launch/launch.hpp"
#include "json/uuid.hpp"
#include "records/settings_values.hpp"
#include "store/store.hpp"
#include "ui/window_size.hpp"

namespace dovu::ui {

// How often the workspace looks at its inbox (and, later, everything else
// the poll drives).
inline constexpr std::chrono::milliseconds kWorkspacePollInterval{220};

// The title of a note shown through one of its paths: its alias when it has
// one (even an empty one); else the path's last component (invalid UTF-8
// replaced); else the whole path.
std::string note_title(const Note& note, const std::filesystem::path& path);

// What the centre shows of the selected note.
struct SelectedNoteView {
    std::string title;
    std::vector<std::string> paths;  // as shown to the user
};

class Workspace {
public:
    Workspace(Store store, launch::LaunchState launch, std::filesystem::path data_dir, bool dark,
              WindowSize window_size);

    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // ---- The poll --------------------------------------------------------------

    struct PollResult {
        bool raise_window = false;  // a request was handled: bring the window to the front
        bool changed = false;       // the view needs to be drawn again
    };
    // One pass of the 220 ms poll. Its inbox step takes the request files
    // oldest first; for each it saves the current note (stopping when that
    // fails), reads the path, opens the note linked to it (creating it when
    // none is) and deletes the file whether or not that worked. Failures go
    // to the error line, a success clears it; a failure to list the inbox or
    // delete a file ends the pass. A request is handled once: one that cannot
    // be deleted is skipped by later passes. Entries that are not regular
    // files are removed unopened and reported once.
    PollResult poll();

    // ---- Notes ---------------------------------------------------------------------

    // Saves the current note first and stays with it when that fails. Then
    // a note other than the selected one gets a new editor (the previous
    // editor is dropped), subscribed so that every change saves the note;
    // the same note again only changes the selected path.
    void select_note(const Uuid& id, std::filesystem::path path);
    // Saves the note in the editor when its blocks differ from the saved
    // ones. True when nothing unsaved remains; false when the save failed
    // (the failure stands in save_error until a save succeeds).
    bool save_selected_note();

    // ---- The editor of the selected note ------------------------------------------------

    // The editor of the selected note; null when none is selected.
    editor::Editor* editor() { return editor_.get(); }
    // The blocks as last loaded or saved.
    const std::vector<Block>& saved_blocks() const { return saved_blocks_; }
    // Where editors are shown: the window's editor view. Without one, they
    // live on an in-memory host (tests).
    void set_editor_host(editor::EditorHost* host) { editor_host_ = host; }
    // Called after the editor was replaced or dropped, and after a save
    // changed the save error line.
    void set_view_listener(std::function<void()> listener) { view_listener_ = std::move(listener); }
    std::optional<SelectedNoteView> selected_view() const;

    // ---- Window size and closing --------------------------------------------------

    // True when the delayed window-size save is to start anew.
    bool track_window_size(bool normal_state, float width, float height);
    // Writes "window-size" when the size changed; failures go to `errors`.
    void save_window_size_if_changed(std::ostream& errors);
    // The window's should-close handler: writes the size if it changed, then
    // saves the current note; true when the window may close.
    bool should_close(std::ostream& errors);

    // ---- State -----------------------------------------------------------------------

    Store& store() { return store_; }
    const Store& store() const { return store_; }
    const launch::LaunchState& launch_state() const { return launch_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    bool dark() const { return dark_; }
    const PanelWidths& panel_widths() const { return panel_widths_; }
    const WindowSizeTracker& window_size() const { return window_size_; }
    const std::optional<std::string>& status_line() const { return status_line_; }
    const std::optional<std::string>& save_error() const { return save_error_; }
    const std::optional<std::filesystem::path>& selected_path() const { return selected_path_; }
    const std::optional<Uuid>& selected_note_id() const { return selected_note_id_; }

    // Whether the workspace may switch to another note now.
    bool can_switch_notes() const { return true; }

    // Replaces how "window-size" is written (tests use it to make the write fail).
    void set_window_size_writer(std::function<Status(WindowSize)> writer) { window_size_writer_ = std::move(writer); }

private:
    void show_error(const Error& error);
    // Shows the error unless the same text already stands; true when it changed.
    bool show_error_once(const Error& error);
    // Reads one request file and opens its note.
    Status open_request(const platform::Directory& inbox, const launch::InboxRequest& request);

    Store store_;
    launch::LaunchState launch_;
    std::filesystem::path data_dir_;
    bool dark_;
    PanelWidths panel_widths_;
    WindowSizeTracker window_size_;
    std::function<Status(WindowSize)> window_size_writer_;

    std::optional<std::string> status_line_;
    std::optional<std::string> save_error_;
    std::optional<std::filesystem::path> selected_path_;
    std::optional<Uuid> selected_note_id_;
    // Inbox entries handled in this run that could not be removed (by name).
    std::set<std::string> handled_requests_;

    editor::MemoryHost memory_host_;
    editor::EditorHost* editor_host_ = nullptr;
    std::vector<Block> saved_blocks_;
    std::unique_ptr<editor::Editor> editor_;
    editor::Subscription change_subscription_;
    std::function<void()> view_listener_;
};

}  // namespace dovu::ui
