#include "ui/workspace.hpp"

#include <algorithm>
#include <set>
#include <thread>

#include "editor/code/highlighter.hpp"
#include "sharing/collaboration/comments.hpp"
#include "sharing/collaboration/inbox.hpp"
#include "sharing/guest_exchange.hpp"
#include "sharing/host_local.hpp"
#include "sharing/shared_folder.hpp"
#include "sharing/hosting.hpp"
#include "ui/hosting/shared_tree/shared_tree.hpp"
#include "ui/state/open_location.hpp"

#include "i18n/i18n.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "store/paths.hpp"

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
      local_comments_opening_([dir = data_dir_] { return sharing::open_local_collaboration(dir); }) {
    auto stored = get_setting(store_, kPanelWidthsKey);
    if (!stored) {
        // A failing lookup gives no stored widths and says so; an unreadable
        // value gives no stored widths silently.
        status_line_ = translate_with("ui.could_not_load_the_panel_widths", {{"error", stored.error().one_line()}});
    }
    panel_widths_ = panel_widths_or_default(stored ? *stored : std::nullopt);
    window_size_writer_ = [this](WindowSize size) { return store_window_size(size.width, size.height, store_); };
    SharingContext sharing;
    sharing.store = &store_;
    sharing.data_dir = data_dir_;
    sharing.flags = &sharing_;
    sharing.status_line = &status_line_;
    sharing.jobs = &jobs_;
    sharing.clock = clock_;
    sharing.notify = [this] { notify(); };
    sharing.sidebar_tab = [this] { return sidebar_tab_; };
    sharing.set_sidebar_tab = [this](SidebarTab tab) { sidebar_tab_ = tab; };
    sharing.shared_note_has_unsaved_changes = [this] { return shared_note_ && shared_note_->has_unsaved_changes(); };
    sharing.guest_state_left = [this] {
        if (shared_note_) shared_note_->share_left();
        if (inbox_) inbox_->share_left();
        comments_->drop_source(CommentSource::Guest);
    };
    sharing.schedule_sync = [this](bool forced) {
        if (shared_note_) shared_note_->schedule_sync(forced);
    };
    sharing.hosting_stopped = [this] {
        if (inbox_) inbox_->hosting_stopped();
        comments_->drop_source(CommentSource::Host);
    };
    sharing.refresh_inbox = [this] {
        if (inbox_) inbox_->refresh_inbox(true);
    };
    sharing_model_ = std::make_unique<SharingModel>(std::move(sharing), SharingEngine::real(data_dir_));
    SharedFolderPorts folder;
    folder.search_text = [this] { return search_text_; };
    folder.wake_after = [this](std::chrono::milliseconds delay) {
        if (search_waker_) search_waker_(delay);
    };
    folder.open_location = [this](const fs::path& path) { open_note_location(path); };
    folder.clear_save_banner = [this] { save_error_.reset(); };
    sharing_model_->shared_folder().set_folder_ports(std::move(folder));
    make_shared_note_model();
    make_comments_model();
    make_plugin_manager();
    make_inbox_model();
}

void Workspace::make_path_tree_ahead() {
    if (loaded_tree_.valid() || store_.notes().empty()) return;
    loaded_tree_revision_ = store_.notes_revision();
    loaded_tree_ = jobs::Ahead<PathTree>([&notes = store_.notes(), caller = std::this_thread::get_id()] {
        // The caller's own heap is left as it is when no thread could be
        // started and the tree is made when it is taken.
        if (std::this_thread::get_id() != caller) platform::prefer_huge_pages_for_thread_heap();
        return build_path_tree(notes);
    });
}

void Workspace::settle_path_tree_ahead() {
    if (!loaded_tree_.valid()) return;
    PathTree tree = loaded_tree_.take();
    if (store_.notes_revision() != loaded_tree_revision_) {
        // The thread read the store's list while it changed: a fault of
        // this window's order of work, which no user can cause. The tree
        // is dropped (made again for the notes as they are) and the fault
        // is told.
        diagnostics_.push_back("paths tree: the notes changed while their tree was made ahead");
        return;
    }
    path_tree_ = std::make_shared<const PathTree>(std::move(tree));
    path_tree_revision_ = loaded_tree_revision_;
    ++path_tree_builds_;
}

std::shared_ptr<const PathTree> Workspace::path_tree() {
    settle_path_tree_ahead();
    if (!path_tree_ || path_tree_revision_ != store_.notes_revision()) {
        path_tree_ = std::make_shared<const PathTree>(build_path_tree(store_.notes()));
        path_tree_revision_ = store_.notes_revision();
        ++path_tree_builds_;
    }
    return path_tree_;
}

void Workspace::make_inbox_model() {
    InboxContext context;
    context.store = &store_;
    context.jobs = &jobs_;
    context.clock = clock_;
    context.notify = [this] { notify(); };
    context.refresh_comments = [this] { comments_->refresh_comments(); };
    context.update_comment_markers = [this] { comments_->update_comment_markers(); };
    context.refresh_completion = [this] {
        if (editor::Editor* shown = comments_->current_note_editor()) {
            CompletionVocabulary words = comments_->mention_vocabulary();
            shown->set_completion_vocabulary(std::move(words.tags), std::move(words.handles));
        }
    };
    context.reload_members = [this] {
        if (sharing_model_->members().reload_members()) notify();
    };
    context.save_selected_note = [this] { return save_selected_note(); };
    context.select_note = [this](const Uuid& id, const fs::path& path) { select_note(id, path); };
    context.select_sidebar_tab = [this](SidebarTab tab) { select_sidebar_tab(tab); };
    context.open_comment_composer = [this](Notification entry) {
        comments_->open_comment_composer(std::move(entry), std::nullopt);
    };
    context.clear_my_comments_note = [this] { comments_->clear_my_comments_note(); };
    context.plugin_load_errors = [this] { return &plugin_manager_->load_errors(); };
    context.plugin_name = [this](const std::string& id) -> std::optional<std::string> {
        auto found = plugin_manager_->installed().find(id);
        if (found == plugin_manager_->installed().end()) return std::nullopt;
        return found->second.manifest.name;
    };
    context.unseen_plugin_failures = [this] { return plugin_manager_->unread_failures().size(); };
    context.mark_plugin_failures_seen = [this] { plugin_manager_->mark_failures_seen(); };
    inbox_ = std::make_unique<InboxModel>(*sharing_model_, *shared_note_, std::move(context), InboxEngine::real());
}

void Workspace::make_shared_note_model() {
    SharedNoteContext context;
    context.save_selected_note = [this] { return save_selected_note(); };
    context.local_editor = [this] { return editor_.get(); };
    context.drop_local_selection = [this] {
        if (selected_note_id_ || editor_) drop_selection();
    };
    context.close_note_form = [this] { form_.reset(); };
    context.editor_host = [this] { return editor_host_; };
    context.image_resizing = [this](const editor::Editor& editor) { return image_resizing_ && image_resizing_(editor); };
    // Typing draws the rest of the window once per burst, not per key.
    context.document_changed = [this] {
        if (document_listener_) {
            document_listener_();
        } else {
            notify();
        }
    };
    context.refresh_comments = [this] { comments_->refresh_comments(); };
    context.line_comment = [this](std::uint64_t block, std::uint64_t line) { comments_->start_line_comment(block, line); };
    context.inbox_entry_opened = [this](const Notification& entry) {
        inbox_->open_inbox_comment(CommentSource::Guest, entry);
    };
    shared_note_ = std::make_unique<SharedNoteModel>(*sharing_model_, std::move(context), SharedNoteEngine::real());
    SharedNotePorts ports = shared_note_->folder_ports();
    ports.refresh_inbox = [this](bool forced) { inbox_->refresh_inbox(forced); };
    sharing_model_->shared_folder().set_note_ports(std::move(ports));
}

void Workspace::make_comments_model() {
    CommentsContext c;
    c.store = &store_;
    c.note_tags = [this] {
        // The sidebar's index keeps each note's tags from its last change.
        std::vector<std::string> tags;
        for (const IndexedTagGroup& group : *note_index_.tag_groups(store_.notes())) tags.push_back(group.tag);
        return tags;
    };
    c.local = [this] { return &local_comments(); };
    c.hosted = [this]() -> std::optional<HostedComments> {
        sharing::HostSession* host = sharing_model_->host_session();
        if (host == nullptr) return std::nullopt;
        return HostedComments{host->shared_folder(), &host->collaboration()};
    };
    c.guest_session = [this]() -> const GuestSession* { return sharing_model_->guest_session(); };
    c.open_shared_note = [this]() -> std::optional<OpenSharedNoteInfo> {
        const OpenSharedNote* open = shared_note_->open_note();
        if (open == nullptr) return std::nullopt;
        return OpenSharedNoteInfo{open->base.summary.id, open->gone, open->base.revision};
    };
    c.shared_note_unsaved = [this] { return shared_note_->has_unsaved_changes(); };
    c.shared_note_editor = [this] { return shared_note_->editor(); };
    c.selected_note = [this] { return selected_note_id_; };
    c.selected_editor = [this] { return editor_.get(); };
    c.save_failed = [this] { return save_error_.has_value(); };
    c.set_status_line = [this](std::string text) { status_line_ = std::move(text); };
    c.notify = [this] { notify(); };
    c.jobs = &jobs_;
    c.guest_transport = [](std::shared_ptr<const sharing::GuestConnection> connection) {
        return sharing::network_transport(std::move(connection));
    };
    c.inbox = [this](CommentSource source) { return inbox_ ? inbox_->inbox(source) : nullptr; };
    c.mark_inbox_read = [this](CommentSource source, std::vector<Uuid> ids) {
        if (inbox_) inbox_->mark_inbox_read(source, std::move(ids));
    };
    comments_ = std::make_unique<CommentsModel>(std::move(c));
}

std::unordered_set<Uuid> Workspace::notes_with_comment(std::string_view query) const {
    std::unordered_set<Uuid> found;
    if (sharing::HostSession* host = sharing_model_->host_session()) {
        if (auto ids = sharing::list_space_comment_bodies(host->collaboration(), query)) found = std::move(*ids);
    }
    if (auto& local = local_comments()) {
        if (auto ids = sharing::list_space_comment_bodies(*local, query)) found.merge(*ids);
    }
    return found;
}

void Workspace::make_plugin_manager() {
    PluginContext plugins;
    plugins.store = &store_;
    plugins.data_dir = data_dir_;
    plugins.jobs = &jobs_;
    plugins.unix_seconds = clock_.unix_seconds;
    plugins.notify = [this] { notify(); };
    plugins.show_error_line = [this](std::string text) {
        status_line_ = text;
        plugin_error_line_ = std::move(text);
    };
    plugins.save_selected_note = [this] { return save_selected_note(); };
    plugins.open_note = [this](const Uuid& id, const fs::path& path) {
        sidebar_tab_ = SidebarTab::Paths;
        select_note(id, path);
    };
    // A memo note made while a folder is hosted reaches the members as an
    // added note when it lies in the shared folder.
    plugins.notes_created = [this](const std::vector<Uuid>& created) {
        sharing::HostSession* host = sharing_model_->host_session();
        if (host == nullptr) return;
        for (const Uuid& id : created) {
            sharing::record_local_edit_activity(host->shared_folder(), host->collaboration(), store_.notes(), id,
                                                nullptr);
        }
    };
    plugins::RunnerOptions runner;
    if (auto host = plugins::default_host_path()) runner.host = std::move(*host);
    plugin_manager_ = std::make_unique<PluginManager>(std::move(plugins), PluginEngine::real(std::move(runner)));
}

Result<sharing::CollaborationStore>& Workspace::local_comments() const {
    if (!local_comments_) local_comments_.emplace(local_comments_opening_.take());
    return *local_comments_;
}

Workspace::~Workspace() {
    // The pool goes first (it is the last member): no result is applied to a
    // Workspace being taken apart, and a host or share a running job made
    // goes with its dropped result. The editor's subscription goes before
    // the editor.
    change_subscription_.reset();
}

void Workspace::toggle_sharing_page() {
    form_.reset();
    clear_plugin_error_line();
    sharing_model_->toggle_sharing_page();
}

namespace {

// Whether the data folder still holds this instance's store and lock (a
// removed lock is made again). Once it does not, nothing more is saved:
// the store refuses every commit from then on.
Status data_folder_in_place(launch::LaunchState& launch, Store& store) {
    if (Status in_place = check_store_in_place(store); !in_place) return in_place;
    if (Status kept = launch::keep_instance_lock(launch); !kept) {
        mark_store_lost(store);
        return kept;
    }
    return {};
}

// Whether the editor's blocks are these, compared where the editor holds them.
bool holds_blocks(const editor::Editor& editor, const std::vector<Block>& blocks) {
    const std::vector<editor::EditorBlock>& shown = editor.blocks();
    return std::equal(shown.begin(), shown.end(), blocks.begin(), blocks.end(),
                      [](const editor::EditorBlock& view, const Block& block) { return view.block == block; });
}

}  // namespace

void Workspace::notify() {
    if (view_listener_) view_listener_();
}

void Workspace::show_error(const Error& error) { status_line_ = error.one_line(); }

// A failed plug-in command speaks of what the user just did: once they move
// on to another page or tab (or note, which clears the line anyway) it goes.
// A text of another kind that has replaced it meanwhile stays.
void Workspace::clear_plugin_error_line() {
    if (plugin_error_line_ && status_line_ == plugin_error_line_) status_line_.reset();
    plugin_error_line_.reset();
}

bool Workspace::show_error_once(const Error& error) {
    std::string text = error.one_line();
    if (status_line_ == text) return false;
    status_line_ = std::move(text);
    return true;
}

// ---- The poll ----------------------------------------------------------------------

bool Workspace::report_cleanup_failures() {
    std::vector<Error> failures = take_cleanup_failures(store_);
    return !failures.empty() && show_error_once(failures.back());
}

SharingModel::HostPoll Workspace::pump_guest_requests(PollResult& result) {
    // The note in the editor counts as being edited while it holds unsaved
    // edits. Only the host asks: the look through every block is left out
    // otherwise.
    std::optional<Uuid> editing;
    if (sharing_model_->hosting() && selected_note_id_ && editor_ && !holds_blocks(*editor_, saved_blocks_))
        editing = selected_note_id_;
    SharingModel::HostPoll hosted = sharing_model_->poll_host(editing);
    for (std::string& line : hosted.diagnostics) result.diagnostics.push_back(std::move(line));
    hosted.diagnostics.clear();
    result.changed |= hosted.view_changed;
    if (hosted.changed_shared_data) result.changed |= refresh_selected_note_from_store();
    return hosted;
}

Workspace::PollResult Workspace::answer_guest_requests() {
    PollResult result;
    const SharingModel::HostPoll hosted = pump_guest_requests(result);
    // As in the poll: the member list and the comments on screen follow
    // what guests changed at once.
    if (hosted.changed_shared_data) {
        result.changed |= sharing_model_->members().reload_members();
        comments_->refresh_comments();
    }
    return result;
}

Workspace::PollResult Workspace::poll() {
    settle_path_tree_ahead();
    PollResult result;
    // While hosting, the guests' waiting requests are answered first.
    SharingModel::HostPoll hosted = pump_guest_requests(result);
    for (std::string& line : sharing_model_->take_recent_notices()) result.diagnostics.push_back(std::move(line));
    for (std::string& line : code::take_highlighting_failures()) result.diagnostics.push_back(std::move(line));
    // The member list and the comments on screen follow what guests
    // changed at once; the notifications (with the members and the comments
    // again) at most every 5 s.
    if (hosted.changed_shared_data) {
        result.changed |= sharing_model_->members().reload_members();
        comments_->refresh_comments();
    }
    inbox_->refresh_inbox(false);
    // The joined share's sync, when one is due.
    shared_note_->schedule_sync(false);
    for (std::string& line : diagnostics_) result.diagnostics.push_back(std::move(line));
    diagnostics_.clear();
    // Image files that saves and deletions (the guests' included) could not
    // remove.
    result.changed |= report_cleanup_failures();
    refresh_path_warnings();
    // A data folder taken away is said at once; its inbox (which a new start
    // may have made again) is left to the process that works on it now.
    if (Status in_place = data_folder_in_place(launch_, store_); !in_place) {
        std::string text = translate_with("ui.could_not_save_the_note", {{"error", in_place.error().one_line()}});
        if (save_error_ != text) {
            save_error_ = std::move(text);
            result.changed = true;
        }
        return result;
    }
    // The inbox is listed only when its entries may have changed since a
    // listing that left nothing to do: a poll with nothing to do costs one
    // status call.
    std::optional<InboxStamp> stamp;
    if (auto status = platform::path_status(launch_.inbox, false)) {
        stamp = InboxStamp{status->identity, status->modified_ns, status->changed_ns};
        if (stamp == inbox_done_) return result;
    }
    inbox_done_.reset();
    ++inbox_listings_;
    auto listing = launch::take_inbox_requests(launch_.inbox);
    if (!listing) {
        // The same failure every 220 ms neither redraws nor flickers the view.
        result.changed = show_error_once(listing.error()) || result.changed;
        return result;
    }
    const platform::Directory& folder = listing->folder;
    std::set<std::string> present;
    for (const launch::InboxRequest& request : listing->requests) present.insert(request.name);
    bool all_taken = true;
    for (const launch::InboxRequest& request : listing->requests) {
        // A request that was handled but could not be deleted is not opened
        // again, nor does it raise the window again.
        if (handled_requests_.contains(request.name)) continue;
        if (request.type != platform::EntryType::regular) {
            // Removed without being opened; reported once.
            auto removed = folder.remove(request.name, request.type == platform::EntryType::directory);
            if (!removed) handled_requests_.insert(request.name);
            result.changed |= show_error_once(removed ? launch::not_a_request_file(folder, request) : removed.error());
            continue;
        }
        // While a sharing request runs, or the selected note cannot be
        // saved, requests wait in the inbox.
        if (sharing_.request_in_progress) {
            all_taken = false;
            break;
        }
        if (!save_selected_note()) {
            result.changed = true;
            all_taken = false;
            break;
        }
        Status outcome = open_request(folder, request);
        result.changed = true;
        result.raise_window = true;
        if (auto removed = folder.remove(request.name); !removed) {
            handled_requests_.insert(request.name);
            show_error_once(removed.error());
            all_taken = false;
            break;
        }
        if (outcome) {
            status_line_.reset();
        } else {
            show_error(outcome.error());
        }
    }
    // Names that are gone need no remembering.
    std::erase_if(handled_requests_, [&](const std::string& name) { return !present.contains(name); });
    // The folder's times come from a coarse clock: an entry made within the
    // same tick as the listing could leave them as they were. Only times
    // older than that tick by far vouch for an unchanged folder, and only
    // when what this listing found was all taken (the files it removed
    // changed the times again: the next poll lists once more).
    if (all_taken && stamp) {
        const std::int64_t now_ns = clock_.unix_seconds() * 1'000'000'000;
        const std::int64_t changed_ns = std::max(stamp->modified_ns, stamp->changed_ns);
        if (now_ns - changed_ns >= kInboxSettledNs) inbox_done_ = stamp;
    }
    return result;
}

Status Workspace::open_request(const platform::Directory& inbox, const launch::InboxRequest& request) {
    auto path = launch::read_inbox_request(inbox, request);
    if (!path) return fail(std::move(path.error()));
    return open_linked_note(*path);
}

bool Workspace::refresh_selected_note_from_store() {
    if (!selected_note_id_ || !editor_) return false;
    const Note* stored = note_by_id(store_, *selected_note_id_);
    switch (sharing::host_note_refresh(stored, saved_blocks_, editor_->snapshot_blocks())) {
        case sharing::HostNoteRefresh::Unchanged:
        case sharing::HostNoteRefresh::KeepLocalEdits:
            return false;
        case sharing::HostNoteRefresh::Reload:
            // The guest's version goes into the editor that is open, so
            // that unchanged blocks keep their views and the caret stays in
            // its block, also while the window is in the background.
            saved_blocks_ = stored->document.blocks;
            saved_revision_ = store_.documents_revision();
            editor_->apply_synced_document(saved_blocks_);
            break;
        case sharing::HostNoteRefresh::Deleted:
            drop_selection();
            status_line_ = std::string(translate("ui.the_shared_note_was_deleted"));
            break;
    }
    notify();
    return true;
}

// ---- Notes -------------------------------------------------------------------------

void Workspace::refuse(RefusedAction action) {
    refused_ = std::move(action);
    UnsavedPrompt prompt;
    prompt.title = std::string(translate("ui.the_note_could_not_be_saved"));
    prompt.detail = translate_with("ui.retry_or_discard_the_unsaved_changes", {{"error", save_error_.value_or("")}});
    prompt.cancel = std::string(translate("common.cancel"));
    prompt.retry = std::string(translate("ui.retry_save"));
    prompt.discard = std::string(translate("ui.discard_the_unsaved_changes"));
    unsaved_prompt_ = std::move(prompt);
}

UnsavedOutcome Workspace::answer_unsaved_prompt(UnsavedAnswer answer) {
    UnsavedOutcome outcome;
    unsaved_prompt_.reset();
    std::optional<RefusedAction> action = std::move(refused_);
    refused_.reset();
    if (!action || answer == UnsavedAnswer::Cancel) return outcome;
    if (answer == UnsavedAnswer::Retry) {
        if (!save_selected_note()) {
            refuse(std::move(*action));
            notify();
            return outcome;
        }
    } else {
        // Only here, on the user's word, are unsaved edits dropped.
        if (selected_note_id_) {
            if (const Note* stored = note_by_id(store_, *selected_note_id_)) {
                load_editor(*stored);
            } else {
                drop_selection();
            }
        }
        save_error_.reset();
        notify();
    }
    switch (action->kind) {
        case RefusedAction::Kind::Close:
            outcome.close_window = true;
            break;
        case RefusedAction::Kind::Select:
            select_note(action->id, std::move(action->path));
            break;
        case RefusedAction::Kind::Submit:
            submit_note_form();
            break;
    }
    return outcome;
}

void Workspace::load_editor(const Note& note) {
    std::vector<Block> blocks = note.document.blocks;
    // The old editor and its subscription go first: the view lets go of the
    // old editor before it is dropped.
    change_subscription_.reset();
    line_comment_subscription_.reset();
    std::unique_ptr<editor::Editor> previous = std::move(editor_);
    notify();
    previous.reset();
    editor::EditorHost& host = editor_host_ != nullptr ? *editor_host_ : memory_host_;
    editor_ = std::make_unique<editor::Editor>(blocks, store_.attachments_dir(), host);
    ++editor_serial_;
    memory_host_.attach(editor_host_ == nullptr ? editor_.get() : nullptr);
    saved_blocks_ = std::move(blocks);
    saved_revision_ = store_.documents_revision();
    change_subscription_ = editor_->subscribe_changes([this] {
        save_selected_note();
        if (document_listener_) document_listener_();
    });
    line_comment_subscription_ = editor_->subscribe_line_comments(
        [this](const editor::LineCommentRequested& asked) { comments_->start_line_comment(asked.block, asked.line); });
    save_error_.reset();
}

void Workspace::drop_selection() {
    change_subscription_.reset();
    line_comment_subscription_.reset();
    std::unique_ptr<editor::Editor> previous = std::move(editor_);
    selected_note_id_.reset();
    selected_path_.reset();
    saved_blocks_.clear();
    save_error_.reset();
    notify();
    previous.reset();
    memory_host_.attach(nullptr);
    reset_path_checks();
}

void Workspace::select_note(const Uuid& id, fs::path path) {
    if (!save_selected_note()) {
        // An open shared note that may not be left has said why already.
        if (!shared_note_open()) refuse({RefusedAction::Kind::Select, id, std::move(path)});
        notify();
        return;
    }
    const Note* note = note_by_id(store_, id);
    if (note == nullptr) return;
    // A local note and a shared one are never open together.
    shared_note_->drop_open_note();
    sharing_.shared_folder_shown = false;
    sharing_model_->shared_folder().cancel_shared_search();
    reveal_path(collapsed_paths_, path);
    if (!selected_note_id_ || *selected_note_id_ != id || !editor_) {
        load_editor(*note);
        selected_note_id_ = id;
        reset_path_checks();
    }
    selected_path_ = std::move(path);
    form_.reset();
    status_line_.reset();
    save_error_.reset();
    refresh_path_warnings();
    comments_->refresh_comments();
    // The view takes the editor first, so that the caret placed next lands
    // in its inputs.
    notify();
    // The editor takes the keyboard focus, at the start of its first text block.
    const auto& blocks = editor_->blocks();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].block.is_text()) {
            editor_->place_caret(i, 0);
            break;
        }
    }
}

Status Workspace::open_linked_note(std::string_view text) {
    // A path inside the joined share's local copy opens the host's note.
    if (const GuestSession* session = sharing_model_->guest_session(); session && session->folder) {
        const fs::path given{std::string(text)};
        const auto resolved = given.is_absolute() ? platform::weakly_canonical_path(given)
                                                  : std::expected<fs::path, std::error_code>(fs::path());
        const fs::path canonical = resolved ? *resolved : fs::path();
        if (!canonical.empty()) {
            if (auto segments = sharing::relative_shared_path(canonical, *session->folder)) {
                std::optional<Uuid> listed;
                for (const Summary& summary : session->directory.notes) {
                    if (std::find(summary.paths.begin(), summary.paths.end(), *segments) == summary.paths.end()) continue;
                    listed = summary.id;
                    break;
                }
                sharing_model_->shared_folder().open_shared_note_at_path(std::move(*segments), listed, false,
                                                                         std::nullopt);
                return {};
            }
        }
    }
    auto created = create_note_for_path(store_, text);
    if (!created) return fail(std::move(created.error()));
    sidebar_tab_ = SidebarTab::Paths;
    select_note(created->id, created->path);
    return {};
}

bool Workspace::save_selected_note() {
    // An open shared note is saved on the host, never here.
    if (sharing_model_->shared_folder().shared_note_open()) {
        return sharing_model_->shared_folder().confirm_can_leave_shared_note();
    }
    if (!selected_note_id_ || !editor_) return true;
    std::optional<std::string> outcome;
    // Compared where the editor holds them: a copy is made only to be saved.
    if (!holds_blocks(*editor_, saved_blocks_)) {
        std::vector<Block> current = editor_->snapshot_blocks();
        const Note* note = note_by_id(store_, *selected_note_id_);
        // No document of the store changed since the saved blocks were
        // taken or written: the stored note is still the saved one.
        const bool stored_is_saved = note != nullptr && (store_.documents_revision() == saved_revision_ ||
                                                         note->document.blocks == saved_blocks_);
        Status saved;
        if (!stored_is_saved) {
            saved = fail(std::string(translate("ui.the_saved_host_note_changed_while_you_were")));
        } else {
            saved = data_folder_in_place(launch_, store_);
            if (saved) saved = save_note_document(store_, *selected_note_id_, Document{current});
        }
        if (saved) {
            saved_blocks_ = std::move(current);
            saved_revision_ = store_.documents_revision();
        } else {
            outcome = translate_with("ui.could_not_save_the_note", {{"error", saved.error().one_line()}});
        }
    }
    if (!outcome && !save_error_) return true;
    if (outcome && save_error_ == outcome) return false;
    save_error_ = std::move(outcome);
    notify();
    return !save_error_;
}

void Workspace::toggle_note_favorite(const Uuid& id) {
    if (Status toggled = toggle_favorite(store_, id); !toggled) {
        show_error(toggled.error());
    } else {
        status_line_.reset();
    }
    notify();
}

DeletePrompt Workspace::delete_prompt(const Uuid& id) const {
    DeletePrompt prompt;
    std::string title;
    if (const Note* note = note_by_id(store_, id)) title = listed_note_title(*note);
    prompt.title = std::string(translate("ui.delete_this_note"));
    prompt.detail = translate_with("ui.will_be_deleted_from_all_linked_paths", {{"0", title}});
    prompt.cancel = std::string(translate("common.cancel"));
    prompt.confirm = std::string(translate("common.delete"));
    return prompt;
}

void Workspace::delete_confirmed_note(const Uuid& id) {
    if (Status deleted = delete_note(store_, id); !deleted) {
        show_error(deleted.error());
        notify();
        return;
    }
    // Its comments in the local store go with it; a failure there is no
    // failure of the deletion.
    if (auto& local = local_comments()) {
        if (Status removed = sharing::delete_note_comments(*local, id); !removed) {
            diagnostics_.push_back(
                translate_with("ui.could_not_remove_local_comments", {{"error", removed.error().one_line()}}));
        }
    }
    if (selected_note_id_ && *selected_note_id_ == id) drop_selection();
    if (form_ && form_->kind != NoteFormKind::Open && form_->note == id) form_.reset();
    status_line_.reset();
    notify();
}

void Workspace::open_note_location(fs::path path) {
    jobs_.run<Status>(
        location_slot_, [path = std::move(path)] { return open_in_file_manager(path); },
        [this](Status opened) {
            if (opened) return;
            show_error(opened.error());
            notify();
        });
}

// ---- The note form -----------------------------------------------------------------

void Workspace::open_note_form(NoteFormKind kind, std::optional<Uuid> note) {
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
    status_line_.reset();
    notify();
}

void Workspace::set_form_text(std::string text) {
    if (form_) form_->text = std::move(text);
}

void Workspace::cancel_note_form() {
    form_.reset();
    status_line_.reset();
    notify();
}

void Workspace::submit_note_form() {
    if (!form_) return;
    const std::string text = form_->text;
    const std::optional<std::string> icon = form_->icon;
    if (!save_selected_note()) {
        if (!shared_note_open()) refuse({RefusedAction::Kind::Submit, {}, {}});
        notify();
        return;
    }
    Status outcome;
    switch (form_->kind) {
        case NoteFormKind::Open:
            outcome = open_linked_note(text);
            break;
        case NoteFormKind::Link:
            outcome = link_path(store_, *form_->note, text);
            break;
        case NoteFormKind::Alias:
            outcome = set_alias_and_icon(store_, *form_->note, alias_from_input(text), icon);
            break;
    }
    if (outcome) {
        form_.reset();
        status_line_.reset();
    } else {
        show_error(outcome.error());
    }
    notify();
}

void Workspace::open_icon_picker() {
    if (!form_) return;
    form_->icon_picker_open = true;
    notify();
}

void Workspace::apply_icon_choice(std::optional<std::string> emoji) {
    if (!form_) return;
    if (emoji) form_->icon = std::move(emoji);
    form_->icon_picker_open = false;
    notify();
}

void Workspace::clear_form_icon() {
    if (!form_) return;
    form_->icon.reset();
    notify();
}

void Workspace::apply_form_path(std::uint64_t form_token, const PickerAnswer& answer) {
    if (!form_ || form_->token != form_token) return;
    switch (answer.kind) {
        case PickerAnswer::Kind::Cancelled:
            return;
        case PickerAnswer::Kind::Failed:
            status_line_ = answer.error;
            notify();
            return;
        case PickerAnswer::Kind::Chosen:
            break;
    }
    if (answer.paths.empty()) return;
    form_->text = display_path(answer.paths.front());
    submit_note_form();
}

// ---- Linked-path warnings ----------------------------------------------------------

void Workspace::reset_path_checks() {
    warnings_.clear();
    check_slot_.invalidate();
    check_running_ = false;
    last_check_.reset();
}

void Workspace::refresh_path_warnings() {
    if (!selected_note_id_ || !selected_path_) {
        const bool had = !warnings_.empty();
        reset_path_checks();
        if (had) notify();
        return;
    }
    const Clock::time_point now = clock_.now();
    if (check_running_) return;
    if (last_check_ && now - *last_check_ < kPathCheckInterval) return;
    const Note* note = note_by_id(store_, *selected_note_id_);
    if (note == nullptr) return;
    std::vector<PathCheckInput> inputs;
    for (const fs::path& p : note->paths) {
        // A path whose stored identity cannot be read waits for the next check.
        auto stored = read_path_identity(store_, p);
        if (!stored) continue;
        inputs.push_back({p, std::move(stored->identity)});
    }
    last_check_ = now;
    check_running_ = true;
    const Uuid checked = *selected_note_id_;
    jobs_.run<Result<std::vector<PathWarningEntry>>>(
        check_slot_,
        [inputs = std::move(inputs)] { return Result<std::vector<PathWarningEntry>>(check_linked_paths(inputs)); },
        [this, checked](Result<std::vector<PathWarningEntry>> found) {
            check_running_ = false;
            // A check that failed outright says so; the next one runs as usual.
            if (!found) {
                if (show_error_once(found.error())) notify();
                return;
            }
            // A result for a note that is no longer selected is dropped.
            if (!selected_path_ || selected_note_id_ != checked) return;
            if (*found == warnings_) return;
            warnings_ = std::move(*found);
            notify();
        });
}

std::vector<PathWarningRow> Workspace::path_warning_rows() const {
    std::vector<PathWarningRow> rows;
    if (!selected_note_id_) return rows;
    const Note* note = note_by_id(store_, *selected_note_id_);
    if (note == nullptr) return rows;
    for (const PathWarningEntry& entry : warnings_) {
        // Paths unlinked since the check are not shown.
        if (std::find(note->paths.begin(), note->paths.end(), entry.path) == note->paths.end()) continue;
        PathWarningRow row;
        row.path = entry.path;
        row.path_text = display_path(entry.path);
        row.warning = entry.warning;
        row.message = std::string(translate(path_warning_message_key(entry.warning)));
        row.index = rows.size();
        row.button_label = std::string(translate("path_warnings.choose_a_new_path"));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string Workspace::replacement_prompt_title() {
    return std::string(translate("path_warnings.choose_a_new_linked_path"));
}

void Workspace::apply_replacement_path(const Uuid& id, const fs::path& old_path, const PickerAnswer& answer) {
    switch (answer.kind) {
        case PickerAnswer::Kind::Cancelled:
            return;
        case PickerAnswer::Kind::Failed:
            status_line_ = translate_with("path_warnings.could_not_select_a_path", {{"error", answer.error}});
            notify();
            return;
        case PickerAnswer::Kind::Chosen:
            break;
    }
    if (answer.paths.empty() || note_by_id(store_, id) == nullptr) return;
    relink_linked_path(id, old_path, answer.paths.front().native());
}

void Workspace::relink_linked_path(const Uuid& id, const fs::path& old_path, std::string_view new_text) {
    auto relinked = relink_path(store_, id, old_path, new_text, false);
    if (!relinked) {
        show_error(relinked.error());
    } else {
        if (selected_note_id_ == id && selected_path_ && *selected_path_ == old_path) selected_path_ = *relinked;
        reveal_path(collapsed_paths_, *relinked);
        status_line_.reset();
    }
    reset_path_checks();
    refresh_path_warnings();
    comments_->refresh_comments();
    notify();
}

// ---- Sidebar and outline -----------------------------------------------------------

void Workspace::select_sidebar_tab(SidebarTab tab) {
    // There is no Admin tab while nothing is hosted.
    if (tab == SidebarTab::Admin && !hosting()) return;
    sidebar_tab_ = tab;
    clear_plugin_error_line();
    sharing_.shared_folder_shown = false;
    sharing_model_->shared_folder().cancel_shared_search();
    if (tab == SidebarTab::Admin) {
        // The members page takes the content column: the sharing page closes.
        sharing_.sharing_page_open = false;
        sharing_model_->members().admin_tab_selected();
    }
    // What the tab shows counts as seen.
    inbox_->sidebar_tab_selected(tab);
    notify();
}

void Workspace::set_search_text(std::string text) {
    list_search_due_.reset();
    if (text == search_text_ && text == listed_search_text_) return;
    listed_search_text_ = text;
    search_text_ = std::move(text);
    // Notifies.
    sharing_model_->shared_folder().on_search_input_event();
}

void Workspace::type_search_text(std::string text) {
    if (text == search_text_) return;
    const Clock::time_point now = clock_.now();
    const bool in_burst = last_search_key_ && now - *last_search_key_ < kSearchBurstGap;
    last_search_key_ = now;
    search_text_ = std::move(text);
    if (search_query(search_text_) == search_query(listed_search_text_)) {
        // The list would not change (only spaces around the query did).
        listed_search_text_ = search_text_;
        list_search_due_.reset();
    } else {
        const std::chrono::milliseconds delay = in_burst ? kSearchBurstGap : std::chrono::milliseconds{0};
        list_search_due_ = now + delay;
        if (list_search_waker_) list_search_waker_(delay);
    }
    // Notifies (the list stays as it is until it is due).
    sharing_model_->shared_folder().on_search_input_event();
}

bool Workspace::run_due_list_search() {
    if (!list_search_due_ || clock_.now() < *list_search_due_) return false;
    list_search_due_.reset();
    if (listed_search_text_ == search_text_) return false;
    listed_search_text_ = search_text_;
    notify();
    return true;
}

void Workspace::toggle_collapsed_path(const fs::path& path) {
    toggle_collapsed(collapsed_paths_, path);
    notify();
}

void Workspace::toggle_collapsed_tag(const std::string& tag) {
    ui::toggle_collapsed_tag(collapsed_tags_, tag);
    notify();
}

SidebarInput Workspace::sidebar_input() const {
    SidebarInput input;
    input.tab = sidebar_tab_;
    input.search_text = listed_search_text_;
    input.collapsed_paths = &collapsed_paths_;
    input.collapsed_tags = &collapsed_tags_;
    input.selection = ListSelection{selected_path_, selected_note_id_};
    // A search also finds the notes by their comments.
    if (auto query = search_query(listed_search_text_)) {
        comment_matches_ = notes_with_comment(*query);
        input.comment_matches = &comment_matches_;
    } else if (sidebar_tab_ == SidebarTab::Tags) {
        // The joined share's notes stand in the tag groups beside the local ones.
        shared_tags_.clear();
        if (const GuestSession* session = sharing_model_->guest_session()) {
            SharedRowsInput rows;
            rows.directory = &session->directory;
            rows.folder = session->folder;
            if (const OpenSharedNote* open = shared_note_->open_note()) rows.open_note_id = open->base.summary.id;
            shared_tags_ = shared_tag_entries(store_, rows);
        }
        input.shared_tags = &shared_tags_;
    }
    return input;
}

SidebarList Workspace::sidebar_list() const { return ui::sidebar_list(store_.notes(), sidebar_input()); }

SidebarList Workspace::drawn_sidebar_list() { return drawn_sidebar_list(sidebar_input()); }

SidebarList Workspace::drawn_sidebar_list(const SidebarInput& input) {
    // The Paths tab's tree, shared by every list of the same notes; a search
    // or another tab does without it.
    std::shared_ptr<const PathTree> tree;
    if (input.tab == SidebarTab::Paths && !search_query(input.search_text)) tree = path_tree();
    return ui::sidebar_rows(store_, note_index_, input, std::move(tree));
}

SidebarListKey Workspace::sidebar_list_key() const { return sidebar_list_key(sidebar_input()); }

SidebarListKey Workspace::sidebar_list_key(const SidebarInput& input) const {
    return ui::sidebar_list_key(store_, input);
}

std::vector<OutlineRow> Workspace::outline() const {
    // The selected note's editor, else the open shared note's.
    const editor::Editor* shown = editor_ ? editor_.get() : shared_note_->editor();
    if (shown == nullptr) return {};
    return outline_rows(shown->blocks(), shown->jump_target());
}

void Workspace::jump_to_heading(editor::BlockId block) {
    editor::Editor* shown = editor_ ? editor_.get() : shared_note_->editor();
    if (shown == nullptr) return;
    shown->focus_block(block);
    notify();
}

void Workspace::reveal_tag(std::string_view tag) {
    if (!editor_) return;
    editor_->reveal_tag(tag);
    notify();
}

// ---- Selected note, window size and closing ------------------------------------------

std::optional<SelectedNoteView> Workspace::selected_view() const {
    if (!selected_note_id_ || !selected_path_) return std::nullopt;
    const Note* note = note_by_id(store_, *selected_note_id_);
    if (note == nullptr) return std::nullopt;
    SelectedNoteView view;
    view.title = note_title(*note, *selected_path_);
    view.icon = note->icon;
    view.favorite = note->favorite;
    for (const auto& p : note->paths) view.paths.push_back(display_path(p));
    return view;
}

bool Workspace::track_window_size(bool normal_state, float width, float height) {
    return window_size_.track(normal_state, width, height);
}

void Workspace::save_window_size_if_changed(std::ostream& errors) {
    window_size_.save_if_changed(window_size_writer_, errors);
}

bool Workspace::should_close(std::ostream& errors) {
    save_window_size_if_changed(errors);
    if (save_selected_note()) return true;
    if (!shared_note_open()) refuse({RefusedAction::Kind::Close, {}, {}});
    return false;
}

}  // namespace dovu::ui
