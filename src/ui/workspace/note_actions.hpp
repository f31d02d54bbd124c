#pragma once
// What the user does to a note as a whole: opening the note linked to a
// path (made when none is), the favourite flag, deleting it (with its
// question) and showing its folder in the file manager.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "jobs/background_jobs.hpp"
#include "json/uuid.hpp"
#include "sharing/collaboration/store.hpp"
#include "store/store.hpp"
#include "ui/state/prompts.hpp"
#include "ui/workspace/host_activity.hpp"
#include "ui/workspace/messages.hpp"
#include "ui/workspace/note_forms.hpp"
#include "ui/workspace/note_selection.hpp"
#include "ui/workspace/sidebar.hpp"

namespace dovu::ui {

struct NoteActionsPorts {
    std::function<void()> notify;
    // A path inside the joined share's local copy opens the host's note
    // there: true when it did.
    std::function<bool(std::string_view text)> open_in_joined_share;
    // The local comment store, or why it could not be opened.
    std::function<Result<sharing::CollaborationStore>&()> local_comments;
    // What the members are told of the host's own notes (may be null).
    HostActivity* activity = nullptr;
};

class NoteActions {
public:
    NoteActions(Store& store, Messages& messages, jobs::BackgroundJobs& jobs, NoteSelection& selection,
                NoteForms& forms, WorkspaceSidebar& sidebar, NoteActionsPorts ports);

    // Opens the note linked to the path (creating it when none is), switches
    // to the Paths tab and selects it through its canonical path. A path
    // inside the joined share's local copy opens the host's note there
    // instead.
    Status open_linked_note(std::string_view text);
    // Flips the favourite flag; a failure goes to the banner.
    void toggle_note_favorite(const Uuid& id);
    // The question to ask before deleting the note (its title filled in).
    DeletePrompt delete_prompt(const Uuid& id) const;
    // The deletion the user confirmed: the note leaves the store; when it
    // was selected the selection and its save error go; a Link or Alias form
    // of it is closed.
    void delete_confirmed_note(const Uuid& id);
    // Opens the folder of a linked path (the path itself when it is a
    // folder) in the file manager, off the UI thread; a failure goes to the
    // banner.
    void open_note_location(std::filesystem::path path);

private:
    void notify() { ports_.notify(); }

    Store& store_;
    Messages& messages_;
    jobs::BackgroundJobs& jobs_;
    NoteSelection& selection_;
    NoteForms& forms_;
    WorkspaceSidebar& sidebar_;
    NoteActionsPorts ports_;
    jobs::JobSlot location_slot_;
};

}  // namespace dovu::ui
