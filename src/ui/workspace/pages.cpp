/*
 * Ties the sharing, shared note, comments, plug-in and inbox models to each other and to the
 * selection, forms, sidebar and messages. Each make_ method fills a context with callbacks, most
 * of which capture `this`, so a model reaches its neighbours through the page object and reads
 * their state at the moment of the call. The remaining methods route events between the models:
 * guest requests pass through the host poll, a tab change reaches the sharing state and then the
 * inbox, and a comment search joins the hosted store with the local one. The local comment store
 * is opened on first use or ahead of it, then kept.
 */
#include "ui/workspace/pages.hpp"

#include <algorithm>

#include "platform/files.hpp"
#include "sharing/collaboration/comments.hpp"
#include "sharing/collaboration/inbox.hpp"
#include "sharing/guest_exchange.hpp"
#include "sharing/hosting.hpp"
#include "sharing/host_local.hpp"
#include "sharing/request_pump.hpp"
#include "sharing/shared_folder.hpp"
#include "ui/hosting/shared_tree/shared_tree_rows.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

// `parts_` is declared before the references, so it is filled by the time they bind; they read
// from it because `parts` has been moved from. The store, messages, selection, forms, sidebar and
// actions pointers must not be null. The activity pointer may be, and its uses here test for that.
WorkspacePages::WorkspacePages(PagesParts parts)
    : parts_(std::move(parts)),
      store_(*parts_.store),
      messages_(*parts_.messages),
      selection_(*parts_.selection),
      forms_(*parts_.forms),
      sidebar_(*parts_.sidebar),
      actions_(*parts_.actions) {
    // The order matters: the shared note model takes a reference to the sharing model, and the
    // inbox takes references to both. A callback that names a model made later either tests its
    // pointer or relies on not being called before the constructor is done.
    make_sharing_model();
    make_shared_note_model();
    make_comments_model();
    make_plugin_manager();
    make_inbox_model();
}

// The models go in the reverse order of their making: the inbox (which
// reads the others) first, the sharing model after the open shared note.
WorkspacePages::~WorkspacePages() = default;

// The callbacks hold `this`, so the pages must stay at one address for as long as the model lives.
// The deleted copy operations keep it that way.
void WorkspacePages::make_sharing_model() {
    SharingContext sharing;
    sharing.store = &store_;
    sharing.data_dir = parts_.data_dir;
    sharing.flags = parts_.flags;
    sharing.status_line = &messages_.status_line_slot();
    sharing.jobs = parts_.jobs;
    sharing.clock = parts_.clock;
    sharing.notify = [this] { notify(); };
    sharing.sidebar_tab = [this] { return sidebar_.sidebar_tab(); };
    sharing.set_sidebar_tab = [this](SidebarTab tab) { sidebar_.set_tab(tab); };
    sharing.shared_note_has_unsaved_changes = [this] { return shared_note_ && shared_note_->has_unsaved_changes(); };
    // The shared note and the inbox are made after the sharing model, hence the tests. `comments_`
    // is declared before `sharing_model_`, so it is destroyed after it.
    sharing.guest_state_left = [this] {
        if (shared_note_) shared_note_->share_left();
        if (inbox_) inbox_->share_left();
        comments_->drop_source(CommentSource::Guest);
    };
    sharing.schedule_sync = [this](bool forced) {
        if (shared_note_) shared_note_->schedule_sync(forced);
    };
    // The host's edits that wait go to the members of the share that is
    // ending, while its store is still open.
    sharing.hosting_stopping = [this] {
        if (parts_.activity != nullptr) parts_.activity->record_edits();
    };
    sharing.hosting_stopped = [this] {
        if (inbox_) inbox_->hosting_stopped();
        comments_->drop_source(CommentSource::Host);
    };
    sharing.refresh_inbox = [this] {
        if (inbox_) inbox_->refresh_inbox(true);
    };
    sharing_model_ = std::make_unique<SharingModel>(std::move(sharing), SharingEngine::real(parts_.data_dir));
    // Only half of the folder's ports can be set at this point. The other half comes from the
    // shared note model, which does not exist yet; make_shared_note_model sets it.
    SharedFolderPorts folder;
    folder.search_text = [this] { return sidebar_.search_text(); };
    // The waker is looked up at each call instead of being copied, so one set after construction,
    // or replaced later, takes effect without setting the ports again.
    folder.wake_after = [this](std::chrono::milliseconds delay) {
        if (search_waker_) search_waker_(delay);
    };
    folder.open_location = [this](const fs::path& path) { actions_.open_note_location(path); };
    folder.clear_save_banner = [this] { selection_.set_save_error(std::nullopt); };
    sharing_model_->shared_folder().set_folder_ports(std::move(folder));
}

void WorkspacePages::make_inbox_model() {
    InboxContext context;
    context.store = &store_;
    context.jobs = parts_.jobs;
    context.clock = parts_.clock;
    context.notify = [this] { notify(); };
    context.refresh_comments = [this] { comments_->refresh_comments(); };
    context.update_comment_markers = [this] { comments_->update_comment_markers(); };
    // Hands the current tags and handles to the editor whose comments are on screen. With no such
    // editor the vocabulary is not even built.
    context.refresh_completion = [this] {
        if (editor::Editor* shown = comments_->current_note_editor()) {
            CompletionVocabulary words = comments_->mention_vocabulary();
            shown->suggestions().set_vocabulary(std::move(words.tags), std::move(words.handles));
        }
    };
    context.reload_members = [this] {
        if (sharing_model_->members().reload_members()) notify();
    };
    context.save_selected_note = [this] { return selection_.save_selected_note(); };
    context.select_note = [this](const Uuid& id, const fs::path& path) { selection_.select_note(id, path); };
    context.select_sidebar_tab = [this](SidebarTab tab) { sidebar_.select_sidebar_tab(tab); };
    context.open_comment_composer = [this](Notification entry) {
        comments_->open_comment_composer(std::move(entry), std::nullopt);
    };
    context.clear_my_comments_note = [this] { comments_->clear_my_comments_note(); };
    // Gives out a pointer to the manager's own list, not a copy, so it must not be kept longer
    // than the plug-in manager lives.
    context.plugin_load_errors = [this] { return &plugin_manager_->load_errors(); };
    // An id that is not among the installed plug-ins gives no name, so the inbox has to cope with
    // an entry whose plug-in is gone.
    context.plugin_name = [this](const std::string& id) -> std::optional<std::string> {
        auto found = plugin_manager_->installed().find(id);
        if (found == plugin_manager_->installed().end()) return std::nullopt;
        return found->second.manifest.name;
    };
    context.unseen_plugin_failures = [this] { return plugin_manager_->unread_failures().size(); };
    context.mark_plugin_failures_seen = [this] { plugin_manager_->mark_failures_seen(); };
    inbox_ = std::make_unique<InboxModel>(*sharing_model_, *shared_note_, std::move(context), InboxEngine::real());
}

void WorkspacePages::make_shared_note_model() {
    SharedNoteContext context;
    context.save_selected_note = [this] { return selection_.save_selected_note(); };
    context.local_editor = [this] { return selection_.editor(); };
    // Either a selected id or an editor is enough to call for a drop; with neither, the selection
    // is left alone.
    context.drop_local_selection = [this] {
        if (selection_.selected_note_id() || selection_.editor()) selection_.drop_selection();
    };
    context.close_note_form = [this] { forms_.close(); };
    context.editor_host = [this] { return selection_.editor_host(); };
    context.image_resizing = [this](const editor::Editor& editor) {
        return image_resizing_ && image_resizing_(editor);
    };
    // Typing draws the rest of the window once per burst, not per key.
    context.document_changed = [this] { selection_.document_changed(); };
    context.refresh_comments = [this] { comments_->refresh_comments(); };
    context.line_comment = [this](std::uint64_t block, std::uint64_t line) {
        comments_->start_line_comment(block, line);
    };
    // `inbox_` is still null when this is set and is not tested, so no entry may be opened before
    // the constructor has finished.
    context.inbox_entry_opened = [this](const Notification& entry) {
        inbox_->open_inbox_comment(CommentSource::Guest, entry);
    };
    shared_note_ = std::make_unique<SharedNoteModel>(*sharing_model_, std::move(context), SharedNoteEngine::real());
    // The shared note model supplies its own folder ports, and the inbox refresh is added here
    // because that model has no port to the inbox lists. This needs the sharing model to exist
    // already.
    SharedNotePorts ports = shared_note_->folder_ports();
    ports.refresh_inbox = [this](bool forced) { inbox_->refresh_inbox(forced); };
    sharing_model_->shared_folder().set_note_ports(std::move(ports));
}

void WorkspacePages::make_comments_model() {
    CommentsContext c;
    c.store = &store_;
    // The sidebar's index keeps each note's tags from its last change.
    c.note_tags = [this] { return sidebar_.note_tags(); };
    // Asking for the local store may open it or wait for its opening, so the first call can block.
    // The pointer leads to the Result kept in `local_comments_`, which may hold an error instead
    // of a store.
    c.local = [this] { return &local_comments(); };
    // Built anew at each call from the current host session, so it follows hosting as it starts
    // and stops. The pointer inside belongs to that session and must not be kept past it.
    c.hosted = [this]() -> std::optional<HostedComments> {
        sharing::HostSession* host = sharing_model_->host_session();
        if (host == nullptr) return std::nullopt;
        return HostedComments{host->shared_folder(), &host->collaboration()};
    };
    c.guest_session = [this]() -> const GuestSession* { return sharing_model_->guest_session(); };
    // No value means no shared note is open. A note that is open but gone still gives a value,
    // with its `gone` flag passed along.
    c.open_shared_note = [this]() -> std::optional<OpenSharedNoteInfo> {
        const OpenSharedNote* open = shared_note_->open_note();
        if (open == nullptr) return std::nullopt;
        return OpenSharedNoteInfo{open->base.summary.id, open->gone, open->base.revision};
    };
    c.shared_note_unsaved = [this] { return shared_note_->has_unsaved_changes(); };
    c.shared_note_editor = [this] { return shared_note_->editor(); };
    c.selected_note = [this] { return selection_.selected_note_id(); };
    c.selected_editor = [this] { return selection_.editor(); };
    c.save_failed = [this] { return selection_.save_error().has_value(); };
    c.set_status_line = [this](std::string text) { messages_.set_status_line(std::move(text)); };
    c.notify = [this] { notify(); };
    c.jobs = parts_.jobs;
    // Captures nothing, unlike its neighbours: the transport depends only on the connection it is
    // given and not on the pages.
    c.guest_transport = [](std::shared_ptr<const sharing::GuestConnection> connection) {
        return sharing::network_transport(std::move(connection));
    };
    c.inbox = [this](CommentSource source) { return inbox_ ? inbox_->inbox(source) : nullptr; };
    c.mark_inbox_read = [this](CommentSource source, std::vector<Uuid> ids) {
        if (inbox_) inbox_->mark_inbox_read(source, std::move(ids));
    };
    comments_ = std::make_unique<CommentsModel>(std::move(c));
}

void WorkspacePages::make_plugin_manager() {
    PluginContext plugins;
    plugins.store = &store_;
    plugins.data_dir = parts_.data_dir;
    plugins.jobs = parts_.jobs;
    plugins.unix_seconds = parts_.clock.unix_seconds;
    plugins.notify = [this] { notify(); };
    plugins.show_error_line = [this](std::string text) { messages_.show_plugin_error(std::move(text)); };
    plugins.save_selected_note = [this] { return selection_.save_selected_note(); };
    // The tab is changed before the note is selected, so the Paths tab is already set when the
    // selection takes effect.
    plugins.open_note = [this](const Uuid& id, const fs::path& path) {
        sidebar_.set_tab(SidebarTab::Paths);
        selection_.select_note(id, path);
    };
    // A memo note made while a folder is hosted reaches the members as an
    // added note when it lies in the shared folder.
    plugins.notes_created = [this](const std::vector<Uuid>& created) {
        if (parts_.activity != nullptr) parts_.activity->notes_created(created);
    };
    plugins::RunnerOptions runner;
    // Without a default host path the runner options keep their own initial value for the host.
    if (auto host = plugins::default_host_path()) runner.host = std::move(*host);
    plugin_manager_ = std::make_unique<PluginManager>(std::move(plugins), PluginEngine::real(std::move(runner)));
}

// The first call settles the store for good: it takes the result of an opening begun ahead,
// waiting if needed, or else opens the store itself. A failure is kept too, so later calls return
// the same error and do not try again. The members are mutable so that const searches can trigger
// this, and no lock guards them, so calls belong on one thread.
Result<sharing::CollaborationStore>& WorkspacePages::local_comments() const {
    if (!local_comments_) {
        if (local_comments_opening_.valid()) local_comments_.emplace(local_comments_opening_.take());
        else local_comments_.emplace(sharing::open_local_collaboration(parts_.data_dir));
    }
    return *local_comments_;
}

// Both stores are checked, but the local result replaces `found` only while that is still a
// success, so a hosted failure is the one reported. Reading `local_comments_` directly keeps this
// check from opening the local store or waiting for it.
Status WorkspacePages::comment_files_in_place() {
    Status found;
    if (sharing::HostSession* host = sharing_model_->host_session()) found = host->collaboration().check_file_in_place();
    // One being opened is looked at once it is open.
    if (local_comments_ && *local_comments_) {
        Status local = (**local_comments_).check_file_in_place();
        if (found) found = std::move(local);
    }
    return found;
}

void WorkspacePages::open_local_comments_ahead() {
    if (local_comments_ || local_comments_opening_.valid()) return;
    // The thread gets its own copy of the directory and not `this`, so it touches no member while
    // the window goes on. The result reaches `local_comments_` only through local_comments().
    local_comments_opening_ = jobs::Ahead<Result<sharing::CollaborationStore>>(
        [dir = parts_.data_dir] { return sharing::open_local_collaboration(dir); });
}

void WorkspacePages::toggle_sharing_page() {
    forms_.close();
    messages_.clear_plugin_error();
    sharing_model_->toggle_sharing_page();
}

// Adds to `result` without resetting it, so changes found earlier in the same pass survive.
// `raise_window` is not set here; the caller has the returned HostPoll to judge by.
SharingModel::HostPoll WorkspacePages::pump_guest_requests(WorkspacePollResult& result) {
    // A guest's save or deletion of a note the host has edits of that the
    // members have not heard of yet tells those edits first, so that the
    // host's activity holds only what the host changed. Every other request
    // leaves them waiting for the typing's pause: guests that sync on their
    // timer do not make the host's typing told once per sync.
    HostActivity* activity = parts_.activity;
    const auto before_answer = [activity](const Request& request) {
        if (activity == nullptr || !activity->edits_waiting()) return;
        if (const std::optional<Uuid> note = sharing::note_changed_by(request)) activity->record_edit_of(*note);
    };
    // The note in the editor counts as being edited while it holds unsaved
    // edits. Only the host asks: the look through every block is left out
    // otherwise.
    std::optional<Uuid> editing;
    if (sharing_model_->hosting()) {
        // Edits that wait for their save are saved first: the guests meet
        // the host's note as it is typed, not as unsaved edits.
        if (selection_.save_waiting()) selection_.save_selected_note();
        // Asked only after the save above, so edits just written out no longer count as unsaved
        // when the guests' requests are answered.
        editing = selection_.note_being_edited();
    }
    SharingModel::HostPoll hosted = sharing_model_->poll_host(editing, before_answer);
    // The lines are moved into `result` and the emptied strings then cleared, so the caller does
    // not find blank diagnostics in the returned poll.
    for (std::string& line : hosted.diagnostics) result.diagnostics.push_back(std::move(line));
    hosted.diagnostics.clear();
    result.changed |= hosted.view_changed;
    // The selected note is read again only when a guest changed shared data, and it asks for a
    // redraw only if the refresh reports a change.
    if (hosted.changed_shared_data) result.changed |= selection_.refresh_selected_note_from_store();
    return hosted;
}

// The comments are refreshed whether or not the members changed; the returned value speaks for the
// members alone.
bool WorkspacePages::follow_guest_changes() {
    const bool members = sharing_model_->members().reload_members();
    comments_->refresh_comments();
    return members;
}

// Whichever tab comes to the front, the shared folder leaves the content column and its pending
// search is cancelled, so a late search cannot act for a view that is gone.
void WorkspacePages::sidebar_tab_selected(SidebarTab tab) {
    parts_.flags->shared_folder_shown = false;
    sharing_model_->shared_folder().cancel_shared_search();
    if (tab == SidebarTab::Admin) {
        // The members page takes the content column: the sharing page closes.
        parts_.flags->sharing_page_open = false;
        sharing_model_->members().admin_tab_selected();
    }
    // What the tab shows counts as seen.
    inbox_->sidebar_tab_selected(tab);
}

void WorkspacePages::leave_shared_note() {
    shared_note_->drop_open_note();
    parts_.flags->shared_folder_shown = false;
    sharing_model_->shared_folder().cancel_shared_search();
}

bool WorkspacePages::open_in_joined_share(std::string_view text) {
    const GuestSession* session = sharing_model_->guest_session();
    if (session == nullptr || !session->folder) return false;
    const fs::path given{std::string(text)};
    // Only an absolute path is resolved. A relative one becomes an empty path, and a failed
    // resolution does too, so both end at the same test and return false. Resolving first lets a
    // path with links or dot segments be compared with the folder.
    const auto resolved = given.is_absolute() ? platform::weakly_canonical_path(given)
                                              : std::expected<fs::path, std::error_code>(fs::path());
    const fs::path canonical = resolved ? *resolved : fs::path();
    if (canonical.empty()) return false;
    auto segments = sharing::relative_shared_path(canonical, *session->folder);
    if (!segments) return false;
    // The first listed note with this path gives the id. Finding none is not a failure: the path
    // is still opened, without an id, and the result is true because it lies inside the share.
    std::optional<Uuid> listed;
    for (const Summary& summary : session->directory.notes) {
        if (std::find(summary.paths.begin(), summary.paths.end(), *segments) == summary.paths.end()) continue;
        listed = summary.id;
        break;
    }
    sharing_model_->shared_folder().open_shared_note_at_path(std::move(*segments), listed, false, std::nullopt);
    return true;
}

std::unordered_set<Uuid> WorkspacePages::notes_with_comment(std::string_view query) const {
    std::unordered_set<Uuid> found;
    if (sharing::HostSession* host = sharing_model_->host_session()) {
        if (auto ids = sharing::list_space_comment_bodies(host->collaboration(), query)) found = std::move(*ids);
    }
    // This can open the local store or wait for it. merge() leaves ids already present behind, so
    // hosted notes A and B with local notes B and C give A, B and C once each.
    if (auto& local = local_comments()) {
        if (auto ids = sharing::list_space_comment_bodies(*local, query)) found.merge(*ids);
    }
    return found;
}

// Without a joined share there are no entries. `open_note_id` stays unset when no shared note is
// open.
std::vector<SharedTagEntry> WorkspacePages::shared_tags() const {
    const GuestSession* session = sharing_model_->guest_session();
    if (session == nullptr) return {};
    SharedRowsInput rows;
    rows.directory = &session->directory;
    rows.folder = session->folder;
    if (const OpenSharedNote* open = shared_note_->open_note()) rows.open_note_id = open->base.summary.id;
    return shared_tag_entries(store_, rows);
}

}  // namespace dovu::ui
