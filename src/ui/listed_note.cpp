#include "ui/listed_note.hpp"

#include "ui/workspace.hpp"

namespace dovu::ui {

void open_listed_note(Workspace& workspace, const Uuid& id, const std::filesystem::path& path,
                      const std::optional<std::string>& tag) {
    workspace.select_note(id, path);
    if (!tag || workspace.save_error() || !workspace.selected_path() || workspace.selected_note_id() != id) return;
    workspace.reveal_tag(*tag);
}

}  // namespace dovu::ui
