/*
 * Carries out whole-note commands against the store, then brings the rest of the window in line
 * with the result. Opening a path tries the joined share first, then the local store, and ends in
 * the selection. Deleting starts with a question built here; once confirmed, the store changes
 * first, and the members, local comments, selection and forms follow only if that succeeded. Store
 * failures go to the banner, except when opening a linked note, where the caller gets the Status.
 */
#include "ui/workspace/note_actions.hpp"

#include "i18n/i18n.hpp"
#include "sharing/collaboration/comments.hpp"
#include "ui/panels/note_lists.hpp"
#include "ui/state/open_location.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

NoteActions::NoteActions(Store& store, Messages& messages, jobs::BackgroundJobs& jobs, NoteSelection& selection,
                         NoteForms& forms, WorkspaceSidebar& sidebar, NoteActionsPorts ports)
    : store_(store),
      messages_(messages),
      jobs_(jobs),
      selection_(selection),
      forms_(forms),
      sidebar_(sidebar),
      ports_(std::move(ports)) {}

Status NoteActions::open_linked_note(std::string_view text) {
    if (ports_.open_in_joined_share(text)) return {};
    // The count tells a note just made from one found, as both come back the same way: 4 before
    // and 5 after is a new note, 4 and 4 an existing one.
    const std::size_t notes_before = store_.notes().size();
    auto created = create_note_for_path(store_, text);
    DOVU_TRY(created);
    // A note made just now for the path is new to the members; an existing
    // one that was only opened is not.
    if (ports_.activity != nullptr && store_.notes().size() > notes_before) ports_.activity->notes_created({created->id});
    sidebar_.set_tab(SidebarTab::Paths);
    selection_.select_note(created->id, created->path);
    return {};
}

void NoteActions::toggle_note_favorite(const Uuid& id) {
    if (Status toggled = toggle_favorite(store_, id); !toggled) {
        messages_.show_error(toggled.error());
    } else {
        messages_.clear_status_line();
    }
    notify();
}

DeletePrompt NoteActions::delete_prompt(const Uuid& id) const {
    DeletePrompt prompt;
    std::string title;
    if (const Note* note = note_by_id(store_, id)) title = listed_note_title(*note);
    prompt.title = std::string(translate("ui.delete_this_note"));
    prompt.detail = translate_with("ui.will_be_deleted_from_all_linked_paths", {{"0", title}});
    prompt.cancel = std::string(translate("common.cancel"));
    prompt.confirm = std::string(translate("common.delete"));
    return prompt;
}

void NoteActions::delete_confirmed_note(const Uuid& id) {
    std::optional<HostActivity::Deletion> shared;
    // Asked while the note is still in the store; the answer is held and passed on only once the
    // deletion has succeeded.
    if (ports_.activity != nullptr) shared = ports_.activity->before_deletion(id);
    if (Status deleted = delete_note(store_, id); !deleted) {
        messages_.show_error(deleted.error());
        notify();
        return;
    }
    if (shared) ports_.activity->note_deleted(*shared);
    // Its comments in the local store go with it; a failure there is no
    // failure of the deletion.
    if (auto& local = ports_.local_comments()) {
        if (Status removed = sharing::delete_note_comments(*local, id); !removed) {
            messages_.tell(
                translate_with("ui.could_not_remove_local_comments", {{"error", removed.error().one_line()}}));
        }
    }
    // The editor goes without a save, as the store no longer has a note to save into.
    if (selection_.selected_note_id() && *selection_.selected_note_id() == id) selection_.drop_selection();
    forms_.close_forms_of(id);
    messages_.clear_status_line();
    notify();
}

void NoteActions::open_note_location(fs::path path) {
    // The first function holds just its own copy of the path and touches no member; the banner and
    // notify are left to the second.
    jobs_.run<Status>(
        location_slot_, [path = std::move(path)] { return open_in_file_manager(path); },
        [this](Status opened) {
            if (opened) return;
            messages_.show_error(opened.error());
            notify();
        });
}

}  // namespace dovu::ui
