/*
 * Turns the joined share's listing into sidebar content, either the tree or search results, and
 * runs the search and the deletion of the open note. The session is fetched afresh from the
 * sharing model at each step, since the share may have been left in between. A search goes from
 * Idle to Searching to Done: restarting it sets a due time, run_due_search sends it as a job, and
 * the answer is kept for sidebar_list. A deletion goes from prompt to request to result, checking
 * again at both later steps that the session is the same.
 */
#include "ui/hosting/shared_tree/shared_folder_model.hpp"

#include <algorithm>

#include "i18n/i18n.hpp"
#include "platform/memory.hpp"
#include "records/connection.hpp"
#include "ui/hosting/sharing_model.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

namespace {

// A tree at least this large, or one built from a listing at least this
// large (about 300,000 segments, some 10 MB once read), gives the memory
// back to the system when it goes: the listing it was built from has gone
// before it, often from another thread's heap, which the allocator keeps.
constexpr std::size_t kReturnMemoryAfterTreeBytes = std::size_t{4} << 20;
constexpr std::size_t kReturnMemoryAfterListingWork = 300'000;

}  // namespace

SharedFolderModel::SharedFolderModel(SharingModel& sharing) : sharing_(sharing) {}

SharedFolderModel::~SharedFolderModel() { *alive_ = false; }

std::optional<OpenSharedNoteView> SharedFolderModel::open_note() const {
    // No note is open without a joined share, whatever the port says.
    if (!note_.open_note || sharing_.guest_session() == nullptr) return std::nullopt;
    return note_.open_note();
}

// ---- The tree ----------------------------------------------------------------------------------

void SharedFolderModel::toggle_shared_folder(const SharedPath& segments) {
    // The erase count tells whether the node was folded: 1 means it has just been unfolded, 0
    // means it is to be folded now.
    if (!collapsed_.erase(segments)) collapsed_.insert(segments);
    sharing_.notify();
}

void SharedFolderModel::reveal_shared_path(const SharedPath& segments) {
    // A fold hides the target when it is a prefix of its path. For {a, b, c} the folds {a}, {a, b}
    // and {a, b, c} itself go, while {a, x} stays. The size test must come first, because
    // std::equal would read past the end of a shorter `segments`.
    std::erase_if(collapsed_, [&](const SharedPath& folded) {
        return folded.size() <= segments.size() && std::equal(folded.begin(), folded.end(), segments.begin());
    });
}

SharedRowsInput SharedFolderModel::rows_input() const {
    SharedRowsInput input;
    const GuestSession* session = sharing_.guest_session();
    if (session == nullptr) return input;
    // The input points at the session's directory and at collapsed_ instead of copying them, so it
    // is valid only while both stay in place.
    input.directory = &session->directory;
    input.collapsed = &collapsed_;
    if (auto open = open_note()) {
        input.open_path = open->path;
        input.open_note_id = open->note_id;
    }
    input.folder = session->folder;
    return input;
}

void SharedFolderModel::drop_kept_tree() const {
    // A large tree's memory goes back to the system with it, and so does
    // what the listing it was built from left free.
    const bool large = kept_tree_ && kept_tree_->tree &&
                       (kept_tree_->tree->bytes() >= kReturnMemoryAfterTreeBytes ||
                        kept_tree_->tree->listing_work() >= kReturnMemoryAfterListingWork);
    // The rows were given the tree too, so both references go before memory is handed back, and
    // `large` had to be worked out while the tree was still there. A list returned earlier by
    // sidebar_list can keep its rows alive beyond this.
    kept_rows_.reset();
    kept_tree_.reset();
    if (large) platform::return_free_memory();
}

std::shared_ptr<const SharedTree> SharedFolderModel::shared_tree() const {
    const GuestSession* session = sharing_.guest_session();
    if (session == nullptr) {
        drop_kept_tree();
        return nullptr;
    }
    // Worked out on each call by walking the listing, up to the same work limit as a build. It
    // covers the number of notes and each note's id, alias, icon and paths, so a change to another
    // field of a summary keeps the tree.
    const std::uint64_t fingerprint = shared_listing_fingerprint(session->directory);
    if (!kept_tree_ || kept_tree_->fingerprint != fingerprint) {
        // Dropped before the build, so that the model does not hold the old tree and the new one
        // at once.
        drop_kept_tree();
        kept_tree_ = KeptTree{fingerprint, std::make_shared<const SharedTree>(SharedTree::build(session->directory))};
    }
    return kept_tree_->tree;
}

std::shared_ptr<const SharedTreeRows> SharedFolderModel::tree_rows(const SharedRowsInput& input) const {
    std::shared_ptr<const SharedTree> tree = shared_tree();
    const Language language = current_language();
    // Comparing the tree by pointer is enough, as shared_tree returns the same object until the
    // fingerprint changes. The folds are compared with a stored copy, because `input.collapsed`
    // points at the live set.
    if (kept_rows_ && kept_rows_->rows->tree() == tree && kept_rows_->collapsed == collapsed_ &&
        kept_rows_->open_path == input.open_path && kept_rows_->folder == input.folder &&
        kept_rows_->language == language) {
        return kept_rows_->rows;
    }
    auto rows = std::make_shared<const SharedTreeRows>(std::move(tree), input);
    kept_rows_ = KeptRows{collapsed_, input.open_path, input.folder, language, rows};
    return rows;
}

SharedFolderList SharedFolderModel::sidebar_list() const {
    SharedFolderList list;
    const GuestSession* session = sharing_.guest_session();
    if (session == nullptr) return list;
    const SharedRowsInput input = rows_input();
    const std::string text = folder_.search_text ? folder_.search_text() : std::string();
    if (trim_unicode_white_space(text).empty()) {
        list.header = session->directory.alias;
        std::shared_ptr<const SharedTreeRows> rows = tree_rows(input);
        // Tested before the row count, because a refused tree has no nodes, just like the tree of
        // a listing without a valid path.
        if (rows->tree()->too_large()) {
            list.empty_text = std::string(translate("hosting.the_shared_folder_lists_more_than_the_sidebar"));
            list.empty_is_error = true;
        } else if (rows->size() == 0) {
            list.empty_text = std::string(translate("hosting.no_shared_notes_yet"));
        }
        list.rows = std::move(rows);
        return list;
    }
    if (!session->directory.supports_search) {
        list.empty_text = std::string(translate("hosting.update_the_host_to_search_shared_notes"));
        return list;
    }
    switch (search_.state) {
        // Idle can meet a standing search text, for instance after cancel_shared_search, and is
        // drawn like a search under way.
        case SharedSearch::State::Idle:
        case SharedSearch::State::Searching:
            list.empty_text = std::string(translate("hosting.searching_the_shared_folder"));
            break;
        case SharedSearch::State::Done:
            if (search_.error) {
                list.empty_text = translate_with("hosting.could_not_search_shared_notes", {{"error", *search_.error}});
                list.empty_is_error = true;
                break;
            }
            // Declared under the last label on purpose of scope: a case added below would jump
            // past this initialisation and not compile without braces.
            std::vector<SidebarRow> rows;
            for (const Summary* summary : sorted_search_results(search_.notes))
                rows.push_back(listed_share_row(input, *summary, std::nullopt));
            if (rows.empty()) list.empty_text = std::string(translate("common.no_results"));
            list.rows = std::make_shared<MadeSidebarRows>(std::move(rows));
            break;
    }
    return list;
}

void SharedFolderModel::open_shared_note_at_path(SharedPath path, std::optional<Uuid> note_id, bool skip_save,
                                                 std::optional<std::string> tag) {
    // A tag in the note already open only moves the selection. The match is by id, so another path
    // of the same note counts too. With a request running, or the note gone, the click takes the
    // ordinary way of opening.
    if (tag && note_id && !sharing_.request_in_progress()) {
        const auto open = open_note();
        if (open && !open->gone && open->note_id == *note_id) {
            if (note_.reveal_tag) note_.reveal_tag(*tag);
            return;
        }
    }
    if (note_.open_shared_note) note_.open_shared_note(std::move(path), note_id, skip_save, std::move(tag));
}

void SharedFolderModel::open_shared_location(const fs::path& local_path) {
    if (folder_.open_location) folder_.open_location(local_path);
}

bool SharedFolderModel::confirm_can_leave_shared_note() {
    const SharingContext& context = sharing_.context();
    // Unsaved edits are tested first, so their message is the one shown when a request is running
    // as well. An unset port counts as no unsaved edits.
    if (context.shared_note_has_unsaved_changes && context.shared_note_has_unsaved_changes()) {
        sharing_.status() = ShownText::of("hosting.save_the_shared_note_before_leaving");
        sharing_.notify();
        return false;
    }
    if (sharing_.request_in_progress()) {
        sharing_.status() = ShownText::of("collaboration.a_sharing_request_is_in_progress");
        sharing_.notify();
        return false;
    }
    return true;
}

// ---- Search ------------------------------------------------------------------------------------

void SharedFolderModel::cancel_shared_search() {
    // Resetting the state alone would not be enough: on_search_result refuses answers only when
    // Idle, so an old answer could be taken for that of a newer search.
    search_slot_.invalidate();
    search_ = SharedSearch{};
}

void SharedFolderModel::restart_shared_search() {
    // Done before the checks, so that each early return below leaves the search Idle.
    cancel_shared_search();
    const GuestSession* session = sharing_.guest_session();
    if (session == nullptr || !sharing_.flags().shared_folder_shown || !session->directory.supports_search) return;
    const std::string text = folder_.search_text ? folder_.search_text() : std::string();
    std::string query(trim_unicode_white_space(text));
    if (query.empty()) return;
    search_.state = SharedSearch::State::Searching;
    search_.query = std::move(query);
    // Each change moves the due time: changes at 0, 100 and 150 ms lead to one request, due at 350
    // ms.
    search_.due = sharing_.context().clock.now() + kSharedSearchDelay;
    if (folder_.wake_after) folder_.wake_after(kSharedSearchDelay);
}

void SharedFolderModel::on_search_input_event() {
    restart_shared_search();
    sharing_.notify();
}

std::optional<Clock::time_point> SharedFolderModel::search_due() const {
    // A sent search is still Searching but no longer due, which keeps it from being sent twice.
    if (search_.state != SharedSearch::State::Searching || search_.sent) return std::nullopt;
    return search_.due;
}

bool SharedFolderModel::run_due_search() {
    const auto due = search_due();
    if (!due) return false;
    const GuestSession* session = sharing_.guest_session();
    if (session == nullptr) {
        cancel_shared_search();
        return false;
    }
    const Clock::time_point now = sharing_.context().clock.now();
    if (now < *due) {
        // Woken early: wait for the rest.
        if (folder_.wake_after) {
            // Rounded up, so 12.3 ms left asks for 13 ms. Rounding down could wake too early
            // again, at the end with waits of 0 ms.
            folder_.wake_after(std::chrono::ceil<std::chrono::milliseconds>(*due - now));
        }
        return false;
    }
    search_.sent = true;
    // The work captures its own copies of the function, connection and query, so it reads neither
    // the model nor the session while it runs.
    sharing_.context().jobs->run<Result<std::vector<Summary>>>(
        search_slot_,
        [search = sharing_.engine().request_search, connection = session->connection, query = search_.query] {
            return search(connection, query);
        },
        [this](Result<std::vector<Summary>> result) { on_search_result(std::move(result)); });
    return true;
}

void SharedFolderModel::on_search_result(Result<std::vector<Summary>> result) {
    if (search_.state == SharedSearch::State::Idle) return;
    // Starting from a fresh value clears the query, due time and sent flag. No notes and no error
    // then means that nothing was found.
    SharedSearch done;
    done.state = SharedSearch::State::Done;
    if (result) {
        done.notes = std::move(*result);
    } else {
        done.error = result.error().one_line();
    }
    search_ = std::move(done);
    sharing_.notify();
}

// ---- Deleting the open shared note ---------------------------------------------------------

std::optional<SharedFolderModel::DeleteAction> SharedFolderModel::delete_action() const {
    const GuestSession* session = sharing_.guest_session();
    if (session == nullptr || !session->member) return std::nullopt;
    const Member& member = *session->member;
    if (member.status != MemberStatus::Approved || !member.permissions.delete_) return std::nullopt;
    const auto open = open_note();
    if (!open || open->gone) return std::nullopt;
    return DeleteAction{session->session_id, open->note_id};
}

void SharedFolderModel::on_delete_shared_note_clicked(const Uuid& session_id, const Uuid& note_id) {
    const SharingWindowPorts& ports = sharing_.window_ports();
    // Without a way to ask there is no confirmation, so nothing is deleted.
    if (!ports.ask) return;
    SharingPrompt prompt{std::string(translate("deletion.delete_the_shared_note")),
                         std::string(translate("deletion.the_note_saved_on_the_host_and_any")),
                         {std::string(translate("common.cancel")), std::string(translate("common.delete"))}};
    ports.ask(std::move(prompt), [this, alive = std::weak_ptr<bool>(alive_), session_id,
                                  note_id](std::optional<std::size_t> answer) {
        // 1 is the index of the delete button in the prompt, 0 being cancel; an empty answer is
        // unequal to 1 and does nothing. The weak pointer is tested before `this` is used, as the
        // model may be gone by then.
        if (alive.expired() || answer != 1) return;
        delete_shared_note(session_id, note_id);
    });
}

void SharedFolderModel::delete_shared_note(const Uuid& session_id, const Uuid& note_id) {
    // The prompt stood open: another request may have started, another note
    // been opened, or the share been left meanwhile.
    if (sharing_.request_in_progress()) return;
    const auto open = open_note();
    if (!open || open->note_id != note_id) return;
    const GuestSession* session = sharing_.guest_session();
    if (session == nullptr || session->session_id != session_id) return;
    auto connection = session->connection;
    // Comes after all the checks, so a deletion that is not started leaves a running sync and the
    // status line alone.
    if (note_.cancel_sync) note_.cancel_sync();
    sharing_.status().reset();
    sharing_.run_blocking_request<Status>(
        [remove = sharing_.engine().request_delete, connection = std::move(connection), note_id] {
            return remove(connection, note_id);
        },
        [this, session_id, note_id](Status outcome) { on_shared_note_deleted(session_id, note_id, std::move(outcome)); });
    sharing_.notify();
}

void SharedFolderModel::on_shared_note_deleted(const Uuid& session_id, const Uuid& note_id, Status outcome) {
    GuestSession* session = sharing_.guest_session();
    // The share was left or another joined meanwhile, so the present listing is not the one the
    // note was in. Neither success nor failure is applied to it.
    if (session == nullptr || session->session_id != session_id) {
        sharing_.notify();
        return;
    }
    if (!outcome) {
        sharing_.status() =
            translate_with("deletion.could_not_delete_the_shared_note", {{"error", outcome.error().one_line()}});
        sharing_.notify();
        return;
    }
    // Taking the note out changes the listing's fingerprint, so the next shared_tree call builds
    // the tree without it.
    std::erase_if(session->directory.notes, [&](const Summary& summary) { return summary.id == note_id; });
    session->listing_hash.reset();
    if (note_.close_shared_note) note_.close_shared_note();
    if (folder_.clear_save_banner) folder_.clear_save_banner();
    // Results already found may still hold the deleted note, so they are dropped and the query is
    // sent again after the usual delay.
    restart_shared_search();
    if (note_.refresh_inbox) note_.refresh_inbox(true);
    sharing_.notify();
}

// ---- The share left ------------------------------------------------------------------------------

void SharedFolderModel::share_left() {
    // Folds are kept as bare paths and would also fold equally named folders of the next share.
    collapsed_.clear();
    cancel_shared_search();
    drop_kept_tree();
}

}  // namespace dovu::ui
