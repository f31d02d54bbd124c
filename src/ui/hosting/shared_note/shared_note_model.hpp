#pragma once
// The open note of a joined share and every decision of its life: opening it
// from the host, saving it against the revision its edits are based on, the
// periodic sync that follows the host's listing and merges the host's newer
// version into the editor, conflicts, a note that left the share, and the
// toolbar's state. A plain class over the sharing model and small ports (the
// engine calls, the editor host, the window's prompts and clipboard), so tests
// drive it headless with a manual clock; the widgets render it and forward
// clicks.
//
// Results of this share's requests carry the session they were asked for and
// the serial of the editor they were asked about: a result for a share left
// (or joined anew) or for an editor no longer open is dropped.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "clock/clock.hpp"
#include "editor/editor.hpp"
#include "editor/memory_input.hpp"
#include "jobs/background_jobs.hpp"
#include "records/sharing_records.hpp"
#include "sharing/guest_requests.hpp"
#include "ui/hosting/shared_note/shared_note_engine.hpp"
#include "ui/hosting/sharing_model.hpp"

namespace dovu::ui {

// Unforced syncs start at most this often, although the poll ticks every 220 ms.
inline constexpr std::chrono::nanoseconds kSyncInterval{900'000'000};
// Edits rest this long before a successful sync saves them.
inline constexpr std::chrono::nanoseconds kAutoSaveQuiet{450'000'000};

// What to open: a path of the shared folder (with the id of the note
// expected there, and a #tag to reveal once open), or the note of an inbox
// entry.
struct SharedNoteTarget {
    struct Path {
        sharing::RelativePath path;
        std::optional<std::string> tag_to_reveal;
        std::optional<Uuid> note_id;
    };
    std::variant<Path, Notification> value;
};

// The open shared note.
struct OpenSharedNote {
    sharing::RelativePath path;
    SharedNote base;                   // the version last agreed with the host
    std::optional<SharedNote> incoming;  // a newer host version not merged yet
    Clock::time_point last_edit{};
    std::unique_ptr<editor::Editor> editor;
    std::uint64_t editor_serial = 0;  // tells this editor from any later one
    bool conflict = false;
    bool gone = false;
    // Keeps the folder of the note's images while its editor shows them.
    std::shared_ptr<platform::ScratchFolder> image_folder;
    editor::Subscription changes;
    editor::Subscription line_comments;
};

struct SyncState {
    // "sync.sync_paused" with the error, as it was translated.
    std::optional<std::string> error;
    // The error itself, for the paused line in the language of the moment.
    std::string error_detail;
    std::optional<Clock::time_point> last_started;
    bool running = false;
};

// What the toolbar of the open note shows, derived at each render.
struct SharedNoteToolbar {
    std::string title;
    std::optional<std::string> icon;
    bool favorite = false;
    std::string location;
    std::optional<std::string> notice;      // the gone or conflict text
    std::optional<std::string> sync_error;
    std::optional<std::filesystem::path> local_path;  // "open-note-location"
    bool save_shown = false;
    bool save_enabled = false;
    std::string save_label;
    bool copy_shown = false;
    bool replace_shown = false;
    bool replace_enabled = false;
    bool read_only_shown = false;
    std::string reload_label;
    bool reload_enabled = false;
    bool delete_shown = false;
    bool delete_enabled = false;
    bool unsaved_shown = false;
};

// What the open note needs of the rest of the Workspace.
struct SharedNoteContext {
    // The guard before the open (saves the selected local note, or checks
    // that the open shared note may be left); false stops the open.
    std::function<bool()> save_selected_note;
    // The selected local note's editor (none when none is selected), and
    // dropping that selection once a shared note took its place.
    std::function<editor::Editor*()> local_editor;
    std::function<void()> drop_local_selection;
    std::function<void()> close_note_form;
    // Where new editors live (the window's editor view); none: in memory.
    std::function<editor::EditorHost*()> editor_host;
    // Whether the window is resizing one of the editor's images.
    std::function<bool(const editor::Editor&)> image_resizing;
    // The comments' refresh after the open note changed.
    std::function<void()> refresh_comments;
    // Called after each edit of the open note, for what follows its text
    // (the toolbar's unsaved mark); without it the view is notified.
    std::function<void()> document_changed;
    // The editor's gutter asked for a comment on a line (block, line).
    std::function<void(std::uint64_t, std::uint64_t)> line_comment;
    // A note opened for an inbox entry has opened: the entry's comment next.
    std::function<void(const Notification&)> inbox_entry_opened;
};

class SharedNoteModel {
public:
    SharedNoteModel(SharingModel& sharing, SharedNoteContext context, SharedNoteEngine engine);
    ~SharedNoteModel();
    SharedNoteModel(const SharedNoteModel&) = delete;
    SharedNoteModel& operator=(const SharedNoteModel&) = delete;

    void set_window_ports(SharingWindowPorts ports) { ports_ = std::move(ports); }
    SharedNoteEngine& engine() { return engine_; }

    // ---- State ------------------------------------------------------------------------------------
    const OpenSharedNote* open_note() const { return note_ ? &*note_ : nullptr; }
    OpenSharedNote* open_note() { return note_ ? &*note_ : nullptr; }
    editor::Editor* editor() { return note_ ? note_->editor.get() : nullptr; }
    const SyncState& sync() const { return sync_; }
    // While a sync is paused, the one line that says so, why, and what the
    // person can do about it, in the language of the moment.
    std::optional<std::string> paused_sync_line() const;
    // The cause of the paused sync as it was told, or none while syncing.
    std::optional<std::string> paused_sync_cause() const;
    // The editor's blocks differ from the agreed version.
    bool has_unsaved_changes() const;
    // No palette, drag, image resize or composition in the focused input.
    bool editor_is_idle() const;
    // The note may be edited: no member record, or its edit permission.
    bool may_edit() const;
    SharedNoteToolbar toolbar() const;

    // ---- Opening ----------------------------------------------------------------------------------
    void open_shared_note(SharedNoteTarget target, bool skip_save);
    void open_shared_note(sharing::RelativePath path) {
        open_shared_note(SharedNoteTarget{SharedNoteTarget::Path{std::move(path), {}, {}}}, false);
    }
    // What the shared folder's views (tree, search, deleting) use of the
    // open note, bound to this model.
    SharedNotePorts folder_ports();
    // "reload-share": reopen from the host, or close a note that left the
    // share; both behind the discard prompt when edits would go.
    void reload_shared_note();
    // Drops the open note if its editor is still the one of `serial`.
    void close_shared_note(std::uint64_t serial);
    // Drops the open note (a local note was selected, the share was left).
    void drop_open_note();

    // ---- Saving -----------------------------------------------------------------------------------
    void save_shared_note();
    // "replace-conflicted-share".
    void confirm_overwrite_shared_note();
    // "copy-unsaved-draft".
    void copy_shared_note_edits();

    // ---- Sync -------------------------------------------------------------------------------------
    void schedule_sync(bool forced);
    // What the share was left with: the sync stops and its state goes.
    void share_left();
    // The own member lost access while the open note holds unsaved edits:
    // the sync stops, and the note turns gone and read-only with its edits.
    void access_revoked();
    // The own member record was read again: the editor is read-only exactly
    // when the member may not edit or the note is gone.
    void membership_changed();

    // The results, as their jobs hand them back (public for the tests that
    // deliver results of their own).
    void on_shared_note_opened(Result<std::pair<sharing::RelativePath, SharedNote>> opened, const Uuid& session_id,
                               std::optional<std::string> tag, std::optional<Notification> entry);
    void on_shared_note_saved(Result<sharing::SaveOutcome> outcome, const Uuid& session_id, std::uint64_t serial,
                              Document sent);
    void on_sync_result(Result<sharing::SyncedSnapshot> snapshot, const Uuid& session_id,
                        std::optional<std::uint64_t> serial);

private:
    void notify() { sharing_.notify(); }
    GuestSession* session() { return sharing_.guest_session(); }
    const GuestSession* session() const { return sharing_.guest_session(); }
    void cancel_sync();
    void release_off_ui_thread(Document document);
    void send_shared_note_save(SharedNote reference);
    void apply_share_snapshot(ShareSnapshot snapshot);
    // The same for a sync's reply, whose listing may have come back unread
    // (the one the session holds).
    void apply_share_snapshot(sharing::SyncedSnapshot snapshot);
    void on_editor_changed(std::uint64_t serial);
    void ask(SharingPrompt prompt, std::function<void()> confirmed);
    SharingPrompt discard_prompt() const;
    // The read-only flag the open note's editor has when nothing holds it.
    bool editor_locked() const;
    void restore_editors_after_open();

    SharingModel& sharing_;
    SharedNoteContext context_;
    SharedNoteEngine engine_;
    SharingWindowPorts ports_;
    std::optional<OpenSharedNote> note_;
    std::uint64_t next_serial_ = 1;
    SyncState sync_;
    jobs::JobSlot sync_slot_;
    jobs::JobSlot release_slot_;
    // While an open runs, the editors are read-only: what was typed into them
    // meanwhile would be dropped with them by the open's result.
    bool open_running_ = false;
    editor::MemoryHost memory_host_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace dovu::ui
