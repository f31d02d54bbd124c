#pragma once
// The selected note and its saving: which note and path are selected, the
// editor that shows the note, the blocks as last loaded or saved, the save
// error, and the unsaved-changes prompt that stands when a switch, a form
// submit or closing was refused because the note could not be saved.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clock/clock.hpp"
#include "editor/editor.hpp"
#include "editor/memory_input.hpp"
#include "json/uuid.hpp"
#include "launch/launch.hpp"
#include "store/store.hpp"
#include "ui/panels/outline.hpp"
#include "ui/state/prompts.hpp"
#include "ui/workspace/messages.hpp"

namespace dovu::ui {

// What the centre shows of the selected note.
struct SelectedNoteView {
    std::string title;
    std::optional<std::string> icon;
    bool favorite = false;
    std::vector<std::string> paths;  // as shown to the user
};

// What answering the unsaved-changes prompt asks of the window.
struct UnsavedOutcome {
    bool close_window = false;  // the refused close may go ahead now
};

// What the unsaved-changes prompt would carry out once answered.
struct RefusedAction {
    enum class Kind { Close, Select, Submit };
    Kind kind = Kind::Close;
    Uuid id;
    std::filesystem::path path;
};

// Whether the data folder still holds this instance's store and lock (a
// removed lock is made again). Once it does not, nothing more is saved:
// the store refuses every commit from then on.
Status data_folder_in_place(launch::LaunchState& launch, Store& store);

// How saving follows typing while the window paces it (see
// `NoteSelection::set_save_waker`): an edit is saved once the keys pause
// for `pause`, and while they keep coming once per `interval`, never
// sooner than `least_gap` after the last save, so that what saving writes
// follows what was typed, not the number of keys. (Each save of a note
// writes it whole to the log, and the copy into the file writes it again.)
struct SavePacing {
    std::chrono::milliseconds pause{150};
    std::chrono::milliseconds interval{750};
    std::chrono::milliseconds least_gap{300};
};

// What the selection asks of the rest of the window.
struct NoteSelectionPorts {
    std::function<void()> notify;
    // A note of the joined share stands in the editor's place: it is saved
    // on the host, and a switch asks it whether it may be left.
    std::function<bool()> shared_folder_note_open;
    std::function<bool()> confirm_can_leave_shared_note;
    // An open shared note has said why it may not be left already: no
    // unsaved-changes prompt of the local note is asked then.
    std::function<bool()> shared_note_shown;
    // A local note and a shared one are never open together.
    std::function<void()> leave_shared_note;
    // An open shared note with edits its host has not stored: closing the
    // window asks whether to save them again, copy them or let them go.
    std::function<bool()> shared_note_unsaved;
    // Why its last save or sync failed, or empty.
    std::function<std::string()> shared_note_failure;
    std::function<void()> save_shared_note;
    std::function<void()> copy_shared_note_edits;
    // The selected path and its ancestors are unfolded in the sidebar.
    std::function<void(const std::filesystem::path&)> reveal_path;
    // The selected note's path warnings start anew / are checked when due.
    std::function<void()> reset_path_checks;
    std::function<void()> refresh_path_warnings;
    std::function<void()> close_form;
    std::function<void()> submit_form;
    std::function<void()> refresh_comments;
    // The editor's "comment on this line".
    std::function<void(std::uint64_t block, std::uint64_t line)> line_comment;
    // The note was saved; `before` holds its blocks before the save and may
    // be taken (they are dropped next).
    std::function<void(const Uuid& id, std::vector<Block>& before)> note_saved;
};

class NoteSelection {
public:
    NoteSelection(Store& store, launch::LaunchState& launch, Messages& messages, Clock clock,
                  NoteSelectionPorts ports);
    ~NoteSelection();
    NoteSelection(const NoteSelection&) = delete;
    NoteSelection& operator=(const NoteSelection&) = delete;

    // Saves the current note first and stays with it when that fails (the
    // unsaved-changes prompt is then set). Then a note other than the
    // selected one gets a new editor (the previous editor is dropped),
    // subscribed so that every change saves the note, and its path warnings
    // start anew; the same note again only changes the selected path. The
    // path and its ancestors are unfolded, the form is closed and the banner
    // cleared.
    void select_note(const Uuid& id, std::filesystem::path path);
    // Saves the note in the editor when its blocks differ from the saved
    // ones. True when nothing unsaved remains; false when the save failed
    // (the failure stands in save_error until a save succeeds).
    bool save_selected_note();
    // Saves; when that fails and no open shared note has said why already,
    // the unsaved-changes prompt is set to carry out `action` once answered.
    bool save_or_ask(RefusedAction action);
    // Drops the selection and its editor (the note was deleted or is gone).
    void drop_selection();
    // Moves the selected path along when the note's link moved.
    void follow_relinked_path(const Uuid& id, const std::filesystem::path& old_path,
                              const std::filesystem::path& new_path);
    // After guests changed shared data: reloads the selected note's editor
    // when the stored note changed and the editor holds no unsaved edits;
    // drops the selection when the note is gone. True when the view changed.
    bool refresh_selected_note_from_store();
    // The selected note while its editor holds unsaved edits.
    std::optional<Uuid> note_being_edited() const;

    // Set when a note switch, a form submit or closing was refused because
    // the selected note could not be saved; the window asks it and answers.
    const std::optional<UnsavedPrompt>& unsaved_prompt() const { return unsaved_prompt_; }
    // Cancel keeps everything as it is. Retry saves again: on success the
    // refused action is carried out, on failure the prompt is set again.
    // Discard reloads the stored note into a new editor (the unsaved edits
    // are lost) and carries out the refused action.
    UnsavedOutcome answer_unsaved_prompt(UnsavedAnswer answer);

    // The headings of the shown editor (the selected note's, else `other`);
    // empty without one.
    std::vector<OutlineRow> outline(const editor::Editor* other) const;
    // Focuses the heading in the shown editor: the caret at its start, its
    // row at the top of the editor's list, its outline row highlighted.
    void jump_to_heading(editor::BlockId block, editor::Editor* other);
    // Puts the caret on the tag's next occurrence in the selected note; the
    // outline's highlight goes.
    void reveal_tag(std::string_view tag);

    // The editor of the selected note; null when none is selected.
    editor::Editor* editor() { return editor_.get(); }
    const editor::Editor* editor() const { return editor_.get(); }
    // Tells editors apart: it grows each time a new editor is made.
    std::uint64_t editor_serial() const { return editor_serial_; }
    // The blocks as last loaded or saved.
    const std::vector<Block>& saved_blocks() const { return saved_blocks_; }
    // Where editors are shown: the window's editor view. Without one, they
    // live on an in-memory host (tests).
    void set_editor_host(editor::EditorHost* host) { editor_host_ = host; }
    // Makes the window's editor view when the first editor needs it (the
    // view is not made before it shows something); what it returns becomes
    // the host.
    void set_editor_host_maker(std::function<editor::EditorHost*()> maker) { editor_host_maker_ = std::move(maker); }
    editor::EditorHost* editor_host() {
        if (editor_host_ == nullptr && editor_host_maker_) editor_host_ = editor_host_maker_();
        return editor_host_;
    }
    // How an edit's save is woken after its delay: the window's timer,
    // asked to call `run_due_save` after the given time (a later call
    // replaces an earlier one). With one, edits are saved as `pacing` says;
    // without one every edit is saved at once. Every other save (a switch,
    // a form, closing, the retry) saves what the editor holds at once.
    void set_save_waker(std::function<void(std::chrono::milliseconds)> waker, SavePacing pacing = {});
    // Saves the editor's edits when their save is due; when it is not yet,
    // the waker is asked again. True when a save ran.
    bool run_due_save();
    // Whether edits wait for their save.
    bool save_waiting() const { return first_unsaved_edit_.has_value(); }
    // Called after every edit in the selected note's editor, once the edit
    // was saved, its save failed or was put off: what follows the text (the
    // outline, the tag lists) draws again. A failing save calls the view
    // listener only when its text changes.
    void set_document_listener(std::function<void()> listener) { document_listener_ = std::move(listener); }
    // The document listener, else the view listener.
    void document_changed();
    std::optional<SelectedNoteView> selected_view() const;

    const std::optional<std::string>& save_error() const { return save_error_; }
    void set_save_error(std::optional<std::string> text) { save_error_ = std::move(text); }
    const std::optional<std::filesystem::path>& selected_path() const { return selected_path_; }
    const std::optional<Uuid>& selected_note_id() const { return selected_note_id_; }

private:
    void refuse(RefusedAction action);
    void refuse_shared_close();
    // An edit in the editor: saved at once, or when its save comes due.
    void edited();
    // When the waiting edits are to be saved.
    Clock::time_point save_due() const;
    // Replaces the editor by one for the note's stored blocks.
    void load_editor(const Note& note);
    void notify() { ports_.notify(); }

    Store& store_;
    launch::LaunchState& launch_;
    Messages& messages_;
    Clock clock_;
    NoteSelectionPorts ports_;
    std::function<void(std::chrono::milliseconds)> save_waker_;
    SavePacing pacing_;
    // The first and the latest edit not saved yet, and the latest save.
    std::optional<Clock::time_point> first_unsaved_edit_;
    Clock::time_point last_edit_{};
    std::optional<Clock::time_point> last_save_;

    std::optional<std::string> save_error_;
    std::optional<std::filesystem::path> selected_path_;
    std::optional<Uuid> selected_note_id_;

    editor::MemoryHost memory_host_;
    editor::EditorHost* editor_host_ = nullptr;
    std::function<editor::EditorHost*()> editor_host_maker_;
    std::vector<Block> saved_blocks_;
    // The store's documents revision when saved_blocks_ were loaded or saved.
    std::uint64_t saved_revision_ = 0;
    std::unique_ptr<editor::Editor> editor_;
    std::uint64_t editor_serial_ = 0;
    editor::Subscription change_subscription_;
    editor::Subscription line_comment_subscription_;
    std::function<void()> document_listener_;

    std::optional<UnsavedPrompt> unsaved_prompt_;
    std::optional<RefusedAction> refused_;
    // The prompt asks about the open shared note's edits, not the local
    // note's.
    bool prompt_for_shared_ = false;
};

}  // namespace dovu::ui
