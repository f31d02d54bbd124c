/*
 * Runs both sides of folder sharing: hosting a folder for guests and joining another host's share.
 * The setup form collects texts, submit_share_setup turns them into a background job, and the
 * result comes back to on_hosting_started or on_share_joined, which on success install the session
 * and close the form. Late answers from the folder picker, the prompts and the listing refresh are
 * matched against a form token, invitation code or session id taken when they were asked for, and
 * dropped if it no longer fits. While hosting, guests get their answers from poll_host, so it has
 * to be called again and again; the wakeup brings the next call forward.
 */
#include "ui/hosting/sharing_model.hpp"

#include "i18n/i18n.hpp"
#include "records/connection.hpp"
#include "sharing/hosting.hpp"
#include "sharing/request_pump.hpp"
#include "sharing/transport/invitation.hpp"
#include "store/paths.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

namespace {

std::string trimmed(std::string_view text) { return std::string(trim_unicode_white_space(text)); }

}  // namespace

// Members are built in the order the class declares them, so recent_ reads the context already
// moved into context_. members_ and shared_folder_ get a reference to a model whose request_slots_
// and alive_ don't exist yet: their constructors must not start a request or ask for alive().
SharingModel::SharingModel(SharingContext context, SharingEngine engine)
    : context_(std::move(context)),
      engine_(std::move(engine)),
      recent_(RecentConnections::load(context_.data_dir, context_.clock)),
      members_(*this),
      shared_folder_(*this) {}

SharingModel::~SharingModel() {
    // Stopping the host waits for its accept thread; the guest session's
    // image folder goes with it.
    *alive_ = false;
    // With the flag already false, a RequestHold released during this wait leaves the workspace's
    // flags alone.
    host_session_.reset();
}

// ---- Page handlers ------------------------------------------------------------------------------

void SharingModel::toggle_sharing_page() {
    flags().sharing_page_open = !flags().sharing_page_open;
    notify();
}

void SharingModel::close_sharing_page() {
    flags().sharing_page_open = false;
    notify();
}

void SharingModel::copy_invitation_code() {
    if (!host_session_ || !ports_.copy_text) return;
    ports_.copy_text(host_session_->invitation_code());
}

void SharingModel::toggle_network_settings() {
    if (!form_) return;
    form_->network_settings_open = !form_->network_settings_open;
    notify();
}

void SharingModel::cancel_share_setup() {
    // The form stays while its request runs: the result may still fill it.
    if (request_in_progress()) return;
    form_.reset();
    notify();
}

// ---- The setup form -----------------------------------------------------------------------------

void SharingModel::open_share_setup(bool host) {
    // A form already open is replaced, its texts lost, but not while a request runs, since that
    // request's result may still write to the form.
    if (request_in_progress()) return;
    ShareSetupForm form;
    form.mode = host ? ShareSetupMode::Host : ShareSetupMode::Join;
    // Tokens tell one opening of the form from the next: if the picker was opened from form 1 and
    // form 2 has replaced it, the folder chosen for 1 is dropped.
    form.token = next_form_token_++;
    if (host) {
        // A missing, unreadable or malformed setting opens the form with the
        // local address and the default port, silently.
        std::optional<std::string> stored;
        if (auto read = get_setting(*context_.store, kHostNetworkKey); read) stored = std::move(*read);
        const HostNetwork network = host_network_or_default(stored);
        // No stored address means "use whatever the probe finds now"; submit_share_setup stores it
        // that way when the address equals the probed one.
        form.address_text = network.address ? *network.address : engine_.probe_local_address();
        form.port_text = std::to_string(network.port);
    }
    focus_request_ = host ? "folder" : "invitation";
    form_ = std::move(form);
    status().reset();
    notify();
}

// Hands the request out once and clears it, so a second call gives nothing until another handler
// sets a new one.
std::optional<std::string> SharingModel::take_focus_request() { return std::exchange(focus_request_, std::nullopt); }

// Like the setters below, stores the text without notify() and drops it when no form is open.
void SharingModel::set_folder_text(std::string text) {
    if (form_) form_->folder_text = std::move(text);
}
void SharingModel::set_share_name_text(std::string text) {
    if (form_) form_->share_name_text = std::move(text);
}
void SharingModel::set_address_text(std::string text) {
    if (form_) form_->address_text = std::move(text);
}
void SharingModel::set_port_text(std::string text) {
    if (form_) form_->port_text = std::move(text);
}
void SharingModel::set_invitation_text(std::string text) {
    if (form_) form_->invitation_text = std::move(text);
}

void SharingModel::choose_share_folder() {
    if (!form_ || request_in_progress() || !ports_.pick_folder) return;
    const std::uint64_t token = form_->token;
    // The answer may come after the model is gone, so alive is tested before any member is
    // touched.
    ports_.pick_folder([this, alive = alive(), token](Result<std::optional<fs::path>> chosen) {
        if (alive.expired()) return;
        // A refused folder name is reported only while the form that asked is still open;
        // otherwise the status line would speak of a form the user has left.
        if (!chosen) {
            if (!form_ || form_->token != token) return;
            status() = chosen.error().one_line();
            notify();
            return;
        }
        // Success without a path means the picker was cancelled: form and status stay as they are.
        if (!*chosen) return;
        apply_chosen_folder(token, **chosen);
    });
}

void SharingModel::apply_chosen_folder(std::uint64_t token, const fs::path& chosen) {
    if (!form_ || form_->token != token) return;
    form_->folder_text = display_path(chosen);
    // Suggests a name only for a host whose name field is empty, so a name already typed survives
    // choosing another folder.
    if (form_->mode == ShareSetupMode::Host && form_->share_name_text.empty()) {
        form_->share_name_text = share_name_from_folder(chosen);
    }
    notify();
}

// Checks what can be checked at once, then hands copies of the form's texts to a background job. A
// failed check leaves the form open with the reason in the status line. The folder text goes to
// the job untrimmed, and an empty one is refused here only when hosting.
void SharingModel::submit_share_setup() {
    if (request_in_progress() || !form_) return;
    const std::string folder_text = form_->folder_text;
    if (form_->mode == ShareSetupMode::Host) {
        std::string share_name = trimmed(form_->share_name_text);
        std::string address = trimmed(form_->address_text);
        HostNetwork remembered;
        // An address equal to the probed one is left out of the setting, so the next form probes
        // afresh instead of offering an address this machine may have lost by then.
        if (address != engine_.probe_local_address()) remembered.address = address;
        const auto port = parse_port_text(form_->port_text);
        // The port is checked before the folder.
        if (!port) {
            status() = ShownText::of("hosting.enter_a_valid_port_number");
            notify();
            return;
        }
        if (trim_unicode_white_space(folder_text).empty()) {
            status() = ShownText::of("hosting.choose_a_folder_to_share");
            notify();
            return;
        }
        remembered.port = *port;
        // The job works off the UI thread, so it owns copies of the engine and texts; the setters
        // can still change the form while it runs.
        run_blocking_request<Result<std::unique_ptr<sharing::HostSession>>>(
            [engine = engine_, folder_text, share_name = std::move(share_name), address = std::move(address),
             port = *port]() mutable { return start_hosting_job(engine, folder_text, std::move(share_name), address, port); },
            [this, remembered](Result<std::unique_ptr<sharing::HostSession>> started) {
                on_hosting_started(std::move(started), remembered);
            });
        status().reset();
        notify();
        return;
    }
    std::string code = trimmed(form_->invitation_text);
    // Parsed before any request starts, so a malformed code is reported without setting the
    // in-progress flag.
    auto connection = engine_.parse_invitation(code);
    if (!connection) {
        status() = connection.error().one_line();
        notify();
        return;
    }
    bool known = false;
    // The trimmed code must equal a remembered invitation exactly; the same host under a renewed
    // code counts as not known.
    for (const RemoteEntry& entry : recent_.entries()) known = known || entry.invitation == code;
    run_blocking_request<Result<JoinOutcome>>(
        [engine = engine_, folder_text, connection = std::move(*connection), known]() mutable -> Result<JoinOutcome> {
            return join_share_job(engine, folder_text, std::move(connection), known);
        },
        [this, code](Result<JoinOutcome> outcome) {
            // A job that threw gives its error.
            on_share_joined(outcome ? std::move(*outcome) : JoinOutcome{JoinOutcome::Failed{std::move(outcome.error())}},
                            code);
        });
    status().reset();
    notify();
}

// ---- Results --------------------------------------------------------------------------------------

void SharingModel::on_hosting_started(Result<std::unique_ptr<sharing::HostSession>> started,
                                      HostNetwork remembered) {
    // On failure the form stays open for another try, and a host that was already running keeps
    // running.
    if (!started) {
        status() = started.error().one_line();
        notify();
        return;
    }
    // The network is saved only once a host has started with it. A failed save is shown in the
    // status line but doesn't undo the hosting.
    if (Status stored = put_setting(*context_.store, kHostNetworkKey, write_host_network(remembered)); !stored) {
        status() = ShownText::of("hosting.could_not_save_the_hosting_settings", {ShownText::plain(stored.error().one_line()).as("error")});
    } else {
        status().reset();
    }
    // A host already running stops first.
    if (host_session_ && context_.hosting_stopping) context_.hosting_stopping();
    // Emptied before the new host goes in, so host_session() gives null, not the new host, while
    // the old one shuts down.
    host_session_.reset();
    host_session_ = std::move(*started);
    if (guest_request_wakeup_) host_session_->queue().set_wakeup(guest_request_wakeup_);
    // The listing for guests is built on the pool; once it is in, the
    // requests waiting for it are answered at once.
    host_session_->listing().set_jobs(context_.jobs, guest_request_wakeup_);
    form_.reset();
    // What a person does next: hand the code on.
    focus_request_ = "copy";
    // Comes after the new session is in place, so the members are reloaded with this host and not
    // the one before.
    members_.reload_members();
    if (context_.refresh_inbox) context_.refresh_inbox();
    notify();
}

void SharingModel::on_share_joined(JoinOutcome outcome, std::string invitation) {
    // Only a successful join touches the current guest session; when refused or failed, an earlier
    // share stays joined and the form stays open.
    if (auto* joined = std::get_if<JoinOutcome::Joined>(&outcome.value)) {
        GuestSession& session = joined->session;
        // Must run before the session is moved into guest_session_, as it reads its endpoint,
        // alias and folder. The outcome is kept until the end because leave_shared_session()
        // clears the status line and would wipe an error shown here.
        Status remembered = recent_.remember(session.endpoint(), session.directory.alias,
                                             session.folder ? std::optional(session.folder->string()) : std::nullopt,
                                             std::move(invitation));
        // A share joined before goes whole: its open note, sync and guest
        // views must not carry over into the new session.
        if (guest_session_) leave_shared_session();
        guest_session_ = std::move(session);
        flags().shared_folder_shown = true;
        shared_folder_.restart_shared_search();
        form_.reset();
        // The page shows the share's state, where the focus goes.
        focus_request_ = "state";
        if (context_.refresh_inbox) context_.refresh_inbox();
        if (!remembered) {
            status() = ShownText::of("hosting.could_not_save_the_recent_connection",
                                     {ShownText::plain(remembered.error().one_line()).as("error")});
        } else {
            status().reset();
        }
    } else if (auto* refused = std::get_if<JoinOutcome::NotAdmitted>(&outcome.value)) {
        if (form_) {
            form_->membership = std::move(refused->member);
            // The membership line says what to wait for; the focus goes there.
            focus_request_ = "membership";
        }
    } else {
        status() = std::get<JoinOutcome::Failed>(outcome.value).error.one_line();
    }
    notify();
}

void SharingModel::refresh_shared_notes() {
    if (!guest_session_) return;
    // A forced sync isn't a blocking request, so this path goes ahead even while another request
    // is in progress.
    if (guest_session_->directory.supports_live_editing && context_.schedule_sync) {
        context_.schedule_sync(true);
        return;
    }
    if (request_in_progress()) return;
    // Copied now, as the share may be left or replaced before the listing arrives.
    const Uuid session_id = guest_session_->session_id;
    run_blocking_request<Result<Directory>>(
        [list = engine_.request_list, connection = guest_session_->connection] { return list(connection); },
        [this, session_id](Result<Directory> listing) { on_listing_refreshed(std::move(listing), session_id); });
    notify();
}

void SharingModel::on_listing_refreshed(Result<Directory> listing, const Uuid& session_id) {
    // Another share's listing never replaces this one's.
    if (guest_session_ && guest_session_->session_id == session_id) {
        if (!listing) {
            status() = listing.error().one_line();
        } else {
            guest_session_->directory = std::move(*listing);
            // Cleared together with the replaced directory, so no hash from before the refresh
            // stays beside the new listing.
            guest_session_->listing_hash.reset();
            shared_folder_.restart_shared_search();
            status().reset();
        }
    }
    // Runs even when the listing was dropped, because the in-progress flag has been cleared just
    // before and the view has to show that.
    notify();
}

// ---- Leaving, renewing, stopping --------------------------------------------------------------------

void SharingModel::confirm_disconnect() {
    if (request_in_progress() || !guest_session_) return;
    // Without the callback the note counts as having no unsaved edits, and the share is left
    // without a prompt.
    const bool unsaved = context_.shared_note_has_unsaved_changes && context_.shared_note_has_unsaved_changes();
    if (!unsaved) {
        leave_shared_session();
        return;
    }
    // With unsaved edits and no way to ask, the share stays joined rather than losing them.
    if (!ports_.ask) return;
    SharingPrompt prompt{std::string(translate("hosting.this_shared_note_has_unsaved_changes")),
                         std::string(translate("hosting.discard_your_edits_and_continue")),
                         {std::string(translate("common.cancel")), std::string(translate("hosting.discard_changes"))}};
    const Uuid session_id = guest_session_->session_id;
    ports_.ask(std::move(prompt), [this, alive = alive(), session_id](std::optional<std::size_t> answer) {
        // Answer 1 is the second button, the confirming one. A prompt closed without an answer
        // gives an empty optional, which differs from 1 and so counts as cancel.
        if (alive.expired() || answer != 1) return;
        // The prompt stood open: a request may have started meanwhile, or the
        // share been left and joined again. Leaving now would drop that
        // request's result with its session.
        if (request_in_progress() || !guest_session_ || guest_session_->session_id != session_id) return;
        leave_shared_session();
    });
}

void SharingModel::leave_shared_session() {
    // Told first, while guest_session_ still exists, so the views can still look at the share they
    // are letting go.
    if (context_.guest_state_left) context_.guest_state_left();
    guest_session_.reset();
    flags().shared_folder_shown = false;
    shared_folder_.share_left();
    members_.reset_page_state();
    status().reset();
    notify();
}

void SharingModel::confirm_renew_invitation() {
    if (!host_session_ || !ports_.ask) return;
    // The code on show when the question was asked; renew_confirmed compares it, so a confirmation
    // can't renew a code that has replaced it since.
    const std::string shown = host_session_->invitation_code();
    SharingPrompt prompt{std::string(translate("hosting.renew_the_invitation_code")),
                         std::string(translate("hosting.the_old_code_will_expire_give_participants_the")),
                         {std::string(translate("common.cancel")), std::string(translate("hosting.renew"))}};
    ports_.ask(std::move(prompt), [this, alive = alive(), shown](std::optional<std::size_t> answer) {
        if (alive.expired() || answer != 1) return;
        renew_confirmed(shown);
    });
}

void SharingModel::renew_confirmed(const std::string& shown_code) {
    // Stopped, restarted or renewed meanwhile: nothing to do.
    if (!host_session_ || host_session_->invitation_code() != shown_code) return;
    if (Status renewed = engine_.renew_invitation(*host_session_); !renewed) {
        status() = ShownText::of("hosting.could_not_renew_the_invitation_code", {ShownText::plain(renewed.error().one_line()).as("error")});
    } else {
        status().reset();
    }
    notify();
}

// The order matters to the callbacks: hosting_stopping still finds the host through
// host_session(), while hosting_stopped finds none. Does nothing when not hosting, so a second
// call doesn't fire them again.
void SharingModel::stop_hosting() {
    if (!host_session_) return;
    if (context_.hosting_stopping) context_.hosting_stopping();
    host_session_.reset();
    // The Admin tab isn't left selected once the host is gone; another selected tab stays.
    if (context_.sidebar_tab && context_.set_sidebar_tab && context_.sidebar_tab() == SidebarTab::Admin) {
        context_.set_sidebar_tab(SidebarTab::Paths);
    }
    members_.reset_page_state();
    if (context_.hosting_stopped) context_.hosting_stopped();
    notify();
}

// ---- Recent connections ---------------------------------------------------------------------------------

void SharingModel::select_recent_connection(const std::string& endpoint) {
    if (request_in_progress()) return;
    const RemoteEntry* found = nullptr;
    for (const RemoteEntry& entry : recent_.entries()) {
        if (same_endpoint(entry.endpoint, endpoint)) {
            found = &entry;
            break;
        }
    }
    if (found == nullptr || !form_ || form_->mode != ShareSetupMode::Join) return;
    form_->folder_text = found->folder ? display_path(fs::path(*found->folder)) : std::string();
    form_->invitation_text = found->invitation;
    // The membership line came from an attempt with the form's earlier contents.
    form_->membership.reset();
    status().reset();
    notify();
}

void SharingModel::toggle_favorite_clicked(const std::string& endpoint) {
    if (request_in_progress()) return;
    if (Status saved = recent_.toggle_favorite(endpoint); !saved) {
        status() = ShownText::of("history.could_not_save_the_favorite", {ShownText::plain(saved.error().one_line()).as("error")});
    }
    notify();
}

// Position decides first, then the favourite mark. With five kept, entries 0 to 4 are recent even
// if marked; a favourite at 6 goes to favorites, and an unmarked entry at 5 is in neither list.
// The result holds indexes, so it is valid only until the entries change.
SharingModel::RecentSections SharingModel::recent_sections() const {
    RecentSections sections;
    const auto& entries = recent_.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i < kRecentConnectionsKept) {
            sections.recent.push_back(i);
        } else if (entries[i].favorite) {
            sections.favorites.push_back(i);
        }
    }
    return sections;
}

// Compares with the same folder text that select_recent_connection writes, so a picked row shows
// as selected until the folder or the invitation is edited.
bool SharingModel::recent_row_selected(const RemoteEntry& entry) const {
    if (!form_ || form_->mode != ShareSetupMode::Join) return false;
    const std::string folder = entry.folder ? display_path(fs::path(*entry.folder)) : std::string();
    return form_->invitation_text == entry.invitation && form_->folder_text == folder;
}

// ---- The poll ---------------------------------------------------------------------------------------------

void SharingModel::set_guest_request_wakeup(std::function<void()> wakeup) {
    // Kept as well as passed on, because on_hosting_started gives it to each later session.
    guest_request_wakeup_ = std::move(wakeup);
    if (host_session_) {
        host_session_->queue().set_wakeup(guest_request_wakeup_);
        host_session_->listing().set_jobs(context_.jobs, guest_request_wakeup_);
    }
}

SharingModel::HostPoll SharingModel::poll_host(const std::optional<Uuid>& host_editing_note,
                                               const std::function<void(const Request&)>& before_answer) {
    HostPoll poll;
    if (!host_session_) return poll;
    sharing::PumpOutcome pumped =
        sharing::pump_host_requests(*host_session_, *context_.store, host_editing_note, before_answer);
    poll.changed_shared_data = pumped.changed;
    // The listing's walk goes on at once, in a call of its own.
    if (pumped.more_work && guest_request_wakeup_) guest_request_wakeup_();
    poll.diagnostics = std::move(pumped.ended_requests);
    for (std::string& line : pumped.activity_failures) poll.diagnostics.push_back(std::move(line));
    for (std::string& line : pumped.failed_answers) poll.diagnostics.push_back(std::move(line));
    // The reason is written after stop_hosting(), so nothing its callbacks put in the status line
    // can replace it. That is also after stop_hosting()'s own notify(), so view_changed tells the
    // caller there is more to show.
    if (pumped.hosting_stopped) {
        // The port accepts nothing more: hosting ends, and the reason stays.
        const std::string reason = pumped.hosting_stopped->one_line();
        stop_hosting();
        status() = reason;
        poll.view_changed = true;
    }
    return poll;
}

}  // namespace dovu::ui
