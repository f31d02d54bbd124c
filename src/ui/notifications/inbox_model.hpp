#pragma once
// The notification inbox: the host's own member's entries (read from the
// hosted share's store on the UI thread) and the joined share's own member's
// entries (fetched from the host by a background job that also re-reads the
// own member record), the refresh gate, the read marks, the merged and sorted
// list the popover shows, the unread count of the bell, what opening an entry
// does, and what a revoked access does to the joined share.
//
// A plain class over the sharing model, the open shared note and small
// ports to the rest of the Workspace, with a clock it is given: tests drive
// it headless and move time themselves. The bell and the popover render it
// and forward clicks.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "clock/clock.hpp"
#include "error/error.hpp"
#include "jobs/background_jobs.hpp"
#include "json/uuid.hpp"
#include "records/messages.hpp"
#include "records/sharing_records.hpp"
#include "ui/comments/comment_rules.hpp"
#include "ui/notifications/inbox_engine.hpp"
#include "ui/state/sidebar.hpp"

namespace dovu {
class Store;
}
namespace dovu::sharing {
struct GuestConnection;
}

namespace dovu::ui {

class SharingModel;
class SharedNoteModel;

// Unforced refreshes start at most this often, although the poll ticks every 220 ms.
inline constexpr std::chrono::nanoseconds kInboxRefreshInterval{5'000'000'000};

// One row of the inbox: where the entry came from, and the entry.
struct InboxItem {
    CommentSource origin = CommentSource::Host;
    const Notification* entry = nullptr;
};

// The entries of both lists, host first, sorted stably: unread before
// read, then timed before untimed, then newest first.
std::vector<InboxItem> merged_inbox(const std::vector<Notification>& host, const std::vector<Notification>& guest);

// The instant in the local time zone as "%Y-%m-%d %H:%M"; none for a value
// the calendar cannot show (before the year 1 or after 9999, or beyond what
// the system's time conversion takes).
std::optional<std::string> local_time_text(std::int64_t unix_seconds);

// What one row shows, texts in the current language.
struct InboxRowText {
    std::string element_id;  // the entry's id
    std::string header;
    std::string text;
    std::optional<std::string> path;  // mentions only
    std::optional<std::string> time;
    bool unread = false;
};
InboxRowText inbox_row_text(const Notification& entry);

// One failed plug-in's line of the inbox.
struct PluginFailureRow {
    std::string id;
    std::string text;  // "plugins.load_failed"
};

// What the inbox needs of the rest of the Workspace.
struct InboxContext {
    const Store* store = nullptr;
    jobs::BackgroundJobs* jobs = nullptr;
    Clock clock = Clock::system();
    std::function<void()> notify;
    // The comments of the note on screen, their gutter markers, and the
    // editor's #tag and @mention words.
    std::function<void()> refresh_comments;
    std::function<void()> update_comment_markers;
    std::function<void()> refresh_completion;
    // The hosted share's members page reloads.
    std::function<void()> reload_members;
    // Saves the selected local note; false when that failed.
    std::function<bool()> save_selected_note;
    std::function<void(const Uuid&, const std::filesystem::path&)> select_note;
    std::function<void(SidebarTab)> select_sidebar_tab;
    // The comments panel for an entry's mention (it loads the note's
    // comments, marks the entry read and jumps to the comment's line).
    std::function<void(Notification)> open_comment_composer;
    std::function<void()> clear_my_comments_note;
    // The plug-in load failures: the error text by plug-in id (ordered),
    // the installed plug-ins' names by id, those not seen in the inbox yet,
    // and emptying the latter.
    std::function<const std::map<std::string, std::string>*()> plugin_load_errors;
    std::function<std::optional<std::string>(const std::string&)> plugin_name;
    std::function<std::size_t()> unseen_plugin_failures;
    std::function<void()> mark_plugin_failures_seen;
};

class InboxModel {
public:
    InboxModel(SharingModel& sharing, SharedNoteModel& shared_note, InboxContext context, InboxEngine engine);
    ~InboxModel();
    InboxModel(const InboxModel&) = delete;
    InboxModel& operator=(const InboxModel&) = delete;

    InboxEngine& engine() { return engine_; }

    // ---- State ------------------------------------------------------------------------------
    const std::vector<Notification>& host_inbox() const { return host_inbox_; }
    const std::vector<Notification>& guest_inbox() const { return guest_inbox_; }
    std::vector<Notification>& host_inbox() { return host_inbox_; }
    std::vector<Notification>& guest_inbox() { return guest_inbox_; }
    // The list of a source (none for Local).
    std::vector<Notification>* inbox(CommentSource source);
    const std::optional<std::string>& host_inbox_error() const { return host_error_; }
    const std::optional<std::string>& guest_inbox_error() const { return guest_error_; }
    const std::optional<Clock::time_point>& refreshed_at() const { return refreshed_at_; }
    bool refresh_running() const { return refresh_running_; }
    bool inbox_open() const { return open_; }
    // Unread entries of both lists plus the plug-in failures not seen yet.
    std::size_t unread_count() const;
    // The bell's label: "collaboration.notifications_unread" with the count
    // above 0, else "collaboration.notifications".
    std::string bell_label() const;
    // The popover's rows, built anew at each render.
    std::vector<InboxItem> items() const { return merged_inbox(host_inbox_, guest_inbox_); }
    std::vector<PluginFailureRow> plugin_rows() const;

    // ---- Refresh ----------------------------------------------------------------------------
    // At most once per 5 s unless forced: the host's list, the members and
    // the comments, then (when none runs and no sharing request does) the
    // guest task.
    void refresh_inbox(bool forced);
    void apply_inbox_refresh(GuestInboxRefresh result);
    // Stores the entries or the error of one list; the view redraws only
    // when something shown changed.
    void apply_inbox_list(CommentSource source, Result<std::vector<Notification>> result);

    // ---- Read marks -------------------------------------------------------------------------
    void mark_inbox_read(CommentSource origin, std::vector<Uuid> ids);
    struct MarkReadResult {
        std::vector<std::pair<Uuid, Status>> outcomes;
        CommentSource origin = CommentSource::Guest;
        Uuid session_id;
    };
    void apply_mark_read(MarkReadResult result);

    // ---- The popover and its rows ------------------------------------------------------------
    // The popover opened or closed; opening empties the unseen plug-in
    // failures and refreshes at once.
    void set_inbox_open(bool open);
    void open_inbox_entry(CommentSource origin, const Notification& entry);
    // The mention part of opening (also once a shared note opened for an entry).
    void open_inbox_comment(CommentSource origin, const Notification& entry);
    // The marks of choosing a sidebar tab (the Workspace changes the tab).
    void sidebar_tab_selected(SidebarTab tab);
    // The sidebar's "Shared folder" row.
    void show_shared_changes();

    // ---- Lifecycle --------------------------------------------------------------------------
    // The joined share was left: its list, error and task go.
    void share_left();
    // Hosting stopped: the host's list and error go.
    void hosting_stopped();

private:
    void notify() const;
    std::optional<std::string>& error_of(CommentSource source) { return source == CommentSource::Host ? host_error_ : guest_error_; }
    void access_revoked(const Member& member);
    void set_read(CommentSource origin, const Uuid& id);
    std::vector<Uuid> unread_ids(const std::vector<Notification>& list, NotificationKind kind) const;

    SharingModel& sharing_;
    SharedNoteModel& shared_note_;
    InboxContext context_;
    InboxEngine engine_;
    std::vector<Notification> host_inbox_;
    std::vector<Notification> guest_inbox_;
    std::optional<std::string> host_error_;
    std::optional<std::string> guest_error_;
    std::optional<Clock::time_point> refreshed_at_;
    bool refresh_running_ = false;
    bool open_ = false;
    jobs::JobSlot refresh_slot_;
    // One slot per mark-read task: several may run at once.
    std::vector<std::unique_ptr<jobs::JobSlot>> mark_slots_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace dovu::ui
