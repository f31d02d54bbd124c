#include "ui/workspace.hpp"

#include "editor/code/highlighter.hpp"
#include "i18n/i18n.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

Workspace::Workspace(Store store, launch::LaunchState launch, fs::path data_dir, bool dark, WindowSize window_size,
                     Clock clock)
    : store_(std::move(store)),
      launch_(std::move(launch)),
      data_dir_(std::move(data_dir)),
      dark_(dark),
      window_size_(window_size),
      clock_(std::move(clock)),
      activity_(store_, clock_,
                HostActivityPorts{
                    .host = [this] { return pages_ ? pages_->sharing_model().host_session() : nullptr; },
                    .tell = [this](std::string line) { messages_.tell(std::move(line)); },
                }),
      selection_(store_, launch_, messages_, clock_,
                 NoteSelectionPorts{
                     .notify = [this] { notify(); },
                     .shared_folder_note_open =
                         [this] { return pages_->sharing_model().shared_folder().shared_note_open(); },
                     .confirm_can_leave_shared_note =
                         [this] { return pages_->sharing_model().shared_folder().confirm_can_leave_shared_note(); },
                     .shared_note_shown = [this] { return pages_ && pages_->shared_note_open(); },
                     .leave_shared_note = [this] { pages_->leave_shared_note(); },
                     .shared_note_unsaved = [this] { return pages_ && pages_->shared_note().has_unsaved_changes(); },
                     .shared_note_failure =
                         [this] { return pages_->shared_note().paused_sync_cause().value_or(std::string()); },
                     .save_shared_note = [this] { pages_->shared_note().save_shared_note(); },
                     .copy_shared_note_edits = [this] { pages_->shared_note().copy_shared_note_edits(); },
                     .reveal_path = [this](const fs::path& path) { sidebar_.reveal_path(path); },
                     .reset_path_checks = [this] { paths_.reset(); },
                     .refresh_path_warnings = [this] { paths_.refresh_path_warnings(); },
                     .close_form = [this] { forms_.close(); },
                     .submit_form = [this] { forms_.submit_note_form(); },
                     .refresh_comments = [this] { pages_->comments().refresh_comments(); },
                     .line_comment = [this](std::uint64_t block,
                                            std::uint64_t line) { pages_->comments().start_line_comment(block, line); },
                     .note_saved = [this](const Uuid& id,
                                          std::vector<Block>& before) { activity_.note_saved(id, before); },
                 }),
      forms_(store_, messages_, sharing_, selection_,
             NoteFormsPorts{
                 .notify = [this] { notify(); },
                 .open_linked_note = [this](std::string_view text) { return actions_.open_linked_note(text); },
                 .activity = &activity_,
             }),
      paths_(store_, clock_, jobs_, messages_, selection_,
             PathChecksPorts{
                 .notify = [this] { notify(); },
                 .reveal_path = [this](const fs::path& path) { sidebar_.reveal_path(path); },
                 .refresh_comments = [this] { pages_->comments().refresh_comments(); },
                 .activity = &activity_,
             }),
      sidebar_(store_, clock_, messages_, selection_,
               SidebarPorts{
                   .notify = [this] { notify(); },
                   .search_input_event = [this] { pages_->sharing_model().shared_folder().on_search_input_event(); },
                   .notes_with_comment = [this](std::string_view query) { return pages_->notes_with_comment(query); },
                   .shared_tags = [this] { return pages_->shared_tags(); },
                   .hosting = [this] { return pages_->hosting(); },
                   .tab_selected = [this](SidebarTab tab) { pages_->sidebar_tab_selected(tab); },
               }),
      actions_(store_, messages_, jobs_, selection_, forms_, sidebar_,
               NoteActionsPorts{
                   .notify = [this] { notify(); },
                   .open_in_joined_share = [this](std::string_view text) { return pages_->open_in_joined_share(text); },
                   .local_comments = [this]() -> Result<sharing::CollaborationStore>& {
                       return pages_->local_comments();
                   },
                   .activity = &activity_,
               }),
      requests_(launch_, clock_, messages_, sharing_, selection_, actions_) {
    // Opened first: the local comment store is opened on a thread of its
    // own meanwhile.
    pages_ = std::make_unique<WorkspacePages>(PagesParts{
        .store = &store_,
        .data_dir = data_dir_,
        .flags = &sharing_,
        .messages = &messages_,
        .jobs = &jobs_,
        .clock = clock_,
        .notify = [this] { notify(); },
        .selection = &selection_,
        .forms = &forms_,
        .sidebar = &sidebar_,
        .actions = &actions_,
        .activity = &activity_,
    });
    auto stored = get_setting(store_, kPanelWidthsKey);
    if (!stored) {
        // A failing lookup gives no stored widths and says so; an unreadable
        // value gives no stored widths silently.
        messages_.set_status_line(
            translate_with("ui.could_not_load_the_panel_widths", {{"error", stored.error().one_line()}}));
    }
    panel_widths_ = panel_widths_or_default(stored ? *stored : std::nullopt);
    window_size_writer_ = [this](WindowSize size) { return store_window_size(size.width, size.height, store_); };
    // A writer that could not start is said from the first frame.
    follow_store();
}

// Edits the members have not heard of yet are told while the host runs.
// Then the pool's threads stop, before any part their results would touch
// goes (no result is applied to a Workspace being taken apart, and a host
// or share a running job made goes with its dropped result); the pages go
// next, then the parts they refer to.
Workspace::~Workspace() {
    activity_.record_edits();
    jobs_.stop();
}

void Workspace::keep_notes_at_exit() {
    // A store file another program replaced or wrote into since the last
    // look has its log taken away from the file's names now, while the notes
    // a kept copy is written from are still here: closed, the log would
    // otherwise stay where the next start replays it onto that file.
    (void)check_store_in_place(store_);
    // The edits the members have not heard of yet are told while their
    // notes are still in the store: told after the notes went, in the
    // taking apart, they would find no note and be lost.
    activity_.record_edits();
#ifndef DOVU_SANITIZED
    struct Kept {
        WorkspaceSidebar::MadeFromNotes made;
        std::vector<Note> notes;
    };
    static Kept* const kept = new Kept{sidebar_.release_made_from_notes(), store_.release_notes()};
    (void)kept;
#endif
}

void Workspace::notify() {
    if (view_listener_) view_listener_();
}

bool Workspace::report_cleanup_failures() {
    std::vector<Error> failures = take_cleanup_failures(store_);
    return !failures.empty() && messages_.show_error_once(failures.back());
}

bool Workspace::follow_store() {
    const StoreHealth health = store_health(store_);
    if (Status synced = follow_store_health(store_, health); !synced) messages_.tell(synced.error().one_line());
    std::optional<std::string> line = store_health_line(health);
    if (line == store_line_) return false;
    store_line_ = std::move(line);
    return true;
}

void Workspace::check_store_structure() { (void)dovu::check_store_structure(store_); }

Workspace::PollResult Workspace::answer_guest_requests() {
    PollResult result;
    const SharingModel::HostPoll hosted = pages_->pump_guest_requests(result);
    // As in the poll: the member list and the comments on screen follow
    // what guests changed at once.
    if (hosted.changed_shared_data) result.changed |= pages_->follow_guest_changes();
    return result;
}

Workspace::PollResult Workspace::poll() {
    sidebar_.settle_path_tree_ahead();
    PollResult result;
    // An edit's save missed by its timer is not left waiting.
    selection_.run_due_save();
    activity_.record_due_edits();
    // While hosting, the guests' waiting requests are answered first.
    SharingModel::HostPoll hosted = pages_->pump_guest_requests(result);
    for (std::string& line : pages_->sharing_model().take_recent_notices())
        result.diagnostics.push_back(std::move(line));
    for (std::string& line : code::take_highlighting_failures()) result.diagnostics.push_back(std::move(line));
    // The member list and the comments on screen follow what guests
    // changed at once; the notifications (with the members and the comments
    // again) at most every 5 s.
    if (hosted.changed_shared_data) result.changed |= pages_->follow_guest_changes();
    pages_->inbox().refresh_inbox(false);
    // The joined share's sync, when one is due.
    pages_->shared_note().schedule_sync(false);
    for (std::string& line : messages_.take_told()) result.diagnostics.push_back(std::move(line));
    // Image files that saves and deletions (the guests' included) could not
    // remove.
    result.changed |= report_cleanup_failures();
    paths_.refresh_path_warnings();
    // A data folder taken away is said at once; its inbox (which a new start
    // may have made again) is left to the process that works on it now. A
    // store file replaced goes on in its kept copy, which the store's line
    // then names.
    Status in_place = data_folder_in_place(launch_, store_);
    result.changed |= follow_store();
    // A comments file replaced is said once; its comments are kept beside it.
    if (Status comments = pages_->comment_files_in_place();
        !comments && comments.error().one_line() != comment_files_said_) {
        comment_files_said_ = comments.error().one_line();
        result.changed |= messages_.show_error_once(comments.error());
    }
    if (!in_place) {
        std::string text = translate_with("ui.could_not_save_the_note", {{"error", in_place.error().one_line()}});
        if (selection_.save_error() != text) {
            selection_.set_save_error(std::move(text));
            result.changed = true;
        }
        return result;
    }
    const RequestInbox::Taken taken = requests_.take_requests();
    result.changed |= taken.changed;
    result.raise_window |= taken.raise_window;
    return result;
}

std::vector<OutlineRow> Workspace::outline() const { return selection_.outline(pages_->shared_note().editor()); }

void Workspace::jump_to_heading(editor::BlockId block) {
    selection_.jump_to_heading(block, pages_->shared_note().editor());
}

bool Workspace::track_window_size(bool normal_state, float width, float height) {
    return window_size_.track(normal_state, width, height);
}

void Workspace::save_window_size_if_changed(std::ostream& errors) {
    window_size_.save_if_changed(window_size_writer_, errors);
}

bool Workspace::should_close(std::ostream& errors) {
    save_window_size_if_changed(errors);
    const bool saved = selection_.save_or_ask({RefusedAction::Kind::Close, {}, {}});
    activity_.record_edits();
    return saved;
}

}  // namespace dovu::ui
