#pragma once
// The note form in the centre column: opening a path, linking one more
// path to a note, and a note's alias and icon. It holds the one open form
// (with its emoji picker and the token that tells its file picker's answer
// from one for a form since closed) and carries out its submit.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/uuid.hpp"
#include "store/store.hpp"
#include "ui/hosting/sharing_state.hpp"
#include "ui/state/note_form.hpp"
#include "ui/workspace/host_activity.hpp"
#include "ui/workspace/messages.hpp"
#include "ui/workspace/note_selection.hpp"

namespace dovu::ui {

struct NoteFormsPorts {
    std::function<void()> notify;
    // The Open form's submit: the note linked to the path, made when none is.
    std::function<Status(std::string_view text)> open_linked_note;
    // What the members are told of the host's own notes (may be null).
    HostActivity* activity = nullptr;
};

class NoteForms {
public:
    NoteForms(Store& store, Messages& messages, WorkspaceSharing& sharing, NoteSelection& selection,
              NoteFormsPorts ports);

    const std::optional<NoteForm>& form() const { return form_; }
    // Replaces the form by a new one of the kind (an Alias form starts with
    // the note's alias and icon); clears the banner.
    void open_note_form(NoteFormKind kind, std::optional<Uuid> note = std::nullopt);
    void set_form_text(std::string text);
    void cancel_note_form();
    // Closes the form without a word (another page or note took its place).
    void close() { form_.reset(); }
    // Closes a Link or Alias form of the note (it was deleted).
    void close_forms_of(const Uuid& note);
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

private:
    void notify() { ports_.notify(); }

    Store& store_;
    Messages& messages_;
    WorkspaceSharing& sharing_;
    NoteSelection& selection_;
    NoteFormsPorts ports_;
    std::optional<NoteForm> form_;
    std::uint64_t next_form_token_ = 1;
};

}  // namespace dovu::ui
