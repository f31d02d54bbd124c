#pragma once
// The sharing page's state and every decision behind it: hosting a folder,
// the invitation code, joining, leaving, the setup form and the recent
// connections. A plain class over small ports (the engine calls, the
// background jobs, prompts, the clipboard and the folder picker), so tests
// drive it without a window; the widgets render it and forward clicks.
//
// One user-started sharing request runs at a time (`request_in_progress`).
// The flag belongs to the request runner (`run_blocking_request`): set when
// such a request starts and held by it until its result has come back
// (cleared before the result is looked at) or has been dropped, so that no
// path of a handler, and no result for a share left meanwhile, can leave it
// set.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clock/clock.hpp"
#include "jobs/background_jobs.hpp"
#include "records/messages.hpp"
#include "records/remote_history.hpp"
#include "records/settings_values.hpp"
#include "store/store.hpp"
#include "ui/hosting/members/members_model.hpp"
#include "ui/hosting/shared_tree/shared_folder_model.hpp"
#include "ui/hosting/sharing_engine.hpp"
#include "ui/hosting/sharing_state.hpp"
#include "ui/state/sidebar.hpp"
#include "ui/state/status_line.hpp"

namespace dovu::ui {

// A warning prompt: the first answer cancels, the second confirms.
struct SharingPrompt {
    std::string title;
    std::string detail;
    std::vector<std::string> answers;
};

// What the window lends the page: set once the window exists; without them
// nothing is copied, every picker is cancelled and every prompt refused.
struct SharingWindowPorts {
    std::function<void(const std::string&)> copy_text;
    // Asks for one folder; the answer (none: cancelled or failed; an error:
    // the chosen folder's name was refused) comes later.
    std::function<void(std::function<void(Result<std::optional<std::filesystem::path>>)>)> pick_folder;
    // Shows the prompt; the index of the chosen answer comes later (none:
    // closed without an answer).
    std::function<void(SharingPrompt, std::function<void(std::optional<std::size_t>)>)> ask;
};

// What the page reads and changes of the rest of the Workspace.
struct SharingContext {
    Store* store = nullptr;
    std::filesystem::path data_dir;
    WorkspaceSharing* flags = nullptr;
    StatusLine* status_line = nullptr;
    jobs::BackgroundJobs* jobs = nullptr;
    Clock clock = Clock::system();
    std::function<void()> notify;
    std::function<SidebarTab()> sidebar_tab;
    std::function<void(SidebarTab)> set_sidebar_tab;
    // Whether the open shared note holds edits not yet saved on the host.
    std::function<bool()> shared_note_has_unsaved_changes;
    // Called when the joined share is left, for the views that hold guest
    // state of their own (the open shared note, guest comments, the inbox).
    std::function<void()> guest_state_left;
    // Called while the running host is still there, just before it stops
    // (also when a new host replaces it).
    std::function<void()> hosting_stopping;
    // Called when hosting stopped, for the comments of the selected note.
    std::function<void()> hosting_stopped;
    // Starts a sync of the joined share at once (forced) or when one is due.
    std::function<void(bool)> schedule_sync;
    // Refreshes the notifications at once (hosting started, a share joined).
    std::function<void()> refresh_inbox;
};

class SharingModel {
public:
    SharingModel(SharingContext context, SharingEngine engine);
    ~SharingModel();
    SharingModel(const SharingModel&) = delete;
    SharingModel& operator=(const SharingModel&) = delete;

    void set_window_ports(SharingWindowPorts ports) { ports_ = std::move(ports); }
    const SharingWindowPorts& window_ports() const { return ports_; }
    SharingEngine& engine() { return engine_; }

    // ---- State ------------------------------------------------------------------------------------
    sharing::HostSession* host_session() { return host_session_.get(); }
    const sharing::HostSession* host_session() const { return host_session_.get(); }
    bool hosting() const { return host_session_ != nullptr; }
    const GuestSession* guest_session() const { return guest_session_ ? &*guest_session_ : nullptr; }
    GuestSession* guest_session() { return guest_session_ ? &*guest_session_ : nullptr; }
    const std::optional<ShareSetupForm>& setup_form() const { return form_; }
    const RecentConnections& recent_connections() const { return recent_; }
    // What the recent-connections file had to tell (an unreadable file, one
    // moved aside), for standard error; taking them empties the list.
    std::vector<std::string> take_recent_notices() { return recent_.take_notices(); }
    bool request_in_progress() const { return flags().request_in_progress; }
    bool sharing_page_open() const { return flags().sharing_page_open; }
    const std::optional<std::string>& status_line() const { return *context_.status_line; }
    MembersModel& members() { return members_; }
    const MembersModel& members() const { return members_; }
    // The joined share's folder: tree, search, deleting the open note.
    SharedFolderModel& shared_folder() { return shared_folder_; }
    const SharedFolderModel& shared_folder() const { return shared_folder_; }

    // ---- Page handlers ----------------------------------------------------------------------------
    // The sidebar's "sharing" button (the Workspace closes its note form).
    void toggle_sharing_page();
    void close_sharing_page();
    void copy_invitation_code();
    void toggle_network_settings();
    void cancel_share_setup();

    // ---- The setup form ---------------------------------------------------------------------------
    void open_share_setup(bool host);
    // The inputs' texts as typed.
    void set_folder_text(std::string text);
    void set_share_name_text(std::string text);
    void set_address_text(std::string text);
    void set_port_text(std::string text);
    void set_invitation_text(std::string text);
    // "select-share-root": the picker for the open form.
    void choose_share_folder();
    // The picker's path for the form with `token`; dropped for a form that
    // was closed or replaced meanwhile.
    void apply_chosen_folder(std::uint64_t token, const std::filesystem::path& chosen);
    // "apply-share-setup".
    void submit_share_setup();
    // Set by the form's opening and by a started host: the control that
    // takes the keyboard focus ("folder" or "invitation", or "copy" for
    // "copy-share-invite"); the view takes it once.
    std::optional<std::string> take_focus_request();

    // ---- Results ----------------------------------------------------------------------------------
    void on_hosting_started(Result<std::unique_ptr<sharing::HostSession>> started, HostNetwork remembered);
    void on_share_joined(JoinOutcome outcome, std::string invitation);

    // "refresh-share": with a host that edits live, a sync at once;
    // otherwise one List request, whose result replaces the listing of the
    // share it was asked for (dropped for a share left meanwhile) and
    // starts the search in the shared folder again.
    void refresh_shared_notes();
    void on_listing_refreshed(Result<Directory> listing, const Uuid& session_id);

    // ---- Leaving, renewing, stopping ------------------------------------------------------------------
    void confirm_disconnect();
    // Leaves at once: every guest field back to the no-share state.
    void leave_shared_session();
    void confirm_renew_invitation();
    void renew_confirmed(const std::string& shown_code);
    void stop_hosting();

    // ---- Recent connections ---------------------------------------------------------------------------
    void select_recent_connection(const std::string& endpoint);
    void toggle_favorite_clicked(const std::string& endpoint);
    // The rows of the join form: indexes into the entries of the two
    // sections, the first five and the favourites after them.
    struct RecentSections {
        std::vector<std::size_t> recent;
        std::vector<std::size_t> favorites;
    };
    RecentSections recent_sections() const;
    bool recent_row_selected(const RemoteEntry& entry) const;

    // ---- The poll -------------------------------------------------------------------------------------
    struct HostPoll {
        bool changed_shared_data = false;  // guests changed hosted notes
        bool view_changed = false;
        // Lines for standard error: guest connections that ended without
        // their reply (already escaped).
        std::vector<std::string> diagnostics;
    };
    // While hosting: answers at most 8 waiting guest requests, each first
    // given to `before_answer` (when set); when the host stopped accepting,
    // hosting is stopped and the reason shown.
    HostPoll poll_host(const std::optional<Uuid>& host_editing_note,
                       const std::function<void(const Request&)>& before_answer = {});
    // Called from a connection thread each time a guest request is queued,
    // for this session and every later one, so that the window answers it
    // at once instead of at its next poll. It must only post to the UI
    // thread. Hosting stopped, it is never called again for that session.
    void set_guest_request_wakeup(std::function<void()> wakeup);

    // A request that blocks the others: sets `request_in_progress`, runs
    // `work` off the UI thread and hands its result to `apply` with the flag
    // already cleared. A result that never comes to `apply` (dropped with
    // the job pool) clears it as it goes. The flag is set and cleared here
    // only.
    template <class T>
    void run_blocking_request(std::function<T()> work, std::function<void(T)> apply) {
        auto held = std::make_shared<RequestHold>(*this);
        run_request<T>(std::move(work), [held, apply = std::move(apply)](T result) mutable {
            held->release();
            apply(std::move(result));
        });
    }
    // The request pattern. Each request has a slot of its own, never
    // invalidated: its result always comes back while the Workspace lives,
    // even when another request was started meanwhile.
    template <class T>
    void run_request(std::function<T()> work, std::function<void(T)> apply) {
        jobs::JobSlot& slot = *request_slots_.emplace_back(std::make_unique<jobs::JobSlot>());
        context_.jobs->run<T>(slot, std::move(work), [this, done = &slot, apply = std::move(apply)](T result) mutable {
            std::erase_if(request_slots_, [done](const auto& s) { return s.get() == done; });
            apply(std::move(result));
        });
    }
    void notify() {
        if (context_.notify) context_.notify();
    }
    WorkspaceSharing& flags() { return *context_.flags; }
    const WorkspaceSharing& flags() const { return *context_.flags; }
    StatusLine& status() { return *context_.status_line; }
    const SharingContext& context() const { return context_; }

private:
    // `request_in_progress` for the life of one blocking request: set when
    // made, cleared by release() or, at the latest, when the last copy of
    // the request's result handler goes. Only on the UI thread, and only
    // while the model lives (a handler dropped with the job pool after the
    // window went touches nothing).
    class RequestHold {
    public:
        explicit RequestHold(SharingModel& model)
            : flags_(model.context_.flags), alive_(model.alive_), owner_(std::this_thread::get_id()) {
            flags_->request_in_progress = true;
        }
        ~RequestHold() { release(); }
        RequestHold(const RequestHold&) = delete;
        RequestHold& operator=(const RequestHold&) = delete;
        void release() {
            if (released_) return;
            released_ = true;
            // A handler dropped on a pool thread (memory ran out making its
            // result, or the pool stopped with the window) must not touch
            // the UI thread's state from there.
            if (std::this_thread::get_id() != owner_) return;
            const std::shared_ptr<bool> alive = alive_.lock();
            if (alive && *alive) flags_->request_in_progress = false;
        }

    private:
        WorkspaceSharing* flags_;
        std::weak_ptr<bool> alive_;
        std::thread::id owner_;
        bool released_ = false;
    };

    std::weak_ptr<bool> alive() const { return alive_; }

    SharingContext context_;
    SharingEngine engine_;
    SharingWindowPorts ports_;
    std::unique_ptr<sharing::HostSession> host_session_;
    std::function<void()> guest_request_wakeup_;
    std::optional<GuestSession> guest_session_;
    std::optional<ShareSetupForm> form_;
    std::uint64_t next_form_token_ = 1;
    std::optional<std::string> focus_request_;
    RecentConnections recent_;
    MembersModel members_;
    SharedFolderModel shared_folder_;
    std::vector<std::unique_ptr<jobs::JobSlot>> request_slots_;
    // Prompt and picker answers arriving after the model went are ignored.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace dovu::ui
