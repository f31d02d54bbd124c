#pragma once
// The records of hosting and of a joined share that the window keeps, and
// the small rules of the sharing page's form.
// No widget and no Qt here.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/error.hpp"
#include "json/uuid.hpp"
#include "platform/scratch_folder.hpp"
#include "sharing/synced_listing.hpp"
#include "records/sharing_records.hpp"

namespace dovu::sharing {
class HostSession;
struct GuestConnection;
}  // namespace dovu::sharing

namespace dovu::ui {

// The flags of the window that sharing sets and the rest of the window reads.
struct WorkspaceSharing {
    // The centre column shows the sharing page.
    bool sharing_page_open = false;
    // The sidebar shows the joined share's folder instead of its own tabs.
    bool shared_folder_shown = false;
    // A sharing request started by the user runs: no other one starts, and
    // the inbox of handed-over paths waits.
    bool request_in_progress = false;
};

// One joined share, built whole by the join job.
struct GuestSession {
    Directory directory;
    // The hash of the host's listing bytes `directory` was read from, while
    // it is still that listing: a sync whose listing has these bytes again
    // is not read. Whatever changes `directory` otherwise clears it.
    std::optional<sharing::ListingHash> listing_hash;
    std::vector<std::string> handles;
    std::optional<std::filesystem::path> folder;  // the guest's own path to the shared folder
    std::optional<Member> member;                 // none for a code without a device identity
    std::shared_ptr<const sharing::GuestConnection> connection;
    // The images of shared notes; deleted when the last holder lets go.
    std::shared_ptr<platform::ScratchFolder> image_folder;
    // Made anew at every join; results of this share's requests carry it.
    Uuid session_id;

    // The host's address and port as the invitation gives them.
    std::string endpoint() const;
};

enum class ShareSetupMode { Host, Join };

// The host or join form of the sharing page. The inputs are their texts;
// `token` tells this form's inputs from those of a form opened later.
struct ShareSetupForm {
    ShareSetupMode mode = ShareSetupMode::Join;
    std::uint64_t token = 0;
    std::string folder_text;
    // Host form.
    std::string share_name_text;
    std::string address_text;
    std::string port_text;
    // Join form.
    std::string invitation_text;
    bool network_settings_open = false;
    // The own member record of a join the host did not admit.
    std::optional<Member> membership;
};

// The placeholder keys of the form's inputs.
std::string_view folder_placeholder_key(ShareSetupMode mode);
inline constexpr std::string_view kShareNamePlaceholderKey = "hosting.alias_placeholder";
inline constexpr std::string_view kAddressPlaceholderKey = "hosting.address_placeholder";
inline constexpr std::string_view kPortPlaceholderKey = "hosting.port_placeholder";
inline constexpr std::string_view kInvitationPlaceholderKey = "hosting.invitation_placeholder";

// The port text, trimmed: an optional single "+" and one or more ASCII
// digits (leading zeros allowed), 0 to 65535; none otherwise.
std::optional<std::uint16_t> parse_port_text(std::string_view text);

// The first `count` characters of `text` (invalid UTF-8 replaced first).
std::string first_characters(std::string_view text, std::size_t count);

// The share name a chosen or canonical folder gives: its last component
// (the whole path when there is none), in display form, cut to 80 characters.
std::string share_name_from_folder(const std::filesystem::path& folder);

// What the join job found.
struct JoinOutcome {
    struct Joined {
        GuestSession session;
    };
    struct NotAdmitted {
        Member member;
    };
    struct Failed {
        Error error;
    };
    std::variant<Joined, NotAdmitted, Failed> value;
};

// Whether a member record lets its guest in: approved with read permission.
bool member_admitted(const Member& member);

}  // namespace dovu::ui
