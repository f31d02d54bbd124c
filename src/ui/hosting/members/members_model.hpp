#pragma once
// The members page: the hosted share's members as last loaded, the member
// editor for one of them (or for the guest's own profile in a joined share),
// and the page's one message line. Host-side saves go straight to the
// hosted share's collaboration store; the own profile is one sharing
// request. No widget here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "json/uuid.hpp"
#include "records/sharing_records.hpp"

namespace dovu::ui {

class SharingModel;

// The editor of one member; the inputs are their texts.
struct MemberEditor {
    Member edited_member;
    std::string display_name_text;
    std::string handle_text;
    bool own_profile = false;
};

enum class MemberPermission { Read, Create, Edit, Delete };

// The two lines of a member's row and its button's element id.
struct MemberRowText {
    std::string element_id;  // the member's id, hyphenated lower case
    std::string title;       // "name · @handle"
    std::string detail;      // "members.host", or the status and device count
};
MemberRowText member_row_text(const Member& member);
// "name · @handle": also the label of a link target.
std::string member_label(const Member& member);
// "fingerprint · <relative time>".
std::string member_device_text(const Device& device, std::int64_t now);
// How long ago `last_seen` was at `now` (Unix seconds): just now, minutes,
// hours or days; a time in the future counts as now.
std::string relative_time_text(std::int64_t now, std::uint64_t last_seen);
bool is_host_member(const Member& member);

class MembersModel {
public:
    explicit MembersModel(SharingModel& sharing) : sharing_(sharing) {}

    const std::vector<Member>& members_shown() const { return members_shown_; }
    const std::optional<MemberEditor>& member_editor() const { return member_editor_; }
    const std::optional<std::string>& members_error() const { return members_error_; }
    bool members_page_open() const { return members_page_open_; }

    // Reloads the list while hosting with the Admin tab on screen; true when
    // something shown changed.
    bool reload_members();
    // Empties the list, closes the editor and the page, clears the message.
    void reset_page_state();
    // The Admin tab was chosen: the centre page closes, the list reloads.
    void admin_tab_selected();
    // "back-sharing" and "back-member-list".
    void back_to_sharing();
    void back_to_list();
    // "edit-share-profile" of the sharing page.
    void open_own_profile();
    void open_member_editor(Member member, bool own_profile);

    void set_display_name_text(std::string text);
    void set_handle_text(std::string text);
    void set_permission(MemberPermission which, bool on);

    // What the editor's buttons show and do.
    bool shows_permissions() const;
    bool shows_ban_button() const;
    std::string save_label_key() const;
    std::string ban_label_key() const;
    std::vector<Member> link_targets() const;
    bool shows_link_menu() const;
    // "save-member" and "ban-member".
    void save_clicked();
    void ban_clicked();
    void save_member(MemberStatus status);
    // A link target of the menu.
    void link_to(const Uuid& target);
    void finish_member_save(const Status& outcome);
    void apply_profile_result(Result<Member> result, const Uuid& session_id);

private:
    void notify();

    SharingModel& sharing_;
    std::vector<Member> members_shown_;
    std::optional<MemberEditor> member_editor_;
    std::optional<std::string> members_error_;
    bool members_page_open_ = false;
};

}  // namespace dovu::ui
