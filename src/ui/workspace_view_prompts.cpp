// The questions the window asks: unsaved changes, a note's deletion, a
// replacement path, the note form's path picker.

#include "ui/workspace_view.hpp"

#include <QPushButton>

#include "i18n/i18n.hpp"
#include "jobs/parallel.hpp"
#include "platform/memory.hpp"
#include "ui/accessibility.hpp"
#include "ui/app_state.hpp"
#include "ui/assets.hpp"
#include "ui/background.hpp"
#include "ui/comments/comments_panel.hpp"
#include "ui/editor/editor_view.hpp"
#include "ui/focus_chain.hpp"
#include "ui/focus_moves.hpp"
#include "ui/hosting/members/members_panel.hpp"
#include "ui/hosting/shared_note/shared_note_view.hpp"
#include "ui/hosting/sharing_page_view.hpp"
#include "ui/hosting/widgets.hpp"
#include "ui/notifications/inbox_button.hpp"
#include "ui/panels/layout.hpp"
#include "ui/outside_text.hpp"
#include "ui/widgets/failure_text.hpp"
#include "ui/widgets/wrap_label.hpp"
#include "ui/text.hpp"
#include "ui/panels/note_tree.hpp"
#include "ui/panels/outline.hpp"
#include "ui/panels/resize_handle.hpp"
#include "ui/plugins/plugin_window.hpp"
#include "ui/state/settings_page.hpp"
#include "ui/theme_apply.hpp"
#include "ui/views/settings_page_view.hpp"
#include "ui/listed_note.hpp"
#include "ui/widgets/dialogs.hpp"
#include "ui/views/note_form_view.hpp"
#include "ui/views/note_view.hpp"
#include "ui/views/empty_note_state.hpp"
#include "ui/views/right_panel.hpp"
#include "ui/views/sidebar_view.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

// Puts the window's questions to the user and carries each answer back to the workspace in a
// callback. Button questions go through `ask`, whose callback gets an index into the list of
// answers, so the order of that list decides what each number means. Path questions go through
// `pick_path`, and `picker_answer` turns their result into the form the workspace takes. Callbacks
// keep the id, path or token captured when the question was put.
void WorkspaceView::ask_unsaved() {
    // Dereferenced unchecked, so a prompt must be standing; `refresh()` tests for one before it
    // calls this.
    const UnsavedPrompt prompt = *workspace_.selection().unsaved_prompt();
    std::vector<std::string> answers{prompt.cancel, prompt.retry, prompt.discard};
    // Added last so the other indexes stay fixed: 0 cancel, 1 retry, 2 discard, and 3 only when
    // there is a copy label.
    if (!prompt.copy.empty()) answers.push_back(prompt.copy);
    // While `prompt_` is set, `refresh()` does not ask again, so redrawing under an open question
    // adds no second one.
    prompt_ = ask(this, prompt.title, prompt.detail, answers,
                  [this](std::size_t answer) {
                      // Cleared before the `refresh()` below, which would otherwise skip a prompt
                      // that still stands.
                      prompt_ = nullptr;
                      const UnsavedAnswer given = answer == 1   ? UnsavedAnswer::Retry
                                                  : answer == 2 ? UnsavedAnswer::Discard
                                                  : answer == 3 ? UnsavedAnswer::Copy
                                                                : UnsavedAnswer::Cancel;
                      const UnsavedOutcome outcome = workspace_.selection().answer_unsaved_prompt(given);
                      if (outcome.close_window) {
                          // The zero timer closes the window from the event loop, after this
                          // callback has returned. With the window as context, the call is dropped
                          // if the window is destroyed first.
                          QTimer::singleShot(0, window(), [w = window()] { w->close(); });
                      } else {
                          refresh();  // a retry that failed again asks again
                      }
                  });
}

void WorkspaceView::on_note_menu(NoteMenuAction action, const Uuid& id, const fs::path& path) {
    switch (action) {
        case NoteMenuAction::OpenLocation: workspace_.note_actions().open_note_location(path); break;
        case NoteMenuAction::Rename: workspace_.forms().open_note_form(NoteFormKind::Alias, id); break;
        case NoteMenuAction::ToggleFavorite: workspace_.note_actions().toggle_note_favorite(id); break;
        case NoteMenuAction::Delete: confirm_delete(id); break;
    }
}

void WorkspaceView::confirm_delete(const Uuid& id) {
    const DeletePrompt prompt = workspace_.note_actions().delete_prompt(id);
    ask(this, prompt.title, prompt.detail, {prompt.cancel, prompt.confirm}, [this, id](std::size_t answer) {
        // Index 1 is `prompt.confirm`; any other answer leaves the note alone.
        if (answer == 1) workspace_.note_actions().delete_confirmed_note(id);
    });
}

namespace {

PickerAnswer picker_answer(const PickedPaths& picked) {
    PickerAnswer answer;
    // A refusal is looked at first, so it is reported as a failure even if `cancelled` is set too.
    if (picked.refused) {
        answer.kind = PickerAnswer::Kind::Failed;
        answer.error = picked.refused->one_line();
        return answer;
    }
    // Cancelling returns the answer with its default kind, without paths or error.
    if (picked.cancelled) return answer;
    answer.kind = PickerAnswer::Kind::Chosen;
    answer.paths = picked.paths;
    return answer;
}

}  // namespace

void WorkspaceView::choose_replacement(const fs::path& path) {
    const auto id = workspace_.selection().selected_note_id();
    if (!id) return;
    pick_path(this, PickWhat::FileOrFolder, to_qstring(PathChecks::replacement_prompt_title()),
              [this, note = *id, path](PickedPaths picked) {
                  // Applies to the note selected when the picker opened, even if the selection has
                  // moved since.
                  workspace_.paths().apply_replacement_path(note, path, picker_answer(picked));
                  // The warning's button is gone with the warning.
                  return_focus_when_active();
              });
}

void WorkspaceView::pick_form_path(bool folder) {
    const auto& form = workspace_.forms().form();
    if (!form) return;
    // Copied out because `form` refers to workspace state that may change before the picker
    // answers; the token tells `apply_form_path` which form asked.
    const std::uint64_t token = form->token;
    pick_path(this, folder ? PickWhat::Folder : PickWhat::File, QString(), [this, token](PickedPaths picked) {
        workspace_.forms().apply_form_path(token, picker_answer(picked));
        return_focus_when_active();
    });
}

}  // namespace dovu::ui
