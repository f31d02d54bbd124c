/*
 * Keeps two lists of notifications, one for the hosted share and one for the joined share, and
 * turns them into rows, an unread count and navigation. The host list is read and stored within
 * refresh_inbox itself; the guest list comes back from a background job through
 * apply_inbox_refresh, which checks the session and the membership before any entry is stored.
 * Both end in apply_inbox_list. Read marks go the other way: the change is saved or sent first,
 * and the local flag follows only on success. Guest results carry the session id they were started
 * for, so one that returns after the share was left changes nothing.
 */
#include "ui/notifications/inbox_model.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>

#include "i18n/i18n.hpp"
#include "sharing/collaboration/inbox.hpp"
#include "sharing/collaboration/store.hpp"
#include "sharing/guest_exchange.hpp"
#include "sharing/guest_requests.hpp"
#include "sharing/hosting.hpp"
#include "sharing/shared_folder.hpp"
#include "store/store.hpp"
#include "ui/hosting/shared_note/shared_note_model.hpp"
#include "ui/hosting/sharing_model.hpp"
#include "ui/outside_text.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

// ---- Rows ---------------------------------------------------------------------------------------------

std::vector<InboxItem> merged_inbox(const std::vector<Notification>& host, const std::vector<Notification>& guest) {
    // The items point into the two vectors passed in, so they hold only until either list is
    // changed. apply_inbox_list replaces a whole list, which is why rows are built anew instead of
    // kept.
    std::vector<InboxItem> items;
    items.reserve(host.size() + guest.size());
    for (const Notification& n : host) items.push_back({CommentSource::Host, &n});
    for (const Notification& n : guest) items.push_back({CommentSource::Guest, &n});
    std::stable_sort(items.begin(), items.end(), [](const InboxItem& a, const InboxItem& b) {
        // An unread entry from 09:00 comes before a read one from 12:00: the time counts only
        // between entries with the same read state.
        if (a.entry->read != b.entry->read) return !a.entry->read;
        if (a.entry->created_at.has_value() != b.entry->created_at.has_value()) return a.entry->created_at.has_value();
        if (a.entry->created_at && *a.entry->created_at != *b.entry->created_at)
            return *a.entry->created_at > *b.entry->created_at;
        // Equal entries must compare as false both ways. The stable sort then leaves them in
        // insertion order, host before guest.
        return false;
    });
    return items;
}

std::optional<std::string> local_time_text(std::int64_t unix_seconds) {
    // The host sends any 64-bit number. One that time_t cannot hold, or that
    // the system's conversion refuses, or whose year the four-digit format
    // cannot show, shows no time rather than a wrong or broken one.
    if (unix_seconds < std::numeric_limits<std::time_t>::min() ||
        unix_seconds > std::numeric_limits<std::time_t>::max()) {
        return std::nullopt;
    }
    const std::time_t when = static_cast<std::time_t>(unix_seconds);
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) return std::nullopt;
    // tm_year counts from 1900. Widening before the addition keeps a year near the top of int from
    // overflowing.
    const long long year = static_cast<long long>(local.tm_year) + 1900;
    if (year < 1 || year > 9999) return std::nullopt;
    // "%Y" of strftime drops the leading zeros of years below 1000.
    char text[32];
    // tm_mon runs from 0 to 11, hence the 1 added: tm_year 126, tm_mon 0 and tm_mday 5 give
    // "2026-01-05".
    const int length = std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d", year, local.tm_mon + 1,
                                     local.tm_mday, local.tm_hour, local.tm_min);
    // snprintf returns the length it wanted to write, so a value of 32 or more means the text was
    // cut off.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) return std::nullopt;
    return std::string(text, static_cast<std::size_t>(length));
}

namespace {

// {"work", "plans"} gives "work/plans". An empty path gives "." so that the row still has
// something to show.
std::string joined_path(const std::vector<std::string>& path) {
    if (path.empty()) return ".";
    std::string out;
    for (const std::string& segment : path) {
        if (!out.empty()) out += '/';
        out += segment;
    }
    return out;
}

bool is_mention(NotificationKind kind) {
    return kind == NotificationKind::CommentMention || kind == NotificationKind::NoteMention;
}

std::string read_status_failure(const Error& error) {
    return translate_with("collaboration.could_not_save_the_notification_s_read_status", {{"error", error.one_line()}});
}

}  // namespace

InboxRowText inbox_row_text(const Notification& entry) {
    InboxRowText row;
    row.element_id = entry.id.to_string();
    // There is no default, so a compiler that checks enum switches can point out a kind added
    // later. Without a case here its header would stay empty.
    switch (entry.kind) {
        case NotificationKind::CommentMention:
        case NotificationKind::NoteMention:
            row.header = translate_with("common.mention_from", {{"0", outside_part(entry.author_name)}});
            break;
        case NotificationKind::SharedChange:
            row.header = std::string(translate("collaboration.shared_note_activity"));
            break;
        case NotificationKind::TagChange:
            row.header = std::string(translate("collaboration.tag_activity"));
            break;
        case NotificationKind::MembershipRequest:
            row.header = std::string(translate("collaboration.member_join_request"));
            break;
    }
    // An entry with a message gets its text made at each call, so it follows a change of language;
    // the excerpt is shown as stored.
    row.text = entry.message ? activity_message_text(*entry.message) : entry.excerpt;
    if (is_mention(entry.kind)) row.path = joined_path(entry.path);
    // row.time stays empty both for an entry without a time and for a time that cannot be shown.
    if (entry.created_at) row.time = local_time_text(*entry.created_at);
    row.unread = !entry.read;
    return row;
}

// ---- The model ------------------------------------------------------------------------------------------

InboxModel::InboxModel(SharingModel& sharing, SharedNoteModel& shared_note, InboxContext context, InboxEngine engine)
    : sharing_(sharing), shared_note_(shared_note), context_(std::move(context)), engine_(std::move(engine)) {}

InboxModel::~InboxModel() { *alive_ = false; }

// The function ports of the context may be left empty, and each is tested before it is called.
// store and jobs are used untested: the first must be set before a refresh while hosting, the
// second before any guest task.
void InboxModel::notify() const {
    if (context_.notify) context_.notify();
}

// Callers take the null for Local as nothing to do.
std::vector<Notification>* InboxModel::inbox(CommentSource source) {
    switch (source) {
        case CommentSource::Host: return &host_inbox_;
        case CommentSource::Guest: return &guest_inbox_;
        case CommentSource::Local: return nullptr;
    }
    return nullptr;
}

std::size_t InboxModel::unread_count() const {
    const auto unread = [](const std::vector<Notification>& list) {
        return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [](const Notification& n) { return !n.read; }));
    };
    // Two unread host entries, one unread guest entry and one unseen plug-in failure make 4. Seen
    // failures leave this count, though plugin_rows goes on listing them as long as the load error
    // stands.
    const std::size_t unseen = context_.unseen_plugin_failures ? context_.unseen_plugin_failures() : 0;
    return unread(host_inbox_) + unread(guest_inbox_) + unseen;
}

std::string InboxModel::bell_label() const {
    const std::size_t count = unread_count();
    if (count == 0) return std::string(translate("collaboration.notifications"));
    return translate_with("collaboration.notifications_unread", {{"unread", std::to_string(count)}});
}

std::vector<PluginFailureRow> InboxModel::plugin_rows() const {
    std::vector<PluginFailureRow> rows;
    const std::map<std::string, std::string>* errors = context_.plugin_load_errors ? context_.plugin_load_errors() : nullptr;
    if (errors == nullptr || !context_.plugin_name) return rows;
    // The map is ordered, so the lines come sorted by plug-in id and keep their places between
    // renders.
    for (const auto& [id, error] : *errors) {
        // A plug-in no longer installed gives no line.
        const std::optional<std::string> name = context_.plugin_name(id);
        if (!name) continue;
        rows.push_back({id, translate_with("plugins.load_failed", {{"name", *name}, {"error", error}})});
    }
    return rows;
}

// ---- Refresh ------------------------------------------------------------------------------------------

void InboxModel::refresh_inbox(bool forced) {
    const Clock::time_point now = context_.clock.now();
    // With the last refresh at 10 s, an unforced call at 14 s returns here and one at 15 s goes
    // through.
    if (!forced && refreshed_at_ && now - *refreshed_at_ < kInboxRefreshInterval) return;
    // Stored before any work and for forced calls too, so a refresh that fails, or one forced by
    // opening the popover, also holds back the next unforced one.
    refreshed_at_ = now;
    if (sharing::HostSession* host = sharing_.host_session()) {
        apply_inbox_list(CommentSource::Host, sharing::list_activities(host->collaboration(), context_.store->notes(),
                                                                       host->shared_folder(), sharing::kHostMemberId));
    }
    if (context_.reload_members) context_.reload_members();
    if (context_.refresh_comments) context_.refresh_comments();
    const GuestSession* session = sharing_.guest_session();
    // A forced refresh does not start a second guest task, nor one beside a
    // sharing request.
    if (session == nullptr || !session->directory.supports_collaboration || refresh_running_ ||
        sharing_.request_in_progress()) {
        return;
    }
    // Cleared in three places: when the job fails, when a result of the current session arrives,
    // and in share_left. A path that misses all of them would block every later guest refresh.
    refresh_running_ = true;
    // The job captures its own engine, connection and session id and not this model, because the
    // session may be left while it runs. Only the completion touches the model.
    context_.jobs->run<Result<GuestInboxRefresh>>(
        refresh_slot_,
        [engine = engine_, connection = session->connection, activity = session->directory.supports_activity,
         session_id = session->session_id]() -> Result<GuestInboxRefresh> {
            return inbox_refresh_job(engine, connection, activity, session_id);
        },
        [this](Result<GuestInboxRefresh> result) {
            if (!result) {
                // The job itself failed: the task is over, and so is this refresh.
                refresh_running_ = false;
                return;
            }
            apply_inbox_refresh(std::move(*result));
        });
}

void InboxModel::access_revoked(const Member& member) {
    // Used without a null test: the caller has already matched the session to its result.
    GuestSession* session = sharing_.guest_session();
    if (shared_note_.open_note() != nullptr && shared_note_.has_unsaved_changes()) {
        // The edits stay on screen, read-only, until the user copies or
        // closes them; the share stays joined with nothing listed.
        session->member = member;
        session->directory.notes.clear();
        session->listing_hash.reset();
        session->handles.clear();
        shared_note_.access_revoked();
        sharing_.shared_folder().restart_shared_search();
        if (context_.update_comment_markers) context_.update_comment_markers();
    } else {
        sharing_.leave_shared_session();
    }
    // Set after both branches, so this text replaces whatever status they left behind.
    sharing_.status() = ShownText::of("collaboration.access_to_the_shared_notes_was_revoked");
    notify();
}

void InboxModel::apply_inbox_refresh(GuestInboxRefresh result) {
    GuestSession* session = sharing_.guest_session();
    // A result of a share left (or joined anew) meanwhile: the leave has
    // already ended its task.
    if (session == nullptr || session->session_id != result.session_id) return;
    refresh_running_ = false;
    // Both levels must hold before there is a member record to read. Without one the held
    // membership stays as it is and the inbox part is still applied.
    if (result.membership && *result.membership) {
        const Member& member = **result.membership;
        // Both ways out of this block skip the entries below, so nothing from this result is
        // listed for a member who is not admitted.
        if (!member_admitted(member)) {
            // While a sharing request runs, a later refresh decides.
            if (sharing_.request_in_progress()) return;
            access_revoked(member);
            return;
        }
        // Compared before the held record is overwritten. The first record of a session counts as
        // a change.
        const bool changed = !session->member || *session->member != member;
        if (changed) session->member = member;
        // The editor follows the edit permission, also when nothing changed.
        shared_note_.membership_changed();
        if (changed) notify();
    }
    if (result.inbox) {
        // Handles and entries come from the same report. When it failed, those of the last good
        // report both stay.
        session->handles = std::move(result.inbox->handles);
        apply_inbox_list(CommentSource::Guest, std::move(result.inbox->entries));
    } else {
        apply_inbox_list(CommentSource::Guest, fail(std::move(result.inbox.error())));
    }
    if (context_.update_comment_markers) context_.update_comment_markers();
    if (context_.refresh_completion) context_.refresh_completion();
}

void InboxModel::apply_inbox_list(CommentSource source, Result<std::vector<Notification>> result) {
    std::vector<Notification>* list = inbox(source);
    // Must come before error_of, which answers with the guest error for every source other than
    // Host.
    if (list == nullptr) return;
    std::optional<std::string>& error = error_of(source);
    if (!result) {
        std::string text =
            translate_with("collaboration.could_not_refresh_notifications", {{"failure", result.error().one_line()}});
        // The same failure repeated at each refresh redraws nothing. The entries of the last good
        // report stay listed beside the error.
        if (error == text) return;
        error = std::move(text);
        notify();
        return;
    }
    std::vector<Notification>& entries = *result;
    // A read mark made here stands over a report that still says unread.
    for (Notification& entry : entries) {
        // Say an entry is marked read while a fetch is under way: the report still has it unread,
        // but the held copy is read, so it stays read. This has to run before the comparison
        // below, or such a late report would count as a change.
        if (entry.read) continue;
        entry.read = std::any_of(list->begin(), list->end(),
                                 [&](const Notification& held) { return held.id == entry.id && held.read; });
    }
    // Remembered before the reset, since a recovery with unchanged entries must still redraw to
    // take the error line away.
    const bool had_error = error.has_value();
    error.reset();
    if (!had_error && entries == *list) return;
    *list = std::move(entries);
    notify();
}

// ---- Read marks -----------------------------------------------------------------------------------------

void InboxModel::set_read(CommentSource origin, const Uuid& id) {
    // Only sets flags; the callers redraw once after a whole batch.
    std::vector<Notification>* list = inbox(origin);
    if (list == nullptr) return;
    for (Notification& entry : *list) {
        if (entry.id == id) entry.read = true;
    }
}

void InboxModel::mark_inbox_read(CommentSource origin, std::vector<Uuid> ids) {
    // Callers pass on whatever unread_ids found, often nothing. Without this test an empty list
    // would start a guest task or redraw for no change.
    if (ids.empty() || origin == CommentSource::Local) return;
    if (origin == CommentSource::Host) {
        sharing::HostSession* host = sharing_.host_session();
        if (host == nullptr) return;
        for (const Uuid& id : ids) {
            // Each id is saved before its flag is set. A failed one stays unread, the rest are
            // still tried, and the last error is the one left in the status.
            if (Status marked = sharing::mark_read(host->collaboration(), sharing::kHostMemberId, id); marked) {
                set_read(CommentSource::Host, id);
            } else {
                sharing_.status() = read_status_failure(marked.error());
            }
        }
        if (context_.update_comment_markers) context_.update_comment_markers();
        notify();
        return;
    }
    const GuestSession* session = sharing_.guest_session();
    if (session == nullptr) return;
    // The slot lives on the heap, so this reference holds when the vector grows or other slots are
    // erased.
    jobs::JobSlot& slot = *mark_slots_.emplace_back(std::make_unique<jobs::JobSlot>());
    context_.jobs->run<Result<MarkReadResult>>(
        slot,
        [engine = engine_, connection = session->connection, session_id = session->session_id,
         ids = std::move(ids)]() -> Result<MarkReadResult> {
            MarkReadResult result;
            result.origin = CommentSource::Guest;
            result.session_id = session_id;
            // One request after another, each with its own outcome, so a failure does not stop the
            // ids behind it.
            for (const Uuid& id : ids) result.outcomes.emplace_back(id, engine.request_mark_read(connection, id));
            return result;
        },
        [this, done = &slot](Result<MarkReadResult> result) {
            // The pointer is only compared, to find the finished slot. It goes also when the job
            // failed, so the vector holds just the tasks still out.
            std::erase_if(mark_slots_, [done](const auto& s) { return s.get() == done; });
            if (result) apply_mark_read(std::move(*result));
        });
}

void InboxModel::apply_mark_read(MarkReadResult result) {
    const GuestSession* session = sharing_.guest_session();
    // A null test alone would not do: the user may have left one share and joined another since
    // the marks were sent.
    if (session == nullptr || session->session_id != result.session_id) return;
    for (const auto& [id, outcome] : result.outcomes) {
        if (outcome) {
            set_read(result.origin, id);
        } else {
            sharing_.status() = read_status_failure(outcome.error());
        }
    }
    if (context_.update_comment_markers) context_.update_comment_markers();
    notify();
}

// ---- The popover and its rows ---------------------------------------------------------------------------

void InboxModel::set_inbox_open(bool open) {
    // Set first, so that a redraw during the refresh below already sees the new state.
    open_ = open;
    if (open) {
        if (context_.mark_plugin_failures_seen) context_.mark_plugin_failures_seen();
        refresh_inbox(true);
    }
    // Needed even after a refresh, which stays silent when its lists did not change.
    notify();
}

std::vector<Uuid> InboxModel::unread_ids(const std::vector<Notification>& list, NotificationKind kind) const {
    std::vector<Uuid> ids;
    for (const Notification& n : list) {
        if (!n.read && n.kind == kind) ids.push_back(n.id);
    }
    return ids;
}

void InboxModel::open_inbox_entry(CommentSource origin, const Notification& clicked) {
    // The row's entry lives in a list that what follows may replace.
    const Notification entry = clicked;
    // Already false when the view hears of it, so the popover's hideEvent does not close the inbox
    // a second time.
    open_ = false;
    notify();
    const auto select_tab = [this](SidebarTab tab) {
        if (context_.select_sidebar_tab) context_.select_sidebar_tab(tab);
    };
    // The activity kinds only lead to a place in the window. Their read marks are made in
    // sidebar_tab_selected and show_shared_changes, for all unread entries of a kind together.
    switch (entry.kind) {
        case NotificationKind::SharedChange:
            if (origin == CommentSource::Guest) {
                show_shared_changes();
            } else {
                select_tab(SidebarTab::Paths);
            }
            return;
        case NotificationKind::TagChange:
            select_tab(SidebarTab::Tags);
            return;
        case NotificationKind::MembershipRequest:
            select_tab(SidebarTab::Admin);
            return;
        case NotificationKind::CommentMention:
        case NotificationKind::NoteMention:
            break;
    }
    // Only mentions get this far, as they may change the note on screen. The entry stays unread
    // and can be clicked again.
    if (sharing_.request_in_progress()) {
        sharing_.status() = ShownText::of("collaboration.a_sharing_request_is_in_progress");
        notify();
        return;
    }
    if (origin == CommentSource::Guest) {
        const OpenSharedNote* open = shared_note_.open_note();
        // The note is already open, so nothing is loaded and unsaved edits need no question.
        if (open != nullptr && open->base.summary.id == entry.note_id) {
            sharing_.flags().sharing_page_open = false;
            open_inbox_comment(CommentSource::Guest, entry);
            return;
        }
        if (shared_note_.has_unsaved_changes()) {
            const auto& ask = sharing_.window_ports().ask;
            // With no way to ask, the edits win and nothing opens.
            if (!ask) return;
            SharingPrompt prompt{
                std::string(translate("hosting.this_shared_note_has_unsaved_changes")),
                std::string(translate("hosting.discard_your_edits_and_continue")),
                {std::string(translate("common.cancel")), std::string(translate("hosting.discard_changes"))}};
            ask(std::move(prompt), [this, alive = std::weak_ptr<bool>(alive_), entry](std::optional<std::size_t> answer) {
                // Answer 1 is the second button, the one that discards. Cancel is 0, and a prompt
                // closed without an answer is empty; both leave the note alone. The weak pointer
                // expires with the model, so a late answer does not reach a destroyed one.
                if (alive.expired() || answer != 1) return;
                shared_note_.open_shared_note(SharedNoteTarget{entry}, true);
            });
            return;
        }
        // The target carries the entry, because the mention is dealt with only once the note has
        // opened.
        shared_note_.open_shared_note(SharedNoteTarget{entry}, false);
        return;
    }
    if (origin != CommentSource::Host) return;
    // Leaving the shared note is settled before the local note is saved. A refusal or a failed
    // save stops here, with the entry still unread.
    if (!sharing_.shared_folder().confirm_can_leave_shared_note()) return;
    if (context_.save_selected_note && !context_.save_selected_note()) return;
    sharing::HostSession* host = sharing_.host_session();
    if (host == nullptr) return;
    const Note* note = note_by_id(*context_.store, entry.note_id);
    std::optional<fs::path> path;
    if (note != nullptr) {
        // A note can be linked under several paths. The first one inside the shared folder is
        // taken, even if an earlier path lies elsewhere.
        for (const fs::path linked : note->paths) {
            if (sharing::relative_shared_path(linked, host->shared_folder())) {
                path = linked;
                break;
            }
        }
    }
    // Covers both a note that is gone and one with no path left in the shared folder.
    if (!path) {
        sharing_.status() = ShownText::of("collaboration.could_not_find_the_note_linked_to_this");
        notify();
        return;
    }
    // The note is selected before open_inbox_comment runs, since the composer jumps to a line in
    // it.
    if (context_.select_note) context_.select_note(entry.note_id, *path);
    if (context_.clear_my_comments_note) context_.clear_my_comments_note();
    sharing_.flags().sharing_page_open = false;
    open_inbox_comment(CommentSource::Host, entry);
    notify();
}

void InboxModel::open_inbox_comment(CommentSource origin, const Notification& entry) {
    // A mention in the note itself has no comment to show, so it is marked here. For a comment
    // mention the marking is left to the composer.
    if (entry.kind == NotificationKind::NoteMention) {
        mark_inbox_read(origin, {entry.id});
    } else if (entry.kind == NotificationKind::CommentMention) {
        if (context_.open_comment_composer) context_.open_comment_composer(entry);
    }
}

void InboxModel::sidebar_tab_selected(SidebarTab tab) {
    switch (tab) {
        case SidebarTab::Paths:
            // Host entries only: the guest's shared changes are marked in show_shared_changes.
            mark_inbox_read(CommentSource::Host, unread_ids(host_inbox_, NotificationKind::SharedChange));
            break;
        case SidebarTab::Tags: {
            std::vector<Uuid> guest = unread_ids(guest_inbox_, NotificationKind::TagChange);
            // The shared notes are fetched again only when a tag change is waiting, so choosing
            // the tab otherwise costs no request.
            if (!guest.empty()) {
                sharing_.refresh_shared_notes();
                mark_inbox_read(CommentSource::Guest, std::move(guest));
            }
            mark_inbox_read(CommentSource::Host, unread_ids(host_inbox_, NotificationKind::TagChange));
            break;
        }
        case SidebarTab::Admin:
            mark_inbox_read(CommentSource::Host, unread_ids(host_inbox_, NotificationKind::MembershipRequest));
            break;
        case SidebarTab::Favorites:
        case SidebarTab::Settings:
            break;
    }
}

void InboxModel::show_shared_changes() {
    if (sharing_.guest_session() == nullptr) return;
    sharing_.flags().shared_folder_shown = true;
    // Collected before the refresh and tested before the move below. Unread changes call for a new
    // listing; without them restarting the search is enough.
    std::vector<Uuid> ids = unread_ids(guest_inbox_, NotificationKind::SharedChange);
    if (!ids.empty()) {
        sharing_.refresh_shared_notes();
    } else {
        sharing_.shared_folder().restart_shared_search();
    }
    mark_inbox_read(CommentSource::Guest, std::move(ids));
    // The guest marks finish later, or are not sent at all for an empty list, so the shown folder
    // needs its own redraw.
    notify();
}

// ---- Lifecycle ----------------------------------------------------------------------------------------------

void InboxModel::share_left() {
    guest_inbox_.clear();
    guest_error_.reset();
    // A result of the left share would be turned away before it clears this flag, so it is cleared
    // here for the next share's refresh. Mark tasks still running are left alone; apply_mark_read
    // drops their results.
    refresh_running_ = false;
    refresh_slot_.invalidate();
}

void InboxModel::hosting_stopped() {
    // No flag or slot to reset, as the host list is read without a background task.
    host_inbox_.clear();
    host_error_.reset();
}

}  // namespace dovu::ui
