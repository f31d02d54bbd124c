#include "ui/listed_note.hpp"

#include "ui/workspace.hpp"

namespace dovu::ui {

void open_listed_note(Workspace& workspace, const Uuid& id, const std::filesystem::path& path,
                      const std::optional<std::string>& tag) {
    NoteSelection& selection = workspace.selection();
    selection.select_note(id, path);
    if (!tag || selection.save_error() || !selection.selected_path() || selection.selected_note_id() != id) return;
    selection.reveal_tag(*tag);
}

}  // namespace dovu::ui
