/*
 * Small rules for the sharing form and a joined share, free of widgets: reading a port, naming a
 * share after its folder, and judging whether a member is let in. The functions keep no state, and
 * unusable port text gives an empty result, not an error.
 */
#include "ui/hosting/sharing_state.hpp"

#include "i18n/i18n.hpp"
#include "platform/random.hpp"
#include "records/connection.hpp"
#include "sharing/guest_exchange.hpp"
#include "sharing/guest_requests.hpp"
#include "sharing/hosting.hpp"
#include "sharing/shared_folder.hpp"
#include "sharing/transport/invitation.hpp"
#include "store/paths.hpp"
#include "utf8/utf8.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

std::string GuestSession::endpoint() const { return connection ? connection->invitation.endpoint : std::string(); }

std::string_view folder_placeholder_key(ShareSetupMode mode) {
    return mode == ShareSetupMode::Host ? "hosting.host_folder_placeholder" : "hosting.guest_folder_placeholder";
}

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
    text = trim_unicode_white_space(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so value never exceeds 65535 before the next multiplication
        // and can't overflow. "+08080" gives 8080; "65536" fails at its last digit.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::string first_characters(std::string_view text, std::size_t count) {
    const std::string valid = utf8::to_valid(text);
    std::size_t at = 0;
    // Steps over whole code points, so the cut never splits one.
    for (std::size_t n = 0; n < count && at < valid.size(); ++n) at += utf8::decode_at(valid, at).length;
    return valid.substr(0, at);
}

// For "/dir/" the parent path "/dir" gives "dir"; "/" has no relative part and is used whole.
std::string share_name_from_folder(const fs::path& folder) {
    fs::path last = folder.filename();
    // "/dir/" ends in an empty component; the one before it names the folder.
    if (last.empty() && folder.has_relative_path()) last = folder.parent_path().filename();
    return first_characters(display_path(last.empty() ? folder : last), 80);
}

bool member_admitted(const Member& member) {
    return member.status == MemberStatus::Approved && member.permissions.read;
}

}  // namespace dovu::ui
