#include "ui/state/note_form.hpp"

#include "i18n/i18n.hpp"
#include "records/connection.hpp"

namespace dovu::ui {

std::string NoteForm::title() const {
    switch (kind) {
        case NoteFormKind::Open:
            return std::string(translate("ui.create_or_open_a_linked_note"));
        case NoteFormKind::Link:
            return std::string(translate("workspace.link_placeholder"));
        case NoteFormKind::Alias:
            break;
    }
    return std::string(translate("workspace.alias_placeholder"));
}

std::string NoteForm::placeholder() const {
    return std::string(translate(kind == NoteFormKind::Alias ? "common.alias" : "workspace.file_folder_placeholder"));
}

std::string NoteForm::submit_label() const {
    switch (kind) {
        case NoteFormKind::Open:
            return std::string(translate("common.open"));
        case NoteFormKind::Link:
            return std::string(translate("common.connect"));
        case NoteFormKind::Alias:
            break;
    }
    return std::string(translate("common.save"));
}

std::optional<std::string> alias_from_input(std::string_view text) {
    std::string trimmed(trim_unicode_white_space(text));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace dovu::ui
