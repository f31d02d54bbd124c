/*
 * Pins the JSON text of the sharing records byte for byte and checks what their readers accept and
 * refuse. The byte-form tests build a value and its expected text side by side, compare the
 * writer's output with that text, then read it back and compare values. Refusals go through one
 * table runner: reader() turns a typed reader into a plain status function, and after() or
 * at_end() computes the column that the message must name. Tests of translated sentences hold a
 * LanguageOverrideScope, because those texts depend on the thread's language.
 */
#include "records/sharing_records.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "i18n/i18n.hpp"
#include "records/base64.hpp"

namespace dovu {
namespace sharing_records_test {
namespace {

// Only the first and last bytes are set, so id(1) prints as the text in id1, and the three
// constants below must stay in step with it. The expected JSON is put together mostly from those
// constants, not from the Uuid's own formatting, so a formatting change shows up as a mismatch.
Uuid id(std::uint8_t last) {
    Uuid::Bytes bytes{};
    bytes[0] = 0xab;
    bytes[15] = last;
    return Uuid(bytes);
}
const std::string id1 = "ab000000-0000-0000-0000-000000000001";
const std::string id2 = "ab000000-0000-0000-0000-000000000002";
const std::string id3 = "ab000000-0000-0000-0000-000000000003";
const std::string nil = "00000000-0000-0000-0000-000000000000";

// A reader failure: the reader, the input, the exact text with its position.
struct Refusal {
    std::string name;
    std::function<Status(std::string_view)> read;
    std::string input;
    std::string message;
};

// Drops the value a reader returns and keeps only its error, so that readers of different record
// types fit the one read field of Refusal. The function pointer is captured by copy, so the
// wrapper can outlive this call.
template <class T>
std::function<Status(std::string_view)> reader(Result<T> (*read)(std::string_view)) {
    return [read](std::string_view input) -> Status {
        auto value = read(input);
        if (!value) return std::unexpected(value.error());
        return {};
    };
}

// " at line 1 column N": N is the byte position, within the line, of the
// last byte the reader took (the end of `token`'s first occurrence).
std::string after(const std::string& input, std::string_view token) {
    const std::size_t at = input.find(token);
    EXPECT_NE(at, std::string::npos) << token;
    return " at line 1 column " + std::to_string(at + token.size());
}
std::string at_end(const std::string& input) { return " at line 1 column " + std::to_string(input.size()); }

void expect_refusals(const std::vector<Refusal>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto status = c.read(c.input);
        // ASSERT leaves this function at the first input that is accepted, since there would be no
        // error to look at; the cases after it are then not run.
        ASSERT_FALSE(status.has_value()) << c.input;
        EXPECT_EQ(status.error().message(), c.message);
    }
}

// ---- shared-folder records -------------------------------------------------------

TEST(SharedFolderRecords, ByteFormsAndReadBack) {
    // An empty path and an empty tag map are treated differently: the path stays in the text as
    // [], while the tags member is left out altogether. The missing alias and icon are still
    // written, as null.
    const Summary plain{id(1), {{}, {"a", "b.md"}}, std::nullopt, std::nullopt, false, {}};
    const std::string plain_json =
        R"({"id":")" + id1 + R"(","paths":[[],["a","b.md"]],"alias":null,"icon":null,"favorite":false})";
    EXPECT_EQ(write_summary(plain), plain_json);
    // The tags are given as b, a and expected as a, b, so the text does not depend on the order in
    // which they were listed. The icon's four UTF-8 bytes appear in the JSON as they are, not as
    // an escape.
    const Summary full{id(2), {{"n.md"}}, "Alias", "\xf0\x9f\x93\x9d", true, {{"b", 1}, {"a", 2}}};
    const std::string full_json = R"({"id":")" + id2 +
                                  R"(","paths":[["n.md"]],"alias":"Alias","icon":"📝","favorite":true,"tags":{"a":2,"b":1}})";
    EXPECT_EQ(write_summary(full), full_json);
    for (const auto& [value, json] : {std::pair(plain, plain_json), std::pair(full, full_json)}) {
        auto back = read_summary(json);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(*back, value);
    }

    const Directory directory{"Share", {plain}, true, true, true, true};
    const std::string directory_json = R"({"alias":"Share","notes":[)" + plain_json +
                                       R"(],"supports_search":true,"supports_collaboration":true,"supports_activity":true,"supports_live_editing":true})";
    EXPECT_EQ(write_directory(directory), directory_json);
    EXPECT_EQ(*read_directory(directory_json), directory);

    TextBlock text;
    text.text = "body";
    const SharedNote note{full, Document{{Block(text)}}, document_revision(Document{{Block(text)}})};
    const std::string note_json = R"({"summary":)" + full_json + R"(,"document":)" +
                                  document_to_json(note.document) + R"(,"revision":")" + note.revision + R"("})";
    EXPECT_EQ(write_shared_note(note), note_json);
    EXPECT_EQ(*read_shared_note(note_json), note);
    EXPECT_EQ(note.revision.size(), 64u);

    // A snapshot without a note writes the note member as null rather than leaving it out, unlike
    // empty tags in a summary.
    const ShareSnapshot without{directory, std::nullopt};
    EXPECT_EQ(write_share_snapshot(without), R"({"directory":)" + directory_json + R"(,"note":null})");
    const ShareSnapshot with{directory, note};
    EXPECT_EQ(write_share_snapshot(with), R"({"directory":)" + directory_json + R"(,"note":)" + note_json + "}");
    EXPECT_EQ(*read_share_snapshot(write_share_snapshot(with)), with);
    EXPECT_EQ(*read_share_snapshot(write_share_snapshot(without)), without);

    const ImageUpload upload{id(3), "iVBORw0KGgo="};
    EXPECT_EQ(write_image_upload(upload), R"({"id":")" + id3 + R"(","data":"iVBORw0KGgo="})");
    EXPECT_EQ(*read_image_upload(write_image_upload(upload)), upload);
}

// Shows how little the readers need. In the object form, members with a default may be absent by
// name; in the array form only trailing elements may be absent, since position is what identifies
// them.
TEST(SharedFolderRecords, ReaderDefaultsAndForms) {
    auto summary = read_summary(R"({"id":")" + id1 + R"(","paths":[],"favorite":true})");
    ASSERT_TRUE(summary.has_value()) << summary.error().message();
    EXPECT_EQ(summary->alias, std::nullopt);
    EXPECT_EQ(summary->icon, std::nullopt);
    EXPECT_TRUE(summary->tags.empty());
    // Five elements are the fewest a summary array can have: id, paths, alias, icon, favorite. The
    // sixth, tags, falls back to empty, while four elements are refused in the failure test
    // because favorite has no default.
    auto five = read_summary(R"([")" + id1 + R"(",[],null,"i",false])");
    ASSERT_TRUE(five.has_value()) << five.error().message();
    EXPECT_EQ(five->icon, "i");
    EXPECT_TRUE(five->tags.empty());

    auto listing = read_directory(R"({"alias":"S","notes":[]})");
    ASSERT_TRUE(listing.has_value());
    EXPECT_EQ(*listing, (Directory{"S", {}, false, false, false, false}));
    EXPECT_EQ(*read_directory(R"(["S",[],true])"), (Directory{"S", {}, true, false, false, false}));

    auto snapshot = read_share_snapshot(R"({"directory":{"alias":"S","notes":[]}})");
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->note, std::nullopt);
    EXPECT_TRUE(read_share_snapshot(R"([{"alias":"S","notes":[]},null])").has_value());

    // The revision is not checked against the document.
    auto note = read_shared_note(R"({"summary":{"id":")" + id1 +
                                 R"(","paths":[],"favorite":false},"document":{"blocks":[]},"revision":"not-a-digest"})");
    ASSERT_TRUE(note.has_value()) << note.error().message();
    EXPECT_EQ(note->revision, "not-a-digest");

    // Image data is not checked by the reader.
    auto upload = read_image_upload(R"({"id":")" + id1 + R"(","data":"%%%"})");
    ASSERT_TRUE(upload.has_value());
    EXPECT_EQ(upload->data, "%%%");
}

TEST(SharedFolderRecords, ReaderFailures) {
    const std::string summary_head = R"({"id":")" + id1 + R"(","paths":[],"favorite":false,"tags":{"a":)";
    const std::string no_favorite = R"({"id":")" + id1 + R"(","paths":[]})";
    const std::string four = R"([")" + id1 + R"(",[],null,null])";
    const std::string negative = summary_head + "-1}}";
    const std::string fraction = summary_head + "1.5}}";
    const std::string note_two = R"([{"id":")" + id1 + R"(","paths":[],"favorite":false},{"blocks":[]}])";
    const std::string upload_no_data = R"({"id":")" + id1 + R"("})";
    const std::string upload_one = R"([")" + id1 + R"("])";
    // The column depends on when the reader can know about the error. A bad number is refused at
    // its own last byte, so those cases use after(); a missing field or a short array is known
    // only at the closing byte, so those use at_end(). For the lone listing, the object takes 24
    // bytes and the brackets around it two, which gives column 26.
    expect_refusals({
        {"summary without favorite", reader(read_summary), no_favorite, "missing field `favorite`" + at_end(no_favorite)},
        {"summary array of 4", reader(read_summary), four,
         "invalid length 4, expected struct Summary with 6 elements" + at_end(four)},
        {"negative tag count", reader(read_summary), negative,
         "invalid value: integer `-1`, expected usize" + after(negative, "-1")},
        {"fractional tag count", reader(read_summary), fraction,
         "invalid type: floating point `1.5`, expected usize" + after(fraction, "1.5")},
        {"summary as a string", reader(read_summary), R"("x")",
         R"(invalid type: string "x", expected struct Summary at line 1 column 3)"},
        {"directory array of 1", reader(read_directory), R"(["S"])",
         "invalid length 1, expected struct Directory with 6 elements at line 1 column 5"},
        {"snapshot listing alone", reader(read_share_snapshot), R"([{"alias":"S","notes":[]}])",
         "invalid length 1, expected struct ShareSnapshot with 2 elements at line 1 column 26"},
        {"shared note array of 2", reader(read_shared_note), note_two,
         "invalid length 2, expected struct SharedNote with 3 elements" + at_end(note_two)},
        {"upload without data", reader(read_image_upload), upload_no_data, "missing field `data`" + at_end(upload_no_data)},
        {"upload array of 1", reader(read_image_upload), upload_one,
         "invalid length 1, expected struct ImageUpload with 2 elements" + at_end(upload_one)},
    });
}

TEST(SharedFolderRecords, HostDecodesImageDataStrictly) {
    LanguageOverrideScope english{Language::English};
    // Four bytes are no complete image, yet they decode: what is tested here is the base64 form
    // and the size, not the picture format.
    EXPECT_EQ(*decode_shared_image(encode_base64(std::string("\x89PNG", 4))), std::string("\x89PNG", 4));
    struct Case {
        std::string data;
        std::string message;
    };
    // Empty data gets the size message, not the invalid one. In the stray-bits row the last group,
    // Ggp=, carries 18 bits for two bytes, so the lowest two bits of p are left over: p is 41,
    // binary 101001, and leaves 01, whereas o is 40, binary 101000, and leaves 00 as strict
    // decoding wants. The last row decodes to one byte more than the limit.
    const std::vector<Case> cases = {
        {"", "Shared images can be up to 32 MB each."},
        {"iVBORw0KGgo", "The image data is invalid."},  // padding missing
        {"iVBORw0KGgp=", "The image data is invalid."},  // stray bits
        {"iVBO-w0KGgo=", "The image data is invalid."},  // URL-safe alphabet
        {encode_base64(std::string(kMaxSharedImageBytes + 1, 'x')), "Shared images can be up to 32 MB each."},
    };
    for (const auto& c : cases) {
        // The oversized case would otherwise put its whole data into the trace.
        SCOPED_TRACE(c.data.substr(0, 16));
        auto decoded = decode_shared_image(c.data);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().message(), c.message);
    }
    auto largest = decode_shared_image(encode_base64(std::string(kMaxSharedImageBytes, 'x')));
    ASSERT_TRUE(largest.has_value());
    EXPECT_EQ(largest->size(), kMaxSharedImageBytes);
}

// ---- member records --------------------------------------------------------------

TEST(MemberRecords, ByteFormsAndReadBack) {
    const Member host{Uuid(), "Host", "host", MemberStatus::Approved, {true, true, true, true}, {}};
    const std::string host_json =
        R"({"id":")" + nil +
        R"(","display_name":"Host","handle":"host","status":"Approved","permissions":{"read":true,"create":true,"edit":true,"delete":true},"devices":[]})";
    EXPECT_EQ(write_member(host), host_json);
    // The devices are given as f before e and expected in that order, so the writer must not sort
    // them. A last_seen of 0 is written like any other number, and empty permissions become four
    // explicit false values.
    const Member guest{id(1), "Device 1a2b3c4d", id(1).simple(), MemberStatus::Pending, {},
                       {Device{std::string(64, 'f'), 1700000000}, Device{std::string(64, 'e'), 0}}};
    const std::string guest_json = R"({"id":")" + id1 + R"(","display_name":"Device 1a2b3c4d","handle":")" +
                                   id(1).simple() +
                                   R"(","status":"Pending","permissions":{"read":false,"create":false,"edit":false,"delete":false},"devices":[{"fingerprint":")" +
                                   std::string(64, 'f') + R"(","last_seen":1700000000},{"fingerprint":")" +
                                   std::string(64, 'e') + R"(","last_seen":0}]})";
    EXPECT_EQ(write_member(guest), guest_json);
    for (const auto& [value, json] : {std::pair(host, host_json), std::pair(guest, guest_json)}) {
        auto back = read_member(json);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(*back, value);
    }
    // The status in its one-member object form.
    std::string banned = host_json;
    // The search text includes its quotes, so it is 10 bytes: 8 letters and 2 quotes. A changed
    // status word needs a changed length here, or the result is broken JSON.
    banned.replace(banned.find(R"("Approved")"), 10, R"({"Banned":null})");
    EXPECT_EQ(read_member(banned)->status, MemberStatus::Banned);

    // Each permission is one bit. 5 is 1 + 4 and gives read and edit; 10 is 2 + 8, the other two
    // bits, so the two values together touch all four, and 15 is the sum of them all.
    EXPECT_EQ(permission_bits(host.permissions), 15u);
    EXPECT_EQ(permissions_from_bits(5), (Permissions{true, false, true, false}));
    EXPECT_EQ(permissions_from_bits(0), Permissions{});
    EXPECT_EQ(permission_bits(permissions_from_bits(10)), 10u);
}

TEST(MemberRecords, ReaderFailures) {
    const std::string head = R"({"id":")" + nil + R"(","display_name":"H","handle":"h",)";
    const std::string perms = R"("permissions":{"read":true,"create":true,"edit":true,"delete":true})";
    const std::string no_devices = head + R"("status":"Approved",)" + perms + "}";
    // The text breaks off after the status, with the object still open. That does not matter,
    // because the unknown word is refused as soon as it has been read, before the reader could
    // meet the end of the input.
    const std::string word = head + R"("status":"banned")";
    // This case and the next also lack devices, but the bad permissions come first in the text and
    // end the read, so their message is the one expected, at the inner closing byte.
    const std::string no_delete = head + R"("status":"Approved","permissions":{"read":true,"create":true,"edit":true}})";
    const std::string three = head + R"("status":"Approved","permissions":[true,true,true]})";
    const std::string negative = head + R"("status":"Approved",)" + perms + R"(,"devices":[{"fingerprint":"f","last_seen":-1}]})";
    const std::string five = R"([")" + nil + R"(","H","h","Approved",[true,true,true,true]])";
    const std::string device_one = head + R"("status":"Approved",)" + perms + R"(,"devices":[["f"]]})";
    expect_refusals({
        {"without devices", reader(read_member), no_devices, "missing field `devices`" + at_end(no_devices)},
        {"database word for the status", reader(read_member), word,
         "unknown variant `banned`, expected one of `Pending`, `Approved`, `Banned`" + after(word, R"("banned")")},
        {"permissions without delete", reader(read_member), no_delete,
         "missing field `delete`" + after(no_delete, R"("edit":true})")},
        {"permissions as three booleans", reader(read_member), three,
         "invalid length 3, expected struct Permissions with 4 elements" + after(three, "[true,true,true]")},
        {"negative last seen", reader(read_member), negative,
         "invalid value: integer `-1`, expected u64" + after(negative, "-1")},
        {"member array of 5", reader(read_member), five,
         "invalid length 5, expected struct Member with 6 elements" + at_end(five)},
        {"device array of 1", reader(read_member), device_one,
         "invalid length 1, expected struct Device with 2 elements" + after(device_one, R"(["f"])")},
    });
}

// ---- comments, notifications, activity ---------------------------------------------

TEST(CollaborationRecords, CommentByteForms) {
    // Values that are not there are written in two ways: block_index and parent_id as null,
    // line_index not at all.
    const Comment note_level{id(1), id(2), std::nullopt, std::nullopt, std::nullopt, Uuid(), "Me", "b", false};
    const std::string note_level_json = R"({"id":")" + id1 + R"(","note_id":")" + id2 +
                                        R"(","block_index":null,"parent_id":null,"author_id":")" + nil +
                                        R"(","author_name":"Me","body":"b","resolved":false})";
    const Comment block_level{id(1), id(2), 4, std::nullopt, std::nullopt, id(3), "Kim", "x", true};
    const std::string block_level_json = R"({"id":")" + id1 + R"(","note_id":")" + id2 +
                                         R"(","block_index":4,"parent_id":null,"author_id":")" + id3 +
                                         R"(","author_name":"Kim","body":"x","resolved":true})";
    // A line index of 0 is a value, not an absence, so it has to be written. The line break in the
    // body becomes a backslash and an n in the JSON, which the raw string literal below spells as
    // those two characters.
    const Comment reply{id(1), id(2), 4, 0, id(3), id(3), "Kim", "line\nnext", false};
    const std::string reply_json = R"({"id":")" + id1 + R"(","note_id":")" + id2 +
                                   R"(","block_index":4,"line_index":0,"parent_id":")" + id3 + R"(","author_id":")" +
                                   id3 + R"(","author_name":"Kim","body":"line\nnext","resolved":false})";
    for (const auto& [value, json] : {std::pair(note_level, note_level_json), std::pair(block_level, block_level_json),
                                      std::pair(reply, reply_json)}) {
        EXPECT_EQ(write_comment(value), json);
        auto back = read_comment(json);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(*back, value);
    }
    // Absent optional members read as none in the object form.
    auto bare = read_comment(R"({"id":")" + id1 + R"(","note_id":")" + id2 + R"(","author_id":")" + nil +
                             R"(","author_name":"Me","body":"b","resolved":false})");
    ASSERT_TRUE(bare.has_value()) << bare.error().message();
    EXPECT_EQ(*bare, note_level);
}

TEST(CollaborationRecords, NotificationByteForms) {
    // message and created_at are left out when they have no value, and kind when it is
    // CommentMention. That is also what the reader takes for an absent kind, so the short text
    // reads back to an equal value.
    const Notification mention{id(1), id(2), {"a", "b.md"}, id(3), "Kim", "hello @me", std::nullopt, false,
                               std::nullopt, NotificationKind::CommentMention};
    const std::string mention_json = R"({"id":")" + id1 + R"(","note_id":")" + id2 + R"(","path":["a","b.md"],"comment_id":")" +
                                     id3 + R"(","author_name":"Kim","excerpt":"hello @me","read":false})";
    // Fills what the mention leaves out, so all ten members appear. The nil comment id is still
    // written, and the negative created_at shows that the time is a signed number.
    const Notification activity{id(1), id(2), {}, Uuid(), "Kim", "Edited “T”",
                                ActivityMessage{ActivityMessage::Kind::Edited, "T", ""}, true, -5,
                                NotificationKind::SharedChange};
    const std::string activity_json = R"({"id":")" + id1 + R"(","note_id":")" + id2 + R"(","path":[],"comment_id":")" + nil +
                                      R"(","author_name":"Kim","excerpt":"Edited “T”","message":{"Edited":"T"},"read":true,"created_at":-5,"kind":"SharedChange"})";
    for (const auto& [value, json] : {std::pair(mention, mention_json), std::pair(activity, activity_json)}) {
        EXPECT_EQ(write_notification(value), json);
        auto back = read_notification(json);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(*back, value);
    }

    const std::string head = R"({"id":")" + id1 + R"(","note_id":")" + id2 + R"(","path":[],"comment_id":")" + nil +
                             R"(","author_name":"","excerpt":"","read":false)";
    auto tag_change = read_notification(head + R"(,"kind":{"TagChange":null}})");
    ASSERT_TRUE(tag_change.has_value()) << tag_change.error().message();
    EXPECT_EQ(tag_change->kind, NotificationKind::TagChange);
    auto nulls = read_notification(head + R"(,"message":null,"created_at":null})");
    ASSERT_TRUE(nulls.has_value());
    EXPECT_EQ(nulls->message, std::nullopt);
    EXPECT_EQ(nulls->created_at, std::nullopt);
    EXPECT_EQ(nulls->kind, NotificationKind::CommentMention);

    // Eight elements reach read, the last required one; created_at and kind behind it take their
    // defaults. The message sits before read, so the array form has to hold its place with null.
    const std::string array8 = R"([")" + id1 + R"(",")" + id2 + R"(",[],")" + nil + R"(","","",null,false])";
    auto eight = read_notification(array8);
    ASSERT_TRUE(eight.has_value()) << eight.error().message();
    EXPECT_EQ(eight->kind, NotificationKind::CommentMention);
    EXPECT_EQ(eight->created_at, std::nullopt);

    // Identifiers made of 16 random bytes need no UUID version.
    const Uuid random(Uuid::Bytes{0xff, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f});
    Notification with_random = mention;
    with_random.id = random;
    const std::string written = write_notification(with_random);
    EXPECT_NE(written.find(R"("id":"ff010203-0405-0607-0809-0a0b0c0d0e0f")"), std::string::npos) << written;
    EXPECT_EQ(read_notification(written)->id, random);
}

TEST(CollaborationRecords, ActivityMessageForms) {
    using Kind = ActivityMessage::Kind;
    struct Case {
        ActivityMessage value;
        std::string json;
    };
    // Mention needs both strings and so is written as an object with title and handle. In the
    // other kinds the first string is the whole content, be it a title, a device code or a path,
    // and the second stays empty.
    const std::vector<Case> cases = {
        {{Kind::Added, "T", ""}, R"({"Added":"T"})"},
        {{Kind::Deleted, "T", ""}, R"({"Deleted":"T"})"},
        {{Kind::Edited, "T", ""}, R"({"Edited":"T"})"},
        {{Kind::Tags, "T", ""}, R"({"Tags":"T"})"},
        {{Kind::Mention, "Plan \"A\"", "kim"}, R"({"Mention":{"title":"Plan \"A\"","handle":"kim"}})"},
        {{Kind::JoinRequest, "1a2b3c4d", ""}, R"({"JoinRequest":"1a2b3c4d"})"},
        {{Kind::PathChanged, "a/b.md", ""}, R"({"PathChanged":"a/b.md"})"},
        {{Kind::MovedOutside, ".", ""}, R"({"MovedOutside":"."})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(write_activity_message(c.value), c.json);
        auto back = read_activity_message(c.json);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(*back, c.value);
        // The stored reader takes blanks and line breaks around the value; text after it is still
        // refused, as ReaderFailures shows with a trailing x.
        auto stored = read_stored_activity_message("  " + c.json + " \n");
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(*stored, c.value);
    }
    std::string column;
    column.reserve(128);
    // The two-argument form appends to the caller's string instead of returning a new one, so text
    // already in it has to stay. The cases are picked by position: 4 is the mention, 0 the first
    // entry.
    write_activity_message(cases[4].value, column);
    write_activity_message(cases[0].value, column);
    EXPECT_EQ(column, cases[4].json + cases[0].json);  // appended, nothing between

    auto array = read_activity_message(R"({"Mention":["T","kim"]})");
    ASSERT_TRUE(array.has_value());
    EXPECT_EQ(*array, (ActivityMessage{Kind::Mention, "T", "kim"}));
}

TEST(CollaborationRecords, ReaderFailures) {
    const std::string head = R"({"id":")" + id1 + R"(","note_id":")" + id2 + R"(","path":[],"comment_id":")" + nil +
                             R"(","author_name":"","excerpt":"","read":false)";
    const std::string kind_null = head + R"(,"kind":null})";
    const std::string seven = R"([")" + id1 + R"(",")" + id2 + R"(",[],")" + nil + R"(","","",null])";
    const std::string five = R"([")" + id1 + R"(",")" + id2 + R"(",[],")" + nil + R"(",""])";
    // Mention is a valid activity message but no notification kind, so the two sets of names must
    // be kept apart.
    const std::string unknown_kind = head + R"(,"kind":"Mention"})";
    const std::string no_read = R"({"id":")" + id1 + R"(","note_id":")" + id2 + R"(","path":[],"comment_id":")" + nil +
                                R"(","author_name":"","excerpt":""})";
    // Three elements are reported as length 4. The fourth place belongs to line_index, which may
    // be absent, so the first place that is really missing is the fifth, parent_id, and the
    // message gives the number of places before it.
    const std::string comment_three = R"([")" + id1 + R"(",")" + id2 + R"(",null])";
    const std::string no_body = R"({"id":")" + id1 + R"(","note_id":")" + id2 + R"(","author_id":")" + nil +
                                R"(","author_name":"","resolved":false})";
    // An activity message is an object with exactly one member. In the two-member case the reader
    // wants the closing brace after the first member, whose text ends at byte 12, so the error
    // stands at column 12, before the comma. In the stored case the value ends at 13, the blank is
    // passed over, and the x stands at 15.
    expect_refusals({
        // Only an absent kind reads as CommentMention; null is no variant.
        {"kind null", reader(read_notification), kind_null, "expected value" + after(kind_null, R"("kind":n)")},
        {"notification array of 7", reader(read_notification), seven,
         "invalid length 7, expected struct Notification with 10 elements" + at_end(seven)},
        {"notification array of 5", reader(read_notification), five,
         "invalid length 5, expected struct Notification with 10 elements" + at_end(five)},
        {"unknown kind", reader(read_notification), unknown_kind,
         "unknown variant `Mention`, expected one of `CommentMention`, `NoteMention`, `SharedChange`, `TagChange`, "
         "`MembershipRequest`" + after(unknown_kind, R"("Mention")")},
        {"notification without read", reader(read_notification), no_read, "missing field `read`" + at_end(no_read)},
        {"comment array of 3", reader(read_comment), comment_three,
         "invalid length 4, expected struct Comment with 9 elements" + at_end(comment_three)},
        {"comment without body", reader(read_comment), no_body, "missing field `body`" + at_end(no_body)},
        {"bare Added", reader(read_activity_message), R"("Added")",
         "invalid type: unit variant, expected newtype variant at line 1 column 7"},
        {"bare Mention", reader(read_activity_message), R"("Mention")",
         "invalid type: unit variant, expected struct variant at line 1 column 9"},
        {"mention without handle", reader(read_activity_message), R"({"Mention":{"title":"T"}})",
         "missing field `handle` at line 1 column 24"},
        {"mention array of 1", reader(read_activity_message), R"({"Mention":["T"]})",
         "invalid length 1, expected struct variant ActivityMessage::Mention with 2 elements at line 1 column 16"},
        {"unknown activity", reader(read_activity_message), R"({"Renamed":"T"})",
         "unknown variant `Renamed`, expected one of `Added`, `Deleted`, `Edited`, `Tags`, `Mention`, `JoinRequest`, "
         "`PathChanged`, `MovedOutside` at line 1 column 10"},
        {"two members", reader(read_activity_message), R"({"Added":"T","Tags":"T"})", "expected value at line 1 column 12"},
        {"stored with trailing text", reader(read_stored_activity_message), R"({"Added":"T"} x)",
         "trailing characters at line 1 column 15"},
    });
}

TEST(CollaborationRecords, ActivitySentencesFollowTheThreadLanguage) {
    using Kind = ActivityMessage::Kind;
    LanguageOverrideScope english{Language::English};
    // The English sentences are written out in full, so this part also pins the wording and the
    // curly quotes. The Korean part below takes its templates from the translations and checks
    // only that the right key is used.
    EXPECT_EQ(activity_message_text({Kind::Added, "Plan", ""}), "Added “Plan”");
    EXPECT_EQ(activity_message_text({Kind::Edited, "Plan", ""}), "Edited “Plan”");
    EXPECT_EQ(activity_message_text({Kind::Mention, "Plan", "kim"}), "Mentioned @kim in “Plan”");
    EXPECT_EQ(activity_message_text({Kind::JoinRequest, "1a2b3c4d", ""}), "Join request from device 1a2b3c4d");
    EXPECT_EQ(activity_message_text({Kind::MovedOutside, "Plan", ""}), "Moved “Plan” outside the shared folder");
    // Each kind uses its own key, in the thread's language.
    LanguageOverrideScope korean{Language::Korean};
    // The keys do not all follow the names of the kinds: Edited uses activity.updated and
    // MovedOutside uses activity.path_moved. JoinRequest is checked apart because its template
    // takes a value named short where these take title.
    const std::vector<std::pair<Kind, std::string_view>> keys = {
        {Kind::Added, "activity.added"},         {Kind::Deleted, "activity.deleted"},
        {Kind::Edited, "activity.updated"},      {Kind::Tags, "activity.tags"},
        {Kind::PathChanged, "activity.path_changed"}, {Kind::MovedOutside, "activity.path_moved"},
    };
    for (const auto& [kind, key] : keys) {
        EXPECT_EQ(activity_message_text({kind, "T", ""}),
                  fill_placeholders(translate_in(Language::Korean, key), std::vector<Placeholder>{{"title", "T"}}));
    }
    EXPECT_EQ(activity_message_text({Kind::JoinRequest, "abcd1234", ""}),
              fill_placeholders(translate_in(Language::Korean, "activity.join_request"),
                                std::vector<Placeholder>{{"short", "abcd1234"}}));
}

}  // namespace
}  // namespace sharing_records_test
}  // namespace dovu
