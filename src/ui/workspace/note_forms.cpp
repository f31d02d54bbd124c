/*
 * Holds at most one form and turns its submit into a store change or the opening of a note.
 * Typing, the icon picker and the file picker fill the form, and a submit saves the selected note
 * before anything else. Success drops the form, while a refused save or a failed change leaves it
 * with its input for another try.
 */
#include "ui/workspace/note_forms.hpp"

#include "store/paths.hpp"

namespace dovu::ui {

NoteForms::NoteForms(Store& store, Messages& messages, WorkspaceSharing& sharing, NoteSelection& selection,
                     NoteFormsPorts ports)
    : store_(store), messages_(messages), sharing_(sharing), selection_(selection), ports_(std::move(ports)) {}

void NoteForms::open_note_form(NoteFormKind kind, std::optional<Uuid> note) {
    NoteForm form;
    form.kind = kind;
    form.token = next_form_token_++;
    if (kind != NoteFormKind::Open) {
        if (!note) return;
        form.note = note;
        if (kind == NoteFormKind::Alias) {
            if (const Note* stored = note_by_id(store_, *note)) {
                form.text = stored->alias.value_or("");
                form.icon = stored->icon;
            }
        }
    }
    sharing_.sharing_page_open = false;
    form_ = std::move(form);
    messages_.clear_status_line();
    notify();
}

void NoteForms::set_form_text(std::string text) {
    if (form_) form_->text = std::move(text);
}

void NoteForms::cancel_note_form() {
    form_.reset();
    messages_.clear_status_line();
    notify();
}

void NoteForms::close_forms_of(const Uuid& note) {
    if (form_ && form_->kind != NoteFormKind::Open && form_->note == note) form_.reset();
}

void NoteForms::submit_note_form() {
    if (!form_) return;
    // Copied because opening a note also asks, through the selection, for the form to be closed,
    // which could destroy the text while it is still in use.
    const std::string text = form_->text;
    const std::optional<std::string> icon = form_->icon;
    // When refused, the form stays and the unsaved-changes prompt keeps a Submit action, so that
    // Retry or Discard can go on with it.
    if (!selection_.save_or_ask({RefusedAction::Kind::Submit, {}, {}})) {
        notify();
        return;
    }
    Status outcome;
    switch (form_->kind) {
        case NoteFormKind::Open:
            outcome = ports_.open_linked_note(text);
            break;
        case NoteFormKind::Link: {
            std::optional<Summary> before;
            // Taken before link_path, since afterwards the store holds the new path too.
            if (ports_.activity != nullptr) before = ports_.activity->summary_before_path_change(*form_->note);
            outcome = link_path(store_, *form_->note, text);
            if (outcome && ports_.activity != nullptr) ports_.activity->paths_changed(*form_->note, before);
            break;
        }
        case NoteFormKind::Alias:
            outcome = set_alias_and_icon(store_, *form_->note, alias_from_input(text), icon);
            break;
    }
    if (outcome) {
        form_.reset();
        messages_.clear_status_line();
    } else {
        messages_.show_error(outcome.error());
    }
    notify();
}

void NoteForms::open_icon_picker() {
    if (!form_) return;
    form_->icon_picker_open = true;
    notify();
}

void NoteForms::apply_icon_choice(std::optional<std::string> emoji) {
    if (!form_) return;
    // Dismissing the picker keeps the icon the form had; emptying it is left to clear_form_icon.
    if (emoji) form_->icon = std::move(emoji);
    form_->icon_picker_open = false;
    notify();
}

void NoteForms::clear_form_icon() {
    if (!form_) return;
    form_->icon.reset();
    notify();
}

void NoteForms::apply_form_path(std::uint64_t form_token, const PickerAnswer& answer) {
    // If a picker was opened for form 3 and form 4 has since replaced it, the tokens differ and
    // the late answer is dropped.
    if (!form_ || form_->token != form_token) return;
    switch (answer.kind) {
        case PickerAnswer::Kind::Cancelled:
            return;
        case PickerAnswer::Kind::Failed:
            messages_.set_status_line(answer.error);
            notify();
            return;
        case PickerAnswer::Kind::Chosen:
            break;
    }
    if (answer.paths.empty()) return;
    // The path goes through the form's text because the submit reads it there; if the submit
    // fails, it stays in the input.
    form_->text = display_path(answer.paths.front());
    submit_note_form();
}

}  // namespace dovu::ui
