#pragma once
// The records that travel inside sharing requests and replies: the shared
// folder's listing and notes, members with their status, permissions and
// devices, comments, inbox entries and activity messages.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "document/document.hpp"
#include "document/document_json.hpp"
#include "error/error.hpp"
#include "json/json.hpp"

namespace dovu {

// What the host answers a guest's search and path within: a search text of
// at most this many characters once trimmed of white space, a path of at
// most this many segments, each at most this many bytes.
inline constexpr std::size_t kMaxSearchCharacters = 200;
inline constexpr std::size_t kMaxPathSegments = 128;
inline constexpr std::size_t kMaxSegmentBytes = 255;

// ---- Shared folder -------------------------------------------------------------

// One note of the shared folder as the host lists it.
struct Summary {
    Uuid id;
    std::vector<std::vector<std::string>> paths;  // each path as its segments below the shared folder
    std::optional<std::string> alias;
    std::optional<std::string> icon;
    bool favorite = false;
    std::map<std::string, std::uint64_t> tags;  // tag (lower case, no "#") -> occurrences; left out when empty

    friend bool operator==(const Summary&, const Summary&) = default;
};

// The listing of a shared folder and what the host supports.
struct Directory {
    std::string alias;
    std::vector<Summary> notes;
    bool supports_search = false;
    bool supports_collaboration = false;
    bool supports_activity = false;
    bool supports_live_editing = false;

    friend bool operator==(const Directory&, const Directory&) = default;
};

// One note with its content and revision.
struct SharedNote {
    Summary summary;
    Document document;
    std::string revision;

    friend bool operator==(const SharedNote&, const SharedNote&) = default;
};

// The answer to a periodic synchronisation.
struct ShareSnapshot {
    Directory directory;
    std::optional<SharedNote> note;

    friend bool operator==(const ShareSnapshot&, const ShareSnapshot&) = default;
};

// One image that a save introduces.
struct ImageUpload {
    Uuid id;           // the attachment's id
    std::string data;  // the image file in standard base64 with padding

    friend bool operator==(const ImageUpload&, const ImageUpload&) = default;
};

inline constexpr std::size_t kMaxSharedImageBytes = 33554432;  // 32 MiB

// The host's reading of an image's `data` (also the text of the `Image`
// reply): standard base64 with canonical padding and zero trailing bits, else
// the translated "sharing.the_image_data_is_invalid"; an image of 0 bytes or
// more than 32 MiB gives "sharing.shared_images_can_be_up_to_32_mb".
Result<std::string> decode_shared_image(std::string_view data);
// A note's revision is `document_revision` (document/document_json.hpp).

// ---- Members -------------------------------------------------------------------

enum class MemberStatus { Pending, Approved, Banned };

struct Permissions {
    bool read = false;
    bool create = false;
    bool edit = false;
    bool delete_ = false;  // the member "delete"

    friend bool operator==(const Permissions&, const Permissions&) = default;
};

// The collaboration database keeps the flags as bits: read 1, create 2,
// edit 4, delete 8.
std::uint32_t permission_bits(const Permissions& permissions);
Permissions permissions_from_bits(std::int64_t bits);

struct Device {
    std::string fingerprint;  // hex SHA-256 of the Ed25519 public key
    std::uint64_t last_seen = 0;

    friend bool operator==(const Device&, const Device&) = default;
};

struct Member {
    Uuid id;
    std::string display_name;
    std::string handle;
    MemberStatus status = MemberStatus::Pending;
    Permissions permissions;
    std::vector<Device> devices;  // most recently seen first

    friend bool operator==(const Member&, const Member&) = default;
};

// ---- Comments, notifications, activity -------------------------------------------

struct Comment {
    Uuid id;
    Uuid note_id;
    std::optional<std::uint64_t> block_index;  // written as null when none
    std::optional<std::uint64_t> line_index;   // left out when none
    std::optional<Uuid> parent_id;             // written as null when none
    Uuid author_id;
    std::string author_name;
    std::string body;
    bool resolved = false;

    friend bool operator==(const Comment&, const Comment&) = default;
};

enum class NotificationKind { CommentMention, NoteMention, SharedChange, TagChange, MembershipRequest };

// The structured description of an activity. Every kind carries the note's
// title in `text` but `JoinRequest`, whose `text` is the device's short name;
// `Mention` also carries the mentioned handle.
struct ActivityMessage {
    enum class Kind { Added, Deleted, Edited, Tags, Mention, JoinRequest, PathChanged, MovedOutside };
    Kind kind = Kind::Added;
    std::string text;    // the title, or the short name for JoinRequest
    std::string handle;  // Mention only

    friend bool operator==(const ActivityMessage&, const ActivityMessage&) = default;
};

struct Notification {
    Uuid id;
    Uuid note_id;
    std::vector<std::string> path;
    Uuid comment_id;
    std::string author_name;
    std::string excerpt;
    std::optional<ActivityMessage> message;  // left out when none
    bool read = false;
    std::optional<std::int64_t> created_at;  // left out when none
    NotificationKind kind = NotificationKind::CommentMention;  // left out when CommentMention

    friend bool operator==(const Notification&, const Notification&) = default;
};

// The activity sentence in the calling thread's language.
std::string activity_message_text(const ActivityMessage& message);

}  // namespace dovu

// The codec's view of `ActivityMessage`: an enumeration whose variants carry
// the title (or the short name) as one text, and `Mention` its two fields.
namespace dovu::activity_json_detail {
struct Text {
    std::string text;
};
struct Mention {
    std::string title;
    std::string handle;
};
using Variant = std::variant<Text, Text, Text, Text, Mention, Text, Text, Text>;

inline auto describe_json(json::Tag<Variant>) {
    using namespace json;
    return variant_enum<Variant>("ActivityMessage", newtype_variant("Added", &Text::text),
                                 newtype_variant("Deleted", &Text::text), newtype_variant("Edited", &Text::text),
                                 newtype_variant("Tags", &Text::text),
                                 struct_variant("Mention", field("title", &Mention::title),
                                                field("handle", &Mention::handle)),
                                 newtype_variant("JoinRequest", &Text::text),
                                 newtype_variant("PathChanged", &Text::text),
                                 newtype_variant("MovedOutside", &Text::text));
}
Variant to_variant(const ActivityMessage& message);
ActivityMessage from_variant(const Variant& variant);
}  // namespace dovu::activity_json_detail

DOVU_JSON_CODEC_DECLARE(dovu::ActivityMessage);

namespace dovu {

// ---- Codec declarations ----------------------------------------------------------

inline auto describe_json(json::Tag<Summary>) {
    using namespace json;
    return record<Summary>("Summary", field("id", &Summary::id), field("paths", &Summary::paths),
                           field("alias", &Summary::alias), field("icon", &Summary::icon),
                           field("favorite", &Summary::favorite),
                           field("tags", &Summary::tags, map_of<std::uint64_t>(as_usize)).or_default().omit_when_empty());
}
DOVU_JSON_CODEC_DECLARE(Summary);  // compiled in sharing_records.cpp
inline auto describe_json(json::Tag<Directory>) {
    using namespace json;
    return record<Directory>("Directory", field("alias", &Directory::alias), field("notes", &Directory::notes),
                             field("supports_search", &Directory::supports_search).or_default(),
                             field("supports_collaboration", &Directory::supports_collaboration).or_default(),
                             field("supports_activity", &Directory::supports_activity).or_default(),
                             field("supports_live_editing", &Directory::supports_live_editing).or_default());
}
DOVU_JSON_CODEC_DECLARE(Directory);  // compiled in sharing_records.cpp
inline auto describe_json(json::Tag<SharedNote>) {
    using namespace json;
    return record<SharedNote>("SharedNote", field("summary", &SharedNote::summary),
                              field("document", &SharedNote::document), field("revision", &SharedNote::revision));
}
DOVU_JSON_CODEC_DECLARE(SharedNote);  // compiled in sharing_records.cpp
inline auto describe_json(json::Tag<ShareSnapshot>) {
    using namespace json;
    return record<ShareSnapshot>("ShareSnapshot", field("directory", &ShareSnapshot::directory),
                                 field("note", &ShareSnapshot::note));
}
DOVU_JSON_CODEC_DECLARE(ShareSnapshot);  // compiled in sharing_records.cpp
inline auto describe_json(json::Tag<ImageUpload>) {
    using namespace json;
    return record<ImageUpload>("ImageUpload", field("id", &ImageUpload::id), field("data", &ImageUpload::data));
}
DOVU_JSON_CODEC_DECLARE(ImageUpload);  // compiled in sharing_records.cpp
inline auto describe_json(json::Tag<MemberStatus>) {
    return json::unit_enum<MemberStatus>("MemberStatus", {"Pending", "Approved", "Banned"});
}
inline auto describe_json(json::Tag<Permissions>) {
    using namespace json;
    return record<Permissions>("Permissions", field("read", &Permissions::read), field("create", &Permissions::create),
                               field("edit", &Permissions::edit), field("delete", &Permissions::delete_));
}
inline auto describe_json(json::Tag<Device>) {
    using namespace json;
    return record<Device>("Device", field("fingerprint", &Device::fingerprint), field("last_seen", &Device::last_seen));
}
inline auto describe_json(json::Tag<Member>) {
    using namespace json;
    return record<Member>("Member", field("id", &Member::id), field("display_name", &Member::display_name),
                          field("handle", &Member::handle), field("status", &Member::status),
                          field("permissions", &Member::permissions), field("devices", &Member::devices));
}
DOVU_JSON_CODEC_DECLARE(Member);  // compiled in sharing_records.cpp
inline auto describe_json(json::Tag<Comment>) {
    using namespace json;
    return record<Comment>("Comment", field("id", &Comment::id), field("note_id", &Comment::note_id),
                           field("block_index", &Comment::block_index),
                           field("line_index", &Comment::line_index).or_default().omit_when_none(),
                           field("parent_id", &Comment::parent_id), field("author_id", &Comment::author_id),
                           field("author_name", &Comment::author_name), field("body", &Comment::body),
                           field("resolved", &Comment::resolved));
}
DOVU_JSON_CODEC_DECLARE(Comment);  // compiled in sharing_records.cpp
inline auto describe_json(json::Tag<NotificationKind>) {
    return json::unit_enum<NotificationKind>(
        "NotificationKind", {"CommentMention", "NoteMention", "SharedChange", "TagChange", "MembershipRequest"});
}
inline auto describe_json(json::Tag<Notification>) {
    using namespace json;
    return record<Notification>(
        "Notification", field("id", &Notification::id), field("note_id", &Notification::note_id),
        field("path", &Notification::path), field("comment_id", &Notification::comment_id),
        field("author_name", &Notification::author_name), field("excerpt", &Notification::excerpt),
        field("message", &Notification::message).or_default().omit_when_none(), field("read", &Notification::read),
        field("created_at", &Notification::created_at).or_default().omit_when_none(),
        field("kind", &Notification::kind).default_value(NotificationKind::CommentMention).omit_when_default());
}
DOVU_JSON_CODEC_DECLARE(Notification);  // compiled in sharing_records.cpp

// ---- JSON forms ----------------------------------------------------------------
// Writers append nothing but the record's compact JSON; readers are over
// bytes (reply frames) and give the JSON reader's text on failure.

std::string write_summary(const Summary& value);
Result<Summary> read_summary(std::string_view bytes);
std::string write_directory(const Directory& value);
Result<Directory> read_directory(std::string_view bytes);
std::string write_shared_note(const SharedNote& value);
Result<SharedNote> read_shared_note(std::string_view bytes);
std::string write_share_snapshot(const ShareSnapshot& value);
Result<ShareSnapshot> read_share_snapshot(std::string_view bytes);
std::string write_image_upload(const ImageUpload& value);
Result<ImageUpload> read_image_upload(std::string_view bytes);

std::string write_member(const Member& value);
Result<Member> read_member(std::string_view bytes);

std::string write_comment(const Comment& value);
void write_comment(const Comment& value, std::string& out);  // appends
Result<Comment> read_comment(std::string_view bytes);
std::string write_notification(const Notification& value);
void write_notification(const Notification& value, std::string& out);  // appends
Result<Notification> read_notification(std::string_view bytes);
std::string write_activity_message(const ActivityMessage& value);
void write_activity_message(const ActivityMessage& value, std::string& out);  // appends
// Over bytes of a reply.
Result<ActivityMessage> read_activity_message(std::string_view bytes);
// Over the text of the column `message` of `activities` (white space around
// the value is accepted, nothing else after it).
Result<ActivityMessage> read_stored_activity_message(std::string_view text);

}  // namespace dovu
