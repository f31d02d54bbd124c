/*
 * Keeps the state behind the members page and turns records into the texts its rows show. Opening
 * a member copies it into an editor; the setters change that copy, and a save sends it down one of
 * two paths. Host edits go to the collaboration store at once and end in finish_member_save, while
 * the guest's own profile goes out as a request whose result comes back through
 * apply_profile_result. Both paths close the editor on success and keep it, with a message, on
 * failure. Views learn of changes through the sharing model's notify.
 */
#include "ui/hosting/members/members_model.hpp"

#include "i18n/i18n.hpp"
#include "records/connection.hpp"
#include "sharing/collaboration/members.hpp"
#include "sharing/hosting.hpp"
#include "ui/hosting/sharing_model.hpp"

namespace dovu::ui {

namespace {

constexpr std::string_view kMiddleDot = " \xC2\xB7 ";

std::string status_text(MemberStatus status) {
    switch (status) {
        case MemberStatus::Pending: return std::string(translate("members.pending_approval"));
        case MemberStatus::Approved: return std::string(translate("members.approved"));
        case MemberStatus::Banned: return std::string(translate("members.blocked"));
    }
    return {};
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode_white_space(text)); }

}  // namespace

bool is_host_member(const Member& member) { return member.id == sharing::kHostMemberId; }

std::string member_label(const Member& member) {
    return member.display_name + std::string(kMiddleDot) + "@" + member.handle;
}

MemberRowText member_row_text(const Member& member) {
    MemberRowText row;
    row.element_id = member.id.to_string();
    row.title = member_label(member);
    if (is_host_member(member)) {
        // The user's own member, by the name the members know it by (the
        // share's name until changed in the editor), marked as the host.
        row.detail = std::string(translate("members.host"));
    } else {
        const std::string count = std::to_string(member.devices.size());
        row.detail = translate_with("members.devices", {{"0", status_text(member.status)}, {"1", count}});
    }
    return row;
}

// Comparing before subtracting keeps the unsigned difference from wrapping when `last_seen` is
// ahead of the clock, and a negative `now` is ruled out before the cast. Units are rounded down:
// 3599 seconds give 59 minutes, 90000 give 1 day.
std::string relative_time_text(std::int64_t now, std::uint64_t last_seen) {
    std::uint64_t d = 0;
    if (now > 0 && static_cast<std::uint64_t>(now) > last_seen) d = static_cast<std::uint64_t>(now) - last_seen;
    if (d < 60) return std::string(translate("members.just_now"));
    if (d < 3600) return translate_with("members.minutes_ago", {{"minutes", std::to_string(d / 60)}});
    if (d < 86400) return translate_with("members.hours_ago", {{"0", std::to_string(d / 3600)}});
    return translate_with("members.days_ago", {{"0", std::to_string(d / 86400)}});
}

std::string member_device_text(const Device& device, std::int64_t now) {
    return device.fingerprint + std::string(kMiddleDot) + relative_time_text(now, device.last_seen);
}

void MembersModel::notify() { sharing_.notify(); }

bool MembersModel::reload_members() {
    sharing::HostSession* host = sharing_.host_session();
    const auto& context = sharing_.context();
    if (host == nullptr || sharing_.flags().shared_folder_shown) return false;
    // The tab callback may be unset, so it is tested before it is called; without it nothing is
    // loaded.
    if (!context.sidebar_tab || context.sidebar_tab() != SidebarTab::Admin) return false;
    auto loaded = sharing::list_members(host->collaboration());
    if (!loaded) {
        std::string text = translate_with("members.could_not_load_members", {{"error", loaded.error().one_line()}});
        if (members_error_ == text) return false;
        members_error_ = std::move(text);
        notify();
        return true;
    }
    // An unchanged list returns without notifying, so repeated reloads do not make the views
    // refresh for nothing.
    if (*loaded == members_shown_) return false;
    members_shown_ = std::move(*loaded);
    notify();
    return true;
}

// Does not notify by itself, so a caller can set further state before the views are told.
void MembersModel::reset_page_state() {
    members_shown_.clear();
    member_editor_.reset();
    members_error_.reset();
    members_page_open_ = false;
}

void MembersModel::admin_tab_selected() {
    if (members_page_open_) reset_page_state();
    reload_members();
}

void MembersModel::back_to_sharing() {
    // While a request runs the page stays as it is, since the editor may be the one whose result
    // is awaited.
    if (sharing_.request_in_progress()) return;
    reset_page_state();
    notify();
}

void MembersModel::back_to_list() {
    member_editor_.reset();
    members_error_.reset();
    notify();
}

void MembersModel::open_own_profile() {
    const GuestSession* session = sharing_.guest_session();
    if (session == nullptr || !session->member) return;
    reset_page_state();
    // Set after the reset, which clears this flag; open_member_editor then notifies once for the
    // whole change.
    members_page_open_ = true;
    open_member_editor(*session->member, true);
}

// Takes the member by value, so the editor works on its own copy and the shown list keeps its
// values until a save and reload.
void MembersModel::open_member_editor(Member member, bool own_profile) {
    // A join request opens with Read ticked; nothing is stored yet.
    if (member.status == MemberStatus::Pending && !member.permissions.read) member.permissions.read = true;
    MemberEditor editor;
    // The texts are copied out before the member is moved into the editor; after the move its
    // strings could no longer be relied on.
    editor.display_name_text = member.display_name;
    editor.handle_text = member.handle;
    editor.edited_member = std::move(member);
    editor.own_profile = own_profile;
    member_editor_ = std::move(editor);
    members_error_.reset();
    notify();
}

// Unlike set_permission, the text setters do not notify. Without an open editor they do nothing.
void MembersModel::set_display_name_text(std::string text) {
    if (member_editor_) member_editor_->display_name_text = std::move(text);
}

void MembersModel::set_handle_text(std::string text) {
    if (member_editor_) member_editor_->handle_text = std::move(text);
}

void MembersModel::set_permission(MemberPermission which, bool on) {
    if (!member_editor_) return;
    Permissions& p = member_editor_->edited_member.permissions;
    switch (which) {
        case MemberPermission::Read: p.read = on; break;
        case MemberPermission::Create: p.create = on; break;
        case MemberPermission::Edit: p.edit = on; break;
        case MemberPermission::Delete: p.delete_ = on; break;
    }
    notify();
}

// False for the guest's own profile and for the host's member; the ban button and the link menu
// build on this same rule.
bool MembersModel::shows_permissions() const {
    return member_editor_ && !member_editor_->own_profile && !is_host_member(member_editor_->edited_member);
}

bool MembersModel::shows_ban_button() const { return shows_permissions(); }

std::string MembersModel::save_label_key() const {
    if (member_editor_ && member_editor_->edited_member.status == MemberStatus::Pending) return "members.approve";
    return "common.save";
}

std::string MembersModel::ban_label_key() const {
    if (member_editor_ && member_editor_->edited_member.status == MemberStatus::Banned) return "members.unblock";
    return "members.block";
}

// Candidates come from the list as last loaded: approved members other than the host and the one
// being edited. A pending or blocked member is never offered.
std::vector<Member> MembersModel::link_targets() const {
    std::vector<Member> targets;
    if (!member_editor_) return targets;
    for (const Member& m : members_shown_) {
        if (m.status == MemberStatus::Approved && !is_host_member(m) && m.id != member_editor_->edited_member.id) {
            targets.push_back(m);
        }
    }
    return targets;
}

bool MembersModel::shows_link_menu() const {
    return shows_permissions() && member_editor_->edited_member.status == MemberStatus::Pending &&
           !link_targets().empty();
}

void MembersModel::save_clicked() {
    if (!member_editor_) return;
    const MemberStatus status = member_editor_->edited_member.status;
    // Saving a pending member approves it. Other statuses are kept, so saving a blocked member's
    // name does not unblock it.
    save_member(status == MemberStatus::Pending ? MemberStatus::Approved : status);
}

// Unblocking leads back to Pending, not Approved, so the member needs a further save to be
// approved. As this goes through save_member, edits made to the texts and permissions are stored
// with the new status.
void MembersModel::ban_clicked() {
    if (!member_editor_) return;
    save_member(member_editor_->edited_member.status == MemberStatus::Banned ? MemberStatus::Pending
                                                                             : MemberStatus::Banned);
}

// Both texts are trimmed first for either path. For the own profile `status` and the permissions
// are ignored, as only the name and handle are sent.
void MembersModel::save_member(MemberStatus status) {
    if (!member_editor_) return;
    std::string name = trimmed(member_editor_->display_name_text);
    std::string handle = trimmed(member_editor_->handle_text);
    if (member_editor_->own_profile) {
        const GuestSession* session = sharing_.guest_session();
        if (session == nullptr || sharing_.request_in_progress()) return;
        // Kept by value so that the answer can be matched to the session that asked, which may
        // have ended or been replaced by then.
        const Uuid session_id = session->session_id;
        sharing_.run_blocking_request<Result<Member>>(
            [set = sharing_.engine().request_set_profile, connection = session->connection, name = std::move(name),
             handle = std::move(handle)]() mutable { return set(connection, std::move(name), std::move(handle)); },
            [this, session_id](Result<Member> result) { apply_profile_result(std::move(result), session_id); });
        notify();
        return;
    }
    sharing::HostSession* host = sharing_.host_session();
    if (host == nullptr) return;
    const Member& edited = member_editor_->edited_member;
    // `edited` refers into the editor, which finish_member_save may reset; the update has already
    // returned by then, so the reference is no longer used.
    finish_member_save(
        sharing::update_member(host->collaboration(), edited.id, name, handle, status, edited.permissions));
}

void MembersModel::link_to(const Uuid& target) {
    sharing::HostSession* host = sharing_.host_session();
    if (host == nullptr || !member_editor_) return;
    finish_member_save(sharing::link_pending_device(host->collaboration(), member_editor_->edited_member.id, target));
}

// The common end of a host save and a link. On failure the editor stays open with its texts, so
// the input can be corrected and sent again.
void MembersModel::finish_member_save(const Status& outcome) {
    if (!outcome) {
        members_error_ = outcome.error().one_line();
    } else {
        member_editor_.reset();
        members_error_.reset();
        reload_members();
    }
    notify();
}

void MembersModel::apply_profile_result(Result<Member> result, const Uuid& session_id) {
    GuestSession* session = sharing_.guest_session();
    // A result for another session is dropped: neither the member nor the message is touched.
    // Views are still notified, as the request has ended.
    if (session == nullptr || session->session_id != session_id) {
        notify();
        return;
    }
    if (!result) {
        members_error_ = result.error().one_line();
    } else {
        // The returned member replaces the session's copy, so the next open_own_profile starts
        // from what was accepted and not from what was typed.
        session->member = std::move(*result);
        reset_page_state();
    }
    notify();
}

}  // namespace dovu::ui
