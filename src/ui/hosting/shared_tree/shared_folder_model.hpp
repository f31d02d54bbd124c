#pragma once
// The joined share's folder in the sidebar: the tree's folds, what a click
// on a row does, the search in the shared folder (one request 200 ms after
// the last change of the search text) and deleting the open shared note.
// A plain class beside the sharing page's model, over its ports (engine,
// background jobs, clock, prompts) and a few of the Workspace's; tests
// drive it without a window.
//
// The open shared note itself belongs to another model: what is needed of
// it comes through `SharedNotePorts`. Unset ports do nothing (no note is
// open, opening does nothing).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "clock/clock.hpp"
#include "error/error.hpp"
#include "jobs/background_jobs.hpp"
#include "json/uuid.hpp"
#include "records/sharing_records.hpp"
#include "ui/hosting/shared_tree/shared_folder_list.hpp"
#include "ui/hosting/shared_tree/shared_tree_rows.hpp"
#include "ui/state/sidebar.hpp"

namespace dovu::ui {

class SharingModel;

// How long the search waits after the last change of the text.
inline constexpr std::chrono::milliseconds kSharedSearchDelay{200};

// The search in the joined share's folder.
struct SharedSearch {
    enum class State { Idle, Searching, Done };
    State state = State::Idle;
    // Searching: the query, when it is sent, and whether it was.
    std::string query;
    Clock::time_point due{};
    bool sent = false;
    // Done: the notes found, or the failure's text.
    std::vector<Summary> notes;
    std::optional<std::string> error;
};

// What the folder's views read of the open shared note.
struct OpenSharedNoteView {
    SharedPath path;
    Uuid note_id;  // the id of its last agreed version's summary
    bool gone = false;
};

// The open shared note, owned elsewhere.
struct SharedNotePorts {
    // The open shared note; none when none is open.
    std::function<std::optional<OpenSharedNoteView>()> open_note;
    // Opens the note at the path (the id of the listed note there, when
    // known); `skip_save` leaves the current note's edits unguarded; a tag
    // to select in it once open.
    std::function<void(SharedPath path, std::optional<Uuid> note_id, bool skip_save, std::optional<std::string> tag)>
        open_shared_note;
    // Selects the next occurrence of the #tag in the open note.
    std::function<void(const std::string& tag)> reveal_tag;
    // Drops the open shared note with its editor and unsaved edits.
    std::function<void()> close_shared_note;
    // Drops the running sync of the joined share, if any.
    std::function<void()> cancel_sync;
    // Refreshes the notifications; `force` skips the rate gate.
    std::function<void(bool force)> refresh_inbox;
};

// What the folder's views read and do of the Workspace.
struct SharedFolderPorts {
    // The sidebar search input's text as typed.
    std::function<std::string()> search_text;
    // Asks the window to call run_due_search() after this long (a later
    // call replaces an earlier one).
    std::function<void(std::chrono::milliseconds)> wake_after;
    // Opens a local path in the file manager, off the UI thread.
    std::function<void(const std::filesystem::path&)> open_location;
    // Clears the failed save of the selected local note.
    std::function<void()> clear_save_banner;
};

class SharedFolderModel {
public:
    explicit SharedFolderModel(SharingModel& sharing);
    ~SharedFolderModel();
    SharedFolderModel(const SharedFolderModel&) = delete;
    SharedFolderModel& operator=(const SharedFolderModel&) = delete;

    void set_note_ports(SharedNotePorts ports) { note_ = std::move(ports); }
    void set_folder_ports(SharedFolderPorts ports) { folder_ = std::move(ports); }

    // ---- The tree -------------------------------------------------------------------------
    const std::set<SharedPath>& collapsed_shared_folders() const { return collapsed_; }
    // A folder row or a fold toggle: folds or unfolds the node.
    void toggle_shared_folder(const SharedPath& segments);
    // Unfolds every node on the way to `segments`, so its row shows.
    void reveal_shared_path(const SharedPath& segments);
    // The rows for the current state (the search results while a search
    // text stands); empty without a joined share.
    SharedFolderList sidebar_list() const;
    // A tree row with a note, a listed-share row: opens the note, or with
    // a tag and the note already open, selects the tag's next occurrence.
    void open_shared_note_at_path(SharedPath path, std::optional<Uuid> note_id, bool skip_save,
                                  std::optional<std::string> tag);
    // A row's context menu "Open": the local copy in the file manager.
    void open_shared_location(const std::filesystem::path& local_path);
    // Whether a shared note is open.
    bool shared_note_open() const { return open_note().has_value(); }
    // Whether the open shared note may be left for another note; says why
    // not on the status line.
    bool confirm_can_leave_shared_note();

    // ---- Search ---------------------------------------------------------------------------
    const SharedSearch& shared_search() const { return search_; }
    // Drops the current search and starts one for the search text when a
    // share is joined, its folder is in front, the text is not blank and
    // the host supports search. Does not notify.
    void restart_shared_search();
    // The search input's text changed.
    void on_search_input_event();
    // Back to Idle: a waiting search sends nothing, a running one's answer
    // is dropped.
    void cancel_shared_search();
    // When the waiting search is to be sent.
    std::optional<Clock::time_point> search_due() const;
    // Sends the waiting search when its time has come; true when it did.
    bool run_due_search();

    // ---- Deleting the open shared note ----------------------------------------------------
    // The two values the delete button carries, taken when it is drawn;
    // none when the button is not offered.
    struct DeleteAction {
        Uuid session_id;
        Uuid note_id;
    };
    std::optional<DeleteAction> delete_action() const;
    // The button: asks first; the confirmed answer runs delete_shared_note.
    void on_delete_shared_note_clicked(const Uuid& session_id, const Uuid& note_id);
    // Starts the request when nothing else runs and the same note of the
    // same join is still open; otherwise does nothing.
    void delete_shared_note(const Uuid& session_id, const Uuid& note_id);
    void on_shared_note_deleted(const Uuid& session_id, const Uuid& note_id, Status outcome);

    // ---- The share left ---------------------------------------------------------------------
    // Every node unfolded, the search dropped.
    void share_left();

    // The tree of the current listing, kept while the listing stays the
    // same; null without a joined share.
    std::shared_ptr<const SharedTree> shared_tree() const;

private:
    void on_search_result(Result<std::vector<Summary>> result);
    std::optional<OpenSharedNoteView> open_note() const;
    SharedRowsInput rows_input() const;
    std::shared_ptr<const SharedTreeRows> tree_rows(const SharedRowsInput& input) const;
    void drop_kept_tree() const;

    SharingModel& sharing_;
    SharedNotePorts note_;
    SharedFolderPorts folder_;
    std::set<SharedPath> collapsed_;
    // What the sidebar drew last, made again only when what it is made from
    // changed: the tree when the listing did, the rows when the tree, the
    // folds, the open note, the local folder or the language did.
    struct KeptTree {
        std::uint64_t fingerprint = 0;
        std::shared_ptr<const SharedTree> tree;
    };
    mutable std::optional<KeptTree> kept_tree_;
    struct KeptRows {
        std::set<SharedPath> collapsed;
        std::optional<SharedPath> open_path;
        std::optional<std::filesystem::path> folder;
        Language language = Language::English;
        std::shared_ptr<const SharedTreeRows> rows;
    };
    mutable std::optional<KeptRows> kept_rows_;
    SharedSearch search_;
    // Replacing the search makes the answers of older ones stale.
    jobs::JobSlot search_slot_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace dovu::ui
