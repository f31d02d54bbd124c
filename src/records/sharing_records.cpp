#include "records/sharing_records.hpp"

#include "i18n/i18n.hpp"
#include "json/descriptors.hpp"
#include "records/base64.hpp"

namespace dovu {

namespace activity_json_detail {

Variant to_variant(const ActivityMessage& message) {
    using Kind = ActivityMessage::Kind;
    switch (message.kind) {
        case Kind::Added: return Variant(std::in_place_index<0>, Text{message.text});
        case Kind::Deleted: return Variant(std::in_place_index<1>, Text{message.text});
        case Kind::Edited: return Variant(std::in_place_index<2>, Text{message.text});
        case Kind::Tags: return Variant(std::in_place_index<3>, Text{message.text});
        case Kind::Mention: return Variant(std::in_place_index<4>, Mention{message.text, message.handle});
        case Kind::JoinRequest: return Variant(std::in_place_index<5>, Text{message.text});
        case Kind::PathChanged: return Variant(std::in_place_index<6>, Text{message.text});
        case Kind::MovedOutside: return Variant(std::in_place_index<7>, Text{message.text});
    }
    return Variant(std::in_place_index<0>, Text{message.text});
}

ActivityMessage from_variant(const Variant& variant) {
    ActivityMessage message;
    message.kind = static_cast<ActivityMessage::Kind>(variant.index());
    if (const auto* mention = std::get_if<4>(&variant)) {
        message.text = mention->title;
        message.handle = mention->handle;
    } else {
        std::visit(
            [&](const auto& payload) {
                if constexpr (requires { payload.text; }) message.text = payload.text;
            },
            variant);
    }
    return message;
}

}  // namespace activity_json_detail

Result<std::string> decode_shared_image(std::string_view data) {
    // Larger texts cannot hold an image within the limit; refuse them before
    // decoding anything.
    if (data.size() > (kMaxSharedImageBytes + 2) / 3 * 4) {
        return fail(std::string(translate("sharing.shared_images_can_be_up_to_32_mb")));
    }
    auto bytes = decode_base64(data);
    if (!bytes) return fail(std::string(translate("sharing.the_image_data_is_invalid")));
    if (bytes->empty() || bytes->size() > kMaxSharedImageBytes) {
        return fail(std::string(translate("sharing.shared_images_can_be_up_to_32_mb")));
    }
    return bytes;
}

std::string write_summary(const Summary& value) { return json::to_json_string(value); }
Result<Summary> read_summary(std::string_view bytes) { return json::from_json_bytes<Summary>(bytes); }
std::string write_directory(const Directory& value) { return json::to_json_string(value); }
Result<Directory> read_directory(std::string_view bytes) { return json::from_json_bytes<Directory>(bytes); }
std::string write_shared_note(const SharedNote& value) { return json::to_json_string(value); }
Result<SharedNote> read_shared_note(std::string_view bytes) { return json::from_json_bytes<SharedNote>(bytes); }
std::string write_share_snapshot(const ShareSnapshot& value) { return json::to_json_string(value); }
Result<ShareSnapshot> read_share_snapshot(std::string_view bytes) {
    return json::from_json_bytes<ShareSnapshot>(bytes);
}
std::string write_image_upload(const ImageUpload& value) { return json::to_json_string(value); }
Result<ImageUpload> read_image_upload(std::string_view bytes) { return json::from_json_bytes<ImageUpload>(bytes); }

std::string write_member(const Member& value) { return json::to_json_string(value); }
Result<Member> read_member(std::string_view bytes) { return json::from_json_bytes<Member>(bytes); }

std::string write_comment(const Comment& value) { return json::to_json_string(value); }
void write_comment(const Comment& value, std::string& out) { json::Writer(out).value(value); }
Result<Comment> read_comment(std::string_view bytes) { return json::from_json_bytes<Comment>(bytes); }
std::string write_notification(const Notification& value) { return json::to_json_string(value); }
void write_notification(const Notification& value, std::string& out) { json::Writer(out).value(value); }
Result<Notification> read_notification(std::string_view bytes) { return json::from_json_bytes<Notification>(bytes); }
std::string write_activity_message(const ActivityMessage& value) { return json::to_json_string(value); }
void write_activity_message(const ActivityMessage& value, std::string& out) { json::Writer(out).value(value); }
Result<ActivityMessage> read_activity_message(std::string_view bytes) {
    return json::from_json_bytes<ActivityMessage>(bytes);
}
Result<ActivityMessage> read_stored_activity_message(std::string_view text) {
    return json::from_json_text<ActivityMessage>(text);
}

}  // namespace dovu

void dovu::json::Codec<dovu::ActivityMessage>::write(Writer& w, const ActivityMessage& v) const {
    Codec<activity_json_detail::Variant>{}.write(w, activity_json_detail::to_variant(v));
}
bool dovu::json::Codec<dovu::ActivityMessage>::read(Reader& r, ActivityMessage& v) const {
    activity_json_detail::Variant variant;
    if (!Codec<activity_json_detail::Variant>{}.read(r, variant)) return false;
    v = activity_json_detail::from_variant(variant);
    return true;
}

DOVU_JSON_CODEC_DEFINE(dovu::Summary)
DOVU_JSON_CODEC_DEFINE(dovu::Directory)
DOVU_JSON_CODEC_DEFINE(dovu::SharedNote)
DOVU_JSON_CODEC_DEFINE(dovu::ShareSnapshot)
DOVU_JSON_CODEC_DEFINE(dovu::ImageUpload)
DOVU_JSON_CODEC_DEFINE(dovu::Member)
DOVU_JSON_CODEC_DEFINE(dovu::Comment)
DOVU_JSON_CODEC_DEFINE(dovu::Notification)
