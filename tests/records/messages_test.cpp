#include "records/messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/document_json.hpp"

namespace dovu {
namespace {

Uuid id(std::uint8_t last) {
    Uuid::Bytes bytes{};
    bytes[0] = 0x12;
    bytes[15] = last;
    return Uuid(bytes);
}
const std::string id1 = "12000000-0000-0000-0000-000000000001";
const std::string id2 = "12000000-0000-0000-0000-000000000002";

Document sample_document() {
    TextBlock text;
    text.text = "hello #Tag";
    return Document{{Block(text)}};
}

struct WriteCase {
    std::string name;
    Request value;
    std::string json;
};

TEST(Messages, RequestByteForms) {
    const std::string doc = document_to_json(sample_document());
    Attachment attachment;
    attachment.id = id(2);
    attachment.name = "a.png";
    const std::vector<WriteCase> cases = {
        {"Membership", request::Membership{}, R"("Membership")"},
        {"SetProfile", request::SetProfile{"Kim", "kim"}, R"({"SetProfile":{"display_name":"Kim","handle":"kim"}})"},
        {"List", request::List{}, R"("List")"},
        {"Synchronize none", request::Synchronize{}, R"({"Synchronize":{"current":null}})"},
        {"Synchronize open", request::Synchronize{std::pair(id(1), std::string("rev"))},
         R"({"Synchronize":{"current":[")" + id1 + R"(","rev"]}})"},
        {"Search", request::Search{"word"}, R"({"Search":"word"})"},
        {"Open", request::Open{{"a", "b.md"}}, R"({"Open":["a","b.md"]})"},
        {"Open the folder itself", request::Open{{}}, R"({"Open":[]})"},
        {"OpenExisting", request::OpenExisting{id(1)}, R"({"OpenExisting":")" + id1 + R"("})"},
        {"Save not distinguishing", request::Save{false, id(1), "r", sample_document(), {}},
         R"({"Save":{"id":")" + id1 + R"(","revision":"r","document":)" + doc + R"(,"images":[]}})"},
        {"Save distinguishing", request::Save{true, id(1), "r", sample_document(), {ImageUpload{id(2), "AAAA"}}},
         R"({"Save":{"distinguish_stale":true,"id":")" + id1 + R"(","revision":"r","document":)" + doc +
             R"(,"images":[{"id":")" + id2 + R"(","data":"AAAA"}]}})"},
        {"Image", request::Image{id(1), attachment},
         R"({"Image":{"id":")" + id1 + R"(","image":{"id":")" + id2 + R"(","name":"a.png","format":"Png"}}})"},
        {"Delete", request::Delete{id(1)}, R"({"Delete":")" + id1 + R"("})"},
        {"Comments", request::Comments{id(1)}, R"({"Comments":")" + id1 + R"("})"},
        {"AddComment bare", request::AddComment{id(1), {}, {}, {}, {}, "hi"},
         R"({"AddComment":{"note_id":")" + id1 + R"(","block_index":null,"parent_id":null,"body":"hi"}})"},
        {"AddComment full", request::AddComment{id(1), 3, 0, "rev", id(2), "hi"},
         R"({"AddComment":{"note_id":")" + id1 + R"(","block_index":3,"line_index":0,"expected_revision":"rev","parent_id":")" +
             id2 + R"(","body":"hi"}})"},
        {"ResolveComment", request::ResolveComment{id(1), id(2), true},
         R"({"ResolveComment":{"note_id":")" + id1 + R"(","comment_id":")" + id2 + R"(","resolved":true}})"},
        {"Notifications", request::Notifications{}, R"("Notifications")"},
        {"ActivityInbox", request::ActivityInbox{}, R"("ActivityInbox")"},
        {"MarkNotificationRead", request::MarkNotificationRead{id(1)}, R"({"MarkNotificationRead":")" + id1 + R"("})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_request(c.value), c.json);
        auto back = read_request(c.json);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_TRUE(*back == c.value);
        std::string appended = "prefix";
        write_request(c.value, appended);
        EXPECT_EQ(appended, "prefix" + c.json);
    }
}

TEST(Messages, RequestReaderForms) {
    struct Case {
        std::string json;
        Request expected;
    };
    const std::vector<Case> cases = {
        {R"({"List":null})", request::List{}},
        {R"( "Membership" )", request::Membership{}},
        {R"({"Save":{"images":[],"document":{"blocks":[]},"revision":"r","id":")" + id1 + R"(","x":[{}]}})",
         request::Save{false, id(1), "r", Document{}, {}}},
        {R"({"Save":{"distinguish_stale":true,"id":")" + id1 + R"(","revision":"r","document":{"blocks":[]},"images":[]}})",
         request::Save{true, id(1), "r", Document{}, {}}},
        {R"({"Save":[false,")" + id1 + R"(","r",{"blocks":[]},[]]})", request::Save{false, id(1), "r", Document{}, {}}},
        {R"({"SetProfile":["a","b"]})", request::SetProfile{"a", "b"}},
        {R"({"AddComment":{"note_id":")" + id1 + R"(","body":"x"}})", request::AddComment{id(1), {}, {}, {}, {}, "x"}},
        {R"({"Synchronize":{}})", request::Synchronize{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto value = read_request(c.json);
        ASSERT_TRUE(value.has_value()) << value.error().message();
        EXPECT_TRUE(*value == c.expected);
    }
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A search text or path beyond what the host answers is kept only as far as
// the host's refusal needs: still beyond the bound, never the guest's whole
// text. Within the bound a path is kept as sent, a search text trimmed.
TEST(Messages, RequestReaderKeepsOnlyWhatARefusalOfTheSizeNeeds) {
    const std::string chars200 = std::string(199, 'a') + "\xea\xb0\x80";  // 200 characters, the last of 3 bytes
    const std::string padding(5'000, ' ');
    const std::string segment255 = std::string(253, 's') + "\xc3\xa9";  // 255 bytes
    std::vector<std::string> segments129(129, "d");
    struct Case {
        std::string name;
        Request sent;
        Request kept;
    };
    const std::vector<Case> cases = {
        {"200 characters in white space", request::Search{padding + chars200 + "\n\t"}, request::Search{chars200}},
        {"white space only", request::Search{padding}, request::Search{""}},
        {"201 characters", request::Search{chars200 + "b"}, request::Search{chars200 + "b"}},
        {"a megabyte in white space", request::Search{" " + chars200 + std::string(1'000'000, 'x') + "z\xe3\x80\x80"},
         request::Search{chars200 + "z"}},
        {"a megabyte ending in white space inside", request::Search{chars200 + std::string(1'000'000, ' ') + "z"},
         request::Search{chars200 + "z"}},
        {"segments of 255 bytes", request::Open{{segment255, "b.md"}}, request::Open{{segment255, "b.md"}}},
        {"a segment of half a million characters", request::Open{{"a", std::string(254, 's') + repeated("\xc3\xa9", 500'000)}},
         request::Open{{"a", std::string(254, 's') + "\xc3\xa9"}}},
        {"129 segments", request::Open{segments129}, request::Open{segments129}},
        {"100,000 segments", request::Open{std::vector<std::string>(100'000, "d")}, request::Open{segments129}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto value = read_request(write_request(c.sent));
        ASSERT_TRUE(value.has_value()) << value.error().message();
        EXPECT_TRUE(*value == c.kept);
    }
}

TEST(Messages, RequestReaderFailures) {
    struct Case {
        std::string json;
        std::string message;
    };
    const std::vector<Case> cases = {
        {R"({"List":{}})", "invalid type: map, expected unit at line 1 column 9"},
        {R"("Save")", "invalid type: unit variant, expected struct variant at line 1 column 6"},
        {R"("Search")", "invalid type: unit variant, expected newtype variant at line 1 column 8"},
        {R"("Nope")",
         "unknown variant `Nope`, expected one of `Membership`, `SetProfile`, `List`, `Synchronize`, `Search`, `Open`, "
         "`OpenExisting`, `Save`, `Image`, `Delete`, `Comments`, `AddComment`, `ResolveComment`, `Notifications`, "
         "`ActivityInbox`, `MarkNotificationRead` at line 1 column 6"},
        {R"({"Synchronize":{"current":[")" + id1 + R"("]}})",
         "invalid length 1, expected a tuple of size 2 at line 1 column 66"},
        {R"({"Synchronize":{"current":[")" + id1 + R"(","r","x"]}})", "trailing characters at line 1 column 71"},
        {R"({"SetProfile":{"display_name":"a"}})", "missing field `handle` at line 1 column 34"},
        {R"({"SetProfile":["a"]})", "invalid length 1, expected struct variant Request::SetProfile with 2 elements at line 1 column 19"},
        {R"({"ResolveComment":{"note_id":")" + id1 + R"(","comment_id":")" + id2 + R"("}})",
         "missing field `resolved` at line 1 column 120"},
        {R"({"List":null,"Search":"x"})", "expected value at line 1 column 12"},
        {R"({"Search":"x"} x)", "trailing characters at line 1 column 16"},
        {"{\"Search\":\"\xff\"}", "invalid unicode code point at line 1 column 13"},
        {R"(5)", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto value = read_request(c.json);
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error().message(), c.message);
    }
}

struct ReplyCase {
    std::string name;
    Reply value;
    std::string json;
};

TEST(Messages, ReplyByteForms) {
    Member host{Uuid(), "Host", "host", MemberStatus::Approved, {true, true, true, true}, {}};
    Comment comment{id(1), id(2), {}, {}, {}, Uuid(), "Me", "b", false};
    const std::string nil = "00000000-0000-0000-0000-000000000000";
    const std::string comment_json = R"({"id":")" + id1 + R"(","note_id":")" + id2 +
                                     R"(","block_index":null,"parent_id":null,"author_id":")" + nil +
                                     R"(","author_name":"Me","body":"b","resolved":false})";
    const std::string directory_json =
        R"({"alias":"Share","notes":[],"supports_search":true,"supports_collaboration":true,"supports_activity":true,"supports_live_editing":true})";
    const std::vector<ReplyCase> cases = {
        {"Membership", reply::Membership{host},
         R"({"Membership":{"id":")" + nil +
             R"(","display_name":"Host","handle":"host","status":"Approved","permissions":{"read":true,"create":true,"edit":true,"delete":true},"devices":[]}})"},
        {"Directory", reply::Directory{Directory{"Share", {}, true, true, true, true}}, R"({"Directory":)" + directory_json + "}"},
        {"Snapshot", reply::Snapshot{ShareSnapshot{Directory{"Share", {}, true, true, true, true}, std::nullopt}},
         R"({"Snapshot":{"directory":)" + directory_json + R"(,"note":null}})"},
        {"Saved", reply::Saved{"abc"}, R"({"Saved":"abc"})"},
        {"Stale", reply::Stale{}, R"("Stale")"},
        {"Image", reply::Image{"AAA="}, R"({"Image":"AAA="})"},
        {"Comments", reply::Comments{{comment}}, R"({"Comments":[)" + comment_json + "]}"},
        {"Comment", reply::Comment{comment}, R"({"Comment":)" + comment_json + "}"},
        {"Notifications", reply::Notifications{}, R"({"Notifications":[]})"},
        {"ActivityInbox empty", reply::ActivityInbox{}, R"({"ActivityInbox":{"entries":[],"handles":[]}})"},
        {"ActivityInbox handles", reply::ActivityInbox{{}, {"host", "kim"}}, R"({"ActivityInbox":{"entries":[],"handles":["host","kim"]}})"},
        {"Done", reply::Done{}, R"("Done")"},
        {"Error with quote and line break", reply::Error{"Say \"no\"\nplease"}, R"({"Error":"Say \"no\"\nplease"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_reply(c.value), c.json);
        auto back = read_reply(c.json);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_TRUE(*back == c.value);
    }
}

TEST(Messages, ReplyReaderFailures) {
    struct Case {
        std::string json;
        std::string message;
    };
    const std::vector<Case> cases = {
        {R"({"ActivityInbox":{"entries":[]}})", "missing field `handles` at line 1 column 31"},
        {R"("Error")", "invalid type: unit variant, expected newtype variant at line 1 column 7"},
        {R"("ActivityInbox")", "invalid type: unit variant, expected struct variant at line 1 column 15"},
        {R"("done")",
         "unknown variant `done`, expected one of `Membership`, `Directory`, `Snapshot`, `Note`, `Saved`, `Stale`, "
         "`Image`, `Comments`, `Comment`, `Notifications`, `ActivityInbox`, `Done`, `Error` at line 1 column 6"},
        {R"({"Saved":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto value = read_reply(c.json);
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error().message(), c.message);
    }
}

TEST(Messages, DeepNestingFromAPeerCannotOverflow) {
    // Nesting in an unknown member is skipped, however deep.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    auto skipped = read_request(R"({"SetProfile":{"x":)" + deep + R"(,"display_name":"a","handle":"b"}})");
    ASSERT_TRUE(skipped.has_value()) << skipped.error().message();
    EXPECT_TRUE(*skipped == Request(request::SetProfile{"a", "b"}));
    // Where a value is read, the wrong shape is refused at once.
    auto refused = read_request(R"({"Open":)" + deep + "}");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "invalid type: sequence, expected a string at line 1 column 10");
    // Unbalanced nesting ends with an error, not a crash.
    auto unbalanced = read_reply(R"({"Error":)" + std::string(200000, '['));
    ASSERT_FALSE(unbalanced.has_value());
}

}  // namespace
}  // namespace dovu
