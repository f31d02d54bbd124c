#include "ui/workspace/note_selection.hpp"

#include <algorithm>
#include <utility>

#include "i18n/i18n.hpp"
#include "platform/files.hpp"
#include "sharing/host_local.hpp"
#include "store/paths.hpp"
#include "ui/panels/note_lists.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

Status data_folder_in_place(launch::LaunchState& launch, Store& store) {
    DOVU_TRY(check_store_in_place(store));
    if (const std::optional<KeptStore> kept = store_health(store).kept) {
        // The data folder moved with its lock: the claim follows it. A store
        // kept beside a folder that is gone has no lock to keep.
        if (kept->moved) {
            const fs::path now = kept->kept.parent_path();
            if (launch.lock_file.is_open() && launch.lock_file.path().parent_path() != now)
                launch::data_folder_moved(launch, now);
        } else if (auto there = platform::path_exists(kept->left.parent_path()); kept->removed && there && !*there) {
            return {};
        }
    }
    if (Status kept = launch::keep_instance_lock(launch); !kept) {
        mark_store_lost(store, kept.error());
        return kept;
    }
    return {};
}

namespace {

// Whether the editor's blocks are these, compared where the editor holds them.
bool holds_blocks(const editor::Editor& editor, const std::vector<Block>& blocks) {
    const std::vector<editor::EditorBlock>& shown = editor.blocks();
    return std::equal(shown.begin(), shown.end(), blocks.begin(), blocks.end(),
                      [](const editor::EditorBlock& view, const Block& block) { return view.block == block; });
}

}  // namespace

NoteSelection::NoteSelection(Store& store, launch::LaunchState& launch, Messages& messages, Clock clock,
                             NoteSelectionPorts ports)
    : store_(store), launch_(launch), messages_(messages), clock_(std::move(clock)), ports_(std::move(ports)) {}

void NoteSelection::set_save_waker(std::function<void(std::chrono::milliseconds)> waker, SavePacing pacing) {
    save_waker_ = std::move(waker);
    pacing_ = pacing;
    // Without a waker nothing would save what waits.
    if (!save_waker_ && first_unsaved_edit_) save_selected_note();
}

Clock::time_point NoteSelection::save_due() const {
    // Once the keys pause, or at the latest an interval after the first
    // edit not saved; never sooner than the least gap after the last save.
    Clock::time_point due = std::min(last_edit_ + pacing_.pause, *first_unsaved_edit_ + pacing_.interval);
    if (last_save_) due = std::max(due, *last_save_ + pacing_.least_gap);
    return due;
}

void NoteSelection::edited() {
    if (!save_waker_) {
        save_selected_note();
        return;
    }
    const Clock::time_point now = clock_.now();
    last_edit_ = now;
    if (!first_unsaved_edit_) first_unsaved_edit_ = now;
    run_due_save();
}

bool NoteSelection::run_due_save() {
    if (!first_unsaved_edit_) return false;
    const Clock::time_point now = clock_.now();
    const Clock::time_point due = save_due();
    if (now < due) {
        if (save_waker_) save_waker_(std::chrono::ceil<std::chrono::milliseconds>(due - now));
        return false;
    }
    save_selected_note();
    return true;
}

NoteSelection::~NoteSelection() {
    // The editor's subscription goes before the editor.
    change_subscription_.reset();
}

bool NoteSelection::save_selected_note() {
    // An open shared note is saved on the host, never here.
    if (ports_.shared_folder_note_open()) return ports_.confirm_can_leave_shared_note();
    // Whatever the editor holds is saved now: nothing waits after this.
    first_unsaved_edit_.reset();
    if (!selected_note_id_ || !editor_) return true;
    std::optional<std::string> outcome;
    // Compared where the editor holds them: a copy is made only to be saved.
    if (!holds_blocks(*editor_, saved_blocks_)) {
        std::vector<Block> current = editor_->snapshot_blocks();
        const Note* note = note_by_id(store_, *selected_note_id_);
        // No document of the store changed since the saved blocks were
        // taken or written: the stored note is still the saved one.
        const bool stored_is_saved = note != nullptr && (store_.documents_revision() == saved_revision_ ||
                                                         note->document == PackedDocument(saved_blocks_));
        Status saved;
        if (!stored_is_saved) {
            saved = fail(std::string(translate("ui.the_saved_host_note_changed_while_you_were")));
        } else {
            const std::filesystem::path file = store_.database_path();
            saved = data_folder_in_place(launch_, store_);
            if (saved) saved = save_note_document(store_, *selected_note_id_, Document{current});
            // The file was replaced just as this commit went in, which was
            // refused: the store goes on in its kept copy now, and the
            // change goes there.
            if (!saved && data_folder_in_place(launch_, store_) && store_.database_path() != file)
                saved = save_note_document(store_, *selected_note_id_, Document{current});
        }
        last_save_ = clock_.now();
        if (saved) {
            if (ports_.note_saved) ports_.note_saved(*selected_note_id_, saved_blocks_);
            saved_blocks_ = std::move(current);
            saved_revision_ = store_.documents_revision();
        } else {
            outcome = translate_with("ui.could_not_save_the_note", {{"error", saved.error().one_line()}});
        }
    }
    if (!outcome && !save_error_) return true;
    if (outcome && save_error_ == outcome) return false;
    save_error_ = std::move(outcome);
    notify();
    return !save_error_;
}

bool NoteSelection::save_or_ask(RefusedAction action) {
    if (save_selected_note()) return true;
    // Closing the window with a shared note's edits that its host has not
    // stored (the host may be gone for good) is the person's decision.
    if (action.kind == RefusedAction::Kind::Close && ports_.shared_folder_note_open() && ports_.shared_note_unsaved &&
        ports_.shared_note_unsaved()) {
        refused_ = std::move(action);
        refuse_shared_close();
        return false;
    }
    // An open shared note that may not be left has said why already.
    if (!ports_.shared_note_shown()) refuse(std::move(action));
    return false;
}

void NoteSelection::refuse_shared_close() {
    prompt_for_shared_ = true;
    UnsavedPrompt prompt;
    prompt.title = std::string(translate("hosting.this_shared_note_has_unsaved_changes"));
    const std::string failure = ports_.shared_note_failure ? ports_.shared_note_failure() : std::string();
    prompt.detail = translate_with("ui.retry_or_discard_the_unsaved_changes", {{"error", failure}});
    prompt.cancel = std::string(translate("common.cancel"));
    prompt.retry = std::string(translate("ui.retry_save"));
    prompt.discard = std::string(translate("ui.discard_the_unsaved_changes"));
    prompt.copy = std::string(translate("hosting.copy_edits"));
    unsaved_prompt_ = std::move(prompt);
}

void NoteSelection::refuse(RefusedAction action) {
    prompt_for_shared_ = false;
    refused_ = std::move(action);
    UnsavedPrompt prompt;
    prompt.title = std::string(translate("ui.the_note_could_not_be_saved"));
    prompt.detail = translate_with("ui.retry_or_discard_the_unsaved_changes", {{"error", save_error_.value_or("")}});
    prompt.cancel = std::string(translate("common.cancel"));
    prompt.retry = std::string(translate("ui.retry_save"));
    prompt.discard = std::string(translate("ui.discard_the_unsaved_changes"));
    unsaved_prompt_ = std::move(prompt);
}

UnsavedOutcome NoteSelection::answer_unsaved_prompt(UnsavedAnswer answer) {
    UnsavedOutcome outcome;
    unsaved_prompt_.reset();
    std::optional<RefusedAction> action = std::move(refused_);
    refused_.reset();
    if (!action || answer == UnsavedAnswer::Cancel) return outcome;
    if (std::exchange(prompt_for_shared_, false)) {
        switch (answer) {
            case UnsavedAnswer::Copy:
                // The edits are on the clipboard; the question stands.
                if (ports_.copy_shared_note_edits) ports_.copy_shared_note_edits();
                refused_ = std::move(action);
                refuse_shared_close();
                notify();
                break;
            case UnsavedAnswer::Retry:
                // Sent to the host again; its answer shows in the note, and
                // closing again once it is stored closes at once.
                if (ports_.save_shared_note) ports_.save_shared_note();
                notify();
                break;
            case UnsavedAnswer::Discard:
                // Only here, on the person's word, are the edits dropped.
                ports_.leave_shared_note();
                notify();
                outcome.close_window = true;
                break;
            case UnsavedAnswer::Cancel:
                break;
        }
        return outcome;
    }
    if (answer == UnsavedAnswer::Copy) answer = UnsavedAnswer::Cancel;
    if (answer == UnsavedAnswer::Cancel) return outcome;
    if (answer == UnsavedAnswer::Retry) {
        if (!save_selected_note()) {
            refuse(std::move(*action));
            notify();
            return outcome;
        }
    } else {
        // Only here, on the user's word, are unsaved edits dropped.
        if (selected_note_id_) {
            if (const Note* stored = note_by_id(store_, *selected_note_id_)) {
                load_editor(*stored);
            } else {
                drop_selection();
            }
        }
        save_error_.reset();
        notify();
    }
    switch (action->kind) {
        case RefusedAction::Kind::Close:
            outcome.close_window = true;
            break;
        case RefusedAction::Kind::Select:
            select_note(action->id, std::move(action->path));
            break;
        case RefusedAction::Kind::Submit:
            ports_.submit_form();
            break;
    }
    return outcome;
}

void NoteSelection::load_editor(const Note& note) {
    std::vector<Block> blocks = note.document.blocks();
    // The old editor and its subscription go first: the view lets go of the
    // old editor before it is dropped.
    change_subscription_.reset();
    line_comment_subscription_.reset();
    std::unique_ptr<editor::Editor> previous = std::move(editor_);
    notify();
    previous.reset();
    editor::EditorHost* shown_on = editor_host();
    editor::EditorHost& host = shown_on != nullptr ? *shown_on : memory_host_;
    editor_ = std::make_unique<editor::Editor>(blocks, store_.attachments_dir(), host);
    ++editor_serial_;
    memory_host_.attach(shown_on == nullptr ? editor_.get() : nullptr);
    saved_blocks_ = std::move(blocks);
    saved_revision_ = store_.documents_revision();
    first_unsaved_edit_.reset();
    change_subscription_ = editor_->subscribe_changes([this] {
        edited();
        if (document_listener_) document_listener_();
    });
    line_comment_subscription_ = editor_->subscribe_line_comments(
        [this](const editor::LineCommentRequested& asked) { ports_.line_comment(asked.block, asked.line); });
    save_error_.reset();
}

void NoteSelection::drop_selection() {
    first_unsaved_edit_.reset();
    change_subscription_.reset();
    line_comment_subscription_.reset();
    std::unique_ptr<editor::Editor> previous = std::move(editor_);
    selected_note_id_.reset();
    selected_path_.reset();
    saved_blocks_.clear();
    save_error_.reset();
    notify();
    previous.reset();
    memory_host_.attach(nullptr);
    ports_.reset_path_checks();
}

void NoteSelection::select_note(const Uuid& id, fs::path path) {
    if (!save_or_ask({RefusedAction::Kind::Select, id, path})) {
        notify();
        return;
    }
    const Note* note = note_by_id(store_, id);
    if (note == nullptr) return;
    ports_.leave_shared_note();
    ports_.reveal_path(path);
    if (!selected_note_id_ || *selected_note_id_ != id || !editor_) {
        load_editor(*note);
        selected_note_id_ = id;
        ports_.reset_path_checks();
    }
    selected_path_ = std::move(path);
    ports_.close_form();
    messages_.clear_status_line();
    save_error_.reset();
    ports_.refresh_path_warnings();
    ports_.refresh_comments();
    // The view takes the editor first, so that the caret placed next lands
    // in its inputs.
    notify();
    // The editor takes the keyboard focus, at the start of its first text block.
    const auto& blocks = editor_->blocks();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].block.is_text()) {
            editor_->place_caret(i, 0);
            break;
        }
    }
}

void NoteSelection::follow_relinked_path(const Uuid& id, const fs::path& old_path, const fs::path& new_path) {
    if (selected_note_id_ == id && selected_path_ && *selected_path_ == old_path) selected_path_ = new_path;
}

bool NoteSelection::refresh_selected_note_from_store() {
    if (!selected_note_id_ || !editor_) return false;
    const Note* stored = note_by_id(store_, *selected_note_id_);
    switch (sharing::host_note_refresh(stored, saved_blocks_, editor_->snapshot_blocks())) {
        case sharing::HostNoteRefresh::Unchanged:
        case sharing::HostNoteRefresh::KeepLocalEdits:
            return false;
        case sharing::HostNoteRefresh::Reload:
            // The guest's version goes into the editor that is open, so
            // that unchanged blocks keep their views and the caret stays in
            // its block, also while the window is in the background.
            saved_blocks_ = stored->document.blocks();
            saved_revision_ = store_.documents_revision();
            editor_->apply_synced_document(saved_blocks_);
            break;
        case sharing::HostNoteRefresh::Deleted:
            drop_selection();
            messages_.set_status_line(ShownText::of("ui.the_shared_note_was_deleted"));
            break;
    }
    notify();
    return true;
}

std::optional<Uuid> NoteSelection::note_being_edited() const {
    if (selected_note_id_ && editor_ && !holds_blocks(*editor_, saved_blocks_)) return selected_note_id_;
    return std::nullopt;
}

void NoteSelection::document_changed() {
    if (document_listener_) {
        document_listener_();
    } else {
        notify();
    }
}

std::vector<OutlineRow> NoteSelection::outline(const editor::Editor* other) const {
    const editor::Editor* shown = editor_ ? editor_.get() : other;
    if (shown == nullptr) return {};
    return outline_rows(shown->blocks(), shown->jumps().jump_target());
}

void NoteSelection::jump_to_heading(editor::BlockId block, editor::Editor* other) {
    editor::Editor* shown = editor_ ? editor_.get() : other;
    if (shown == nullptr) return;
    shown->jumps().focus_block(block);
    notify();
}

void NoteSelection::reveal_tag(std::string_view tag) {
    if (!editor_) return;
    editor_->jumps().reveal_tag(tag);
    notify();
}

std::optional<SelectedNoteView> NoteSelection::selected_view() const {
    if (!selected_note_id_ || !selected_path_) return std::nullopt;
    const Note* note = note_by_id(store_, *selected_note_id_);
    if (note == nullptr) return std::nullopt;
    SelectedNoteView view;
    view.title = note_title(*note, selected_path_->native());
    view.icon = note->icon;
    view.favorite = note->favorite;
    for (const auto& p : note->paths) view.paths.push_back(display_path(p));
    return view;
}

}  // namespace dovu::ui
