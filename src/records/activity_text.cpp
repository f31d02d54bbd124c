#include "i18n/i18n.hpp"
#include "records/sharing_records.hpp"

namespace dovu {

std::string activity_message_text(const ActivityMessage& message) {
    using Kind = ActivityMessage::Kind;
    switch (message.kind) {
        case Kind::Added: return translate_with("activity.added", {{"title", message.text}});
        case Kind::Deleted: return translate_with("activity.deleted", {{"title", message.text}});
        case Kind::Edited: return translate_with("activity.updated", {{"title", message.text}});
        case Kind::Tags: return translate_with("activity.tags", {{"title", message.text}});
        case Kind::Mention:
            return translate_with("activity.mention", {{"title", message.text}, {"handle", message.handle}});
        case Kind::JoinRequest: return translate_with("activity.join_request", {{"short", message.text}});
        case Kind::PathChanged: return translate_with("activity.path_changed", {{"title", message.text}});
        case Kind::MovedOutside: return translate_with("activity.path_moved", {{"title", message.text}});
    }
    return message.text;
}

std::uint32_t permission_bits(const Permissions& permissions) {
    return (permissions.read ? 1u : 0u) | (permissions.create ? 2u : 0u) | (permissions.edit ? 4u : 0u) |
           (permissions.delete_ ? 8u : 0u);
}

Permissions permissions_from_bits(std::int64_t bits) {
    return Permissions{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
}

}  // namespace dovu
