#pragma once
// The pages of the window that have models of their own, and what ties
// them to the rest: sharing (hosting and the joined share, with its open
// note), the comments and the local comment store, the plug-ins and the
// notification inbox. It makes each model with its ports into the note
// selection, the forms and the sidebar, and answers the guests' requests.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "clock/clock.hpp"
#include "editor/editor.hpp"
#include "jobs/background_jobs.hpp"
#include "jobs/parallel.hpp"
#include "json/uuid.hpp"
#include "sharing/collaboration/store.hpp"
#include "store/store.hpp"
#include "ui/comments/comments_model.hpp"
#include "ui/hosting/shared_note/shared_note_model.hpp"
#include "ui/hosting/sharing_model.hpp"
#include "ui/hosting/sharing_state.hpp"
#include "ui/notifications/inbox_model.hpp"
#include "ui/plugins/plugin_manager.hpp"
#include "ui/state/sidebar.hpp"
#include "ui/workspace/host_activity.hpp"
#include "ui/workspace/messages.hpp"
#include "ui/workspace/note_actions.hpp"
#include "ui/workspace/note_forms.hpp"
#include "ui/workspace/note_selection.hpp"
#include "ui/workspace/sidebar.hpp"

namespace dovu::ui {

// What one pass of the poll found.
struct WorkspacePollResult {
    bool raise_window = false;  // a request was handled: bring the window to the front
    bool changed = false;       // the view needs to be drawn again
    std::vector<std::string> diagnostics;  // lines for standard error
};

// What the pages share with the rest of the Workspace.
struct PagesParts {
    Store* store = nullptr;
    std::filesystem::path data_dir;
    WorkspaceSharing* flags = nullptr;
    Messages* messages = nullptr;
    jobs::BackgroundJobs* jobs = nullptr;
    Clock clock = Clock::system();
    std::function<void()> notify;
    NoteSelection* selection = nullptr;
    NoteForms* forms = nullptr;
    WorkspaceSidebar* sidebar = nullptr;
    NoteActions* actions = nullptr;
    HostActivity* activity = nullptr;
};

class WorkspacePages {
public:
    explicit WorkspacePages(PagesParts parts);
    ~WorkspacePages();
    WorkspacePages(const WorkspacePages&) = delete;
    WorkspacePages& operator=(const WorkspacePages&) = delete;

    // The sharing page, hosting and the joined share.
    SharingModel& sharing_model() { return *sharing_model_; }
    const SharingModel& sharing_model() const { return *sharing_model_; }
    bool hosting() const { return sharing_model_->hosting(); }
    // The open note of the joined share: opening, saving, live sync.
    SharedNoteModel& shared_note() { return *shared_note_; }
    const SharedNoteModel& shared_note() const { return *shared_note_; }
    // Whether a note of the joined share is open.
    bool shared_note_open() const { return shared_note_ && shared_note_->open_note() != nullptr; }
    // The comments of the note on screen and the comments panel.
    CommentsModel& comments() { return *comments_; }
    const CommentsModel& comments() const { return *comments_; }
    // The local comment store (comments on notes that are not shared), or
    // why it could not be opened; waits for it while it is still being
    // opened, and opens it here when nothing opened it ahead.
    Result<sharing::CollaborationStore>& local_comments() const;
    // Whether the comment stores that are open (the local one, the hosted
    // one) still have their file in place; the first that does not says why
    // (see `CollaborationStore::check_file_in_place`).
    Status comment_files_in_place();
    // Starts opening the local comment store on a thread of its own (once
    // the window's first frame stands: the first frame shows no comment, and
    // on two processors the opening would take its time from the frame's).
    // Nothing when it is open or being opened already.
    void open_local_comments_ahead();
    // The notification inbox: its lists, the bell's count, opening entries.
    InboxModel& inbox() { return *inbox_; }
    const InboxModel& inbox() const { return *inbox_; }
    // The plug-ins: built with the Workspace, loaded once the window calls
    // its `start` (after the first frame).
    PluginManager& plugin_manager() { return *plugin_manager_; }
    const PluginManager& plugin_manager() const { return *plugin_manager_; }

    // The sidebar's "sharing" button: closes the note form, flips the page.
    void toggle_sharing_page();
    // The sidebar's "Shared folder" row: the joined share's folder in front,
    // its unread shared-note changes marked read.
    void show_shared_changes() { inbox_->show_shared_changes(); }
    // How the shared-folder search is woken after its delay: the window's
    // timer (a later call replaces an earlier one). Without one, nothing
    // wakes it (tests call run_due_search themselves).
    void set_search_waker(std::function<void(std::chrono::milliseconds)> waker) { search_waker_ = std::move(waker); }
    // Whether the window resizes one of an editor's images (the editor view
    // answers; without one, never).
    void set_image_resizing_probe(std::function<bool(const editor::Editor&)> probe) {
        image_resizing_ = std::move(probe);
    }

    // Answers the waiting guest requests into `result` (diagnostics, view
    // changes, the selected note refreshed from the store).
    SharingModel::HostPoll pump_guest_requests(WorkspacePollResult& result);
    // The member list and the comments on screen follow what guests
    // changed; true when the members changed.
    bool follow_guest_changes();

    // What the pages follow of the rest of the window.
    // Another sidebar tab came to the front.
    void sidebar_tab_selected(SidebarTab tab);
    // A local note is selected: the open shared note and the joined
    // share's folder go.
    void leave_shared_note();
    // A path inside the joined share's local copy opens the host's note
    // there: true when it did.
    bool open_in_joined_share(std::string_view text);
    // The ids of notes with a comment holding the query (lower-cased), in the
    // hosted and the local store; a store that fails adds none.
    std::unordered_set<Uuid> notes_with_comment(std::string_view query) const;
    // The joined share's notes for the Tags tab's groups.
    std::vector<SharedTagEntry> shared_tags() const;

private:
    void notify() { parts_.notify(); }
    void make_sharing_model();
    void make_shared_note_model();
    void make_comments_model();
    void make_plugin_manager();
    void make_inbox_model();

    PagesParts parts_;
    Store& store_;
    Messages& messages_;
    NoteSelection& selection_;
    NoteForms& forms_;
    WorkspaceSidebar& sidebar_;
    NoteActions& actions_;
    // Opened on a thread of its own once asked to (an SQLite file with its
    // schema: milliseconds that the first frame need not wait for); taken
    // over by the first use.
    mutable jobs::Ahead<Result<sharing::CollaborationStore>> local_comments_opening_;
    mutable std::optional<Result<sharing::CollaborationStore>> local_comments_;
    std::unique_ptr<CommentsModel> comments_;
    std::unique_ptr<SharingModel> sharing_model_;
    std::function<void(std::chrono::milliseconds)> search_waker_;
    std::function<bool(const editor::Editor&)> image_resizing_;
    // After the sharing model: it refers to it.
    std::unique_ptr<SharedNoteModel> shared_note_;
    std::unique_ptr<PluginManager> plugin_manager_;
    // After the models it reads.
    std::unique_ptr<InboxModel> inbox_;
};

}  // namespace dovu::ui
