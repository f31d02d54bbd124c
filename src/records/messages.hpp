#pragma once
// The two messages of the sharing protocol: the guest's `Request` and the
// host's `Reply`, one of each per connection.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "document/document.hpp"
#include "error/error.hpp"
#include "json/json.hpp"
#include "records/sharing_records.hpp"

namespace dovu {

// Variants of `Request`, in declaration order.
namespace request {
struct Membership {
    friend bool operator==(const Membership&, const Membership&) = default;
};
struct SetProfile {
    std::string display_name;
    std::string handle;
    friend bool operator==(const SetProfile&, const SetProfile&) = default;
};
struct List {
    friend bool operator==(const List&, const List&) = default;
};
struct Synchronize {
    std::optional<std::pair<Uuid, std::string>> current;  // open note id and its revision
    friend bool operator==(const Synchronize&, const Synchronize&) = default;
};
struct Search {
    std::string text;
    friend bool operator==(const Search&, const Search&) = default;
};
struct Open {
    std::vector<std::string> path;  // segments below the shared folder
    friend bool operator==(const Open&, const Open&) = default;
};
struct OpenExisting {
    Uuid id;
    friend bool operator==(const OpenExisting&, const OpenExisting&) = default;
};
struct Save {
    bool distinguish_stale = false;  // left out when false
    Uuid id;
    std::string revision;
    Document document;
    std::vector<ImageUpload> images;
    friend bool operator==(const Save&, const Save&) = default;
};
struct Image {
    Uuid id;
    Attachment image;
    friend bool operator==(const Image&, const Image&) = default;
};
struct Delete {
    Uuid id;
    friend bool operator==(const Delete&, const Delete&) = default;
};
struct Comments {
    Uuid id;
    friend bool operator==(const Comments&, const Comments&) = default;
};
struct AddComment {
    Uuid note_id;
    std::optional<std::uint64_t> block_index;     // null when none
    std::optional<std::uint64_t> line_index;      // left out when none
    std::optional<std::string> expected_revision;  // left out when none
    std::optional<Uuid> parent_id;                // null when none
    std::string body;
    friend bool operator==(const AddComment&, const AddComment&) = default;
};
struct ResolveComment {
    Uuid note_id;
    Uuid comment_id;
    bool resolved = false;
    friend bool operator==(const ResolveComment&, const ResolveComment&) = default;
};
struct Notifications {
    friend bool operator==(const Notifications&, const Notifications&) = default;
};
struct ActivityInbox {
    friend bool operator==(const ActivityInbox&, const ActivityInbox&) = default;
};
struct MarkNotificationRead {
    Uuid id;
    friend bool operator==(const MarkNotificationRead&, const MarkNotificationRead&) = default;
};
}  // namespace request

using Request = std::variant<request::Membership, request::SetProfile, request::List, request::Synchronize,
                             request::Search, request::Open, request::OpenExisting, request::Save, request::Image,
                             request::Delete, request::Comments, request::AddComment, request::ResolveComment,
                             request::Notifications, request::ActivityInbox, request::MarkNotificationRead>;

// Variants of `Reply`, in declaration order.
namespace reply {
struct Membership {
    Member member;
    friend bool operator==(const Membership&, const Membership&) = default;
};
struct Directory {
    dovu::Directory directory;
    friend bool operator==(const Directory&, const Directory&) = default;
};
struct Snapshot {
    ShareSnapshot snapshot;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
struct Note {
    SharedNote note;
    friend bool operator==(const Note&, const Note&) = default;
};
struct Saved {
    std::string revision;
    friend bool operator==(const Saved&, const Saved&) = default;
};
struct Stale {
    friend bool operator==(const Stale&, const Stale&) = default;
};
struct Image {
    std::string data;  // the image file in standard base64 with padding
    friend bool operator==(const Image&, const Image&) = default;
};
struct Comments {
    std::vector<Comment> comments;
    friend bool operator==(const Comments&, const Comments&) = default;
};
struct Comment {
    dovu::Comment comment;
    friend bool operator==(const Comment&, const Comment&) = default;
};
struct Notifications {
    std::vector<Notification> notifications;
    friend bool operator==(const Notifications&, const Notifications&) = default;
};
struct ActivityInbox {
    std::vector<Notification> entries;
    std::vector<std::string> handles;
    friend bool operator==(const ActivityInbox&, const ActivityInbox&) = default;
};
struct Done {
    friend bool operator==(const Done&, const Done&) = default;
};
struct Error {
    std::string text;  // already translated into the guest's language
    friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace reply

using Reply = std::variant<reply::Membership, reply::Directory, reply::Snapshot, reply::Note, reply::Saved,
                           reply::Stale, reply::Image, reply::Comments, reply::Comment, reply::Notifications,
                           reply::ActivityInbox, reply::Done, reply::Error>;

// ---- Codec declarations ----------------------------------------------------------

namespace request {
inline auto describe_json(json::Tag<SetProfile>) {
    using namespace json;
    return record<SetProfile>("SetProfile", field("display_name", &SetProfile::display_name),
                              field("handle", &SetProfile::handle));
}
inline auto describe_json(json::Tag<Synchronize>) {
    using namespace json;
    return record<Synchronize>("Synchronize", field("current", &Synchronize::current));
}
inline auto describe_json(json::Tag<Save>) {
    using namespace json;
    return record<Save>("Save", field("distinguish_stale", &Save::distinguish_stale).or_default().omit_when_default(),
                        field("id", &Save::id), field("revision", &Save::revision),
                        field("document", &Save::document), field("images", &Save::images));
}
inline auto describe_json(json::Tag<Image>) {
    using namespace json;
    return record<Image>("Image", field("id", &Image::id), field("image", &Image::image));
}
inline auto describe_json(json::Tag<AddComment>) {
    using namespace json;
    return record<AddComment>("AddComment", field("note_id", &AddComment::note_id),
                              field("block_index", &AddComment::block_index),
                              field("line_index", &AddComment::line_index).or_default().omit_when_none(),
                              field("expected_revision", &AddComment::expected_revision).or_default().omit_when_none(),
                              field("parent_id", &AddComment::parent_id), field("body", &AddComment::body));
}
inline auto describe_json(json::Tag<ResolveComment>) {
    using namespace json;
    return record<ResolveComment>("ResolveComment", field("note_id", &ResolveComment::note_id),
                                  field("comment_id", &ResolveComment::comment_id),
                                  field("resolved", &ResolveComment::resolved));
}
}  // namespace request

namespace reply {
inline auto describe_json(json::Tag<ActivityInbox>) {
    using namespace json;
    return record<ActivityInbox>("ActivityInbox", field("entries", &ActivityInbox::entries),
                                 field("handles", &ActivityInbox::handles));
}
}  // namespace reply

}  // namespace dovu

namespace dovu::request {
// The readers of a search text and of a path. One beyond the host's bounds
// (kMaxSearchCharacters, kMaxPathSegments, kMaxSegmentBytes) is kept only
// as far as its refusal needs, as a short text that the host refuses just as
// it would the whole: a guest's megabytes are not copied only to be refused.
// A search text is kept trimmed of white space (the host trims it anyway),
// and beyond the bound as its first kMaxSearchCharacters characters and its
// last one; a path keeps its first kMaxPathSegments + 1 segments, and a
// segment its characters up to the first that ends past kMaxSegmentBytes.
bool read_search_text(json::Reader& r, std::string& text);
bool read_path(json::Reader& r, std::vector<std::string>& path);
}  // namespace dovu::request

// The messages are std::variants, whose namespaces argument-dependent lookup
// does not search for dovu's declarations: they are declared here instead.
template <>
struct dovu::json::Describe<dovu::Request> {
    static auto describe() {
        using namespace dovu::request;
        return variant_enum<Request>(
        "Request", unit_variant("Membership"), struct_variant("SetProfile"), unit_variant("List"),
        struct_variant("Synchronize"), newtype_variant("Search", &Search::text, custom<std::string>(
            [](Writer& w, const std::string& text) { w.string(text); }, read_search_text)),
        newtype_variant("Open", &Open::path, custom<std::vector<std::string>>(
            [](Writer& w, const std::vector<std::string>& path) { w.value(path); }, read_path)),
        newtype_variant("OpenExisting", &OpenExisting::id), struct_variant("Save"), struct_variant("Image"),
        newtype_variant("Delete", &Delete::id), newtype_variant("Comments", &request::Comments::id),
        struct_variant("AddComment"), struct_variant("ResolveComment"), unit_variant("Notifications"),
        unit_variant("ActivityInbox"), newtype_variant("MarkNotificationRead", &MarkNotificationRead::id));
    }
};

template <>
struct dovu::json::Describe<dovu::Reply> {
    static auto describe() {
        return variant_enum<Reply>(
        "Reply", newtype_variant("Membership", &reply::Membership::member),
        newtype_variant("Directory", &reply::Directory::directory),
        newtype_variant("Snapshot", &reply::Snapshot::snapshot), newtype_variant("Note", &reply::Note::note),
        newtype_variant("Saved", &reply::Saved::revision), unit_variant("Stale"),
        newtype_variant("Image", &reply::Image::data), newtype_variant("Comments", &reply::Comments::comments),
        newtype_variant("Comment", &reply::Comment::comment),
        newtype_variant("Notifications", &reply::Notifications::notifications), struct_variant("ActivityInbox"),
        unit_variant("Done"), newtype_variant("Error", &reply::Error::text));
    }
};

namespace dovu {

// Compact JSON appended to `out`; cannot fail.
void write_request(const Request& value, std::string& out);
void write_reply(const Reply& value, std::string& out);
std::string write_request(const Request& value);
std::string write_reply(const Reply& value);

// One frame's bytes to a message, or the JSON reader's text.
Result<Request> read_request(std::string_view bytes);
Result<Reply> read_reply(std::string_view bytes);

}  // namespace dovu
