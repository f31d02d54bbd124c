#include <gtest/gtest.h>

#include <string>

#include "document/document_json.hpp"

namespace dovu {

// A record holding a document as a member, as the sharing messages do.
struct Holder {
    Document document;
    std::string note;
};
inline auto describe_json(json::Tag<Holder>) {
    using namespace json;
    return record<Holder>("Holder", field("document", &Holder::document), field("note", &Holder::note));
}

namespace {

using C = PaletteColor;
using K = TextStyle::Kind;
constexpr std::optional<PaletteColor> none = std::nullopt;

Uuid test_id() {
    Uuid::Bytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 17);
    return Uuid(bytes);
}
constexpr const char* test_id_text = "00112233-4455-6677-8899-aabbccddeeff";

Document one(Block block) {
    Document d;
    d.blocks.push_back(std::move(block));
    return d;
}

TextBlock text_block(TextStyle style, std::string text, BlockFormat format = {}, ColorSpans colors = {},
                     std::optional<std::string> language = std::nullopt) {
    return TextBlock{style, std::move(text), format, std::move(colors), std::move(language)};
}

Attachment attachment(std::string caption = "", std::uint8_t percent = 100, std::optional<ImageSize> size = {}) {
    return Attachment{test_id(), "photo.png", ImageFormat::Png, std::move(caption), percent, size};
}

std::string doc_json(const std::string& blocks) { return R"({"blocks":[)" + blocks + "]}"; }

TEST(DocumentJson, WritesTheExactBytes) {
    struct Case {
        const char* name;
        Document document;
        std::string json;
    };
    const std::string id = std::string("\"") + test_id_text + "\"";
    const Case cases[] = {
        {"empty document", Document{}, R"({"blocks":[]})"},
        {"empty paragraph", one(text_block(K::Paragraph, "")), doc_json(R"({"Text":{"style":"Paragraph","text":""}})")},
        {"background only writes all format members", one(text_block(K::Quote, "q", BlockFormat{0, none, C::Amber})),
         doc_json(R"({"Text":{"style":"Quote","text":"q","format":{"indent":0,"foreground":null,"background":"Amber"}}})")},
        {"indent only", one(text_block(K::Bullet, "b", BlockFormat{2, none, none})),
         doc_json(R"({"Text":{"style":"Bullet","text":"b","format":{"indent":2,"foreground":null,"background":null}}})")},
        {"checked task", one(text_block(TextStyle::task(true), "t")),
         doc_json(R"({"Text":{"style":{"Task":{"checked":true}},"text":"t"}})")},
        {"unchecked task", one(text_block(TextStyle::task(false), "t")),
         doc_json(R"({"Text":{"style":{"Task":{"checked":false}},"text":"t"}})")},
        {"span writes both colours and both ends",
         one(text_block(K::Heading2, "abc", {}, {ColorSpan{Range{0, 3}, TextColors{C::Red, none}}})),
         doc_json(R"({"Text":{"style":"Heading2","text":"abc","colors":[{"range":{"start":0,"end":3},"colors":{"foreground":"Red","background":null}}]}})")},
        {"code without language", one(text_block(K::Code, "x")), doc_json(R"({"Text":{"style":"Code","text":"x"}})")},
        {"every member in order",
         one(text_block(K::Code, "fn", BlockFormat{1, C::Violet, C::Gray},
                        {ColorSpan{Range{0, 1}, TextColors{none, C::Green}}, ColorSpan{Range{1, 2}, TextColors{C::Blue, C::Red}}},
                        "rust")),
         doc_json(R"({"Text":{"style":"Code","text":"fn","format":{"indent":1,"foreground":"Violet","background":"Gray"},"colors":[{"range":{"start":0,"end":1},"colors":{"foreground":null,"background":"Green"}},{"range":{"start":1,"end":2},"colors":{"foreground":"Blue","background":"Red"}}],"code_language":"rust"}})")},
        {"text escapes", one(text_block(K::Paragraph, "a\tb\"c\\d\x1f/\xc3\xa9\x7f\n")),
         doc_json(R"({"Text":{"style":"Paragraph","text":"a\tb\"c\\d\u001f/)" "\xc3\xa9\x7f" R"(\n"}})")},
        {"attachment with defaults", one(attachment()),
         doc_json(R"({"Image":{"id":)" + id + R"(,"name":"photo.png","format":"Png"}})")},
        {"attachment with every member", one(attachment("cap", 0, ImageSize{640, 480})),
         doc_json(R"({"Image":{"id":)" + id +
                  R"(,"name":"photo.png","format":"Png","caption":"cap","size_percent":0,"display_size":{"width":640,"height":480}}})")},
        {"all styles and formats",
         Document{{text_block(K::Heading1, ""), text_block(K::Heading3, ""), text_block(K::Numbered, ""),
                   text_block(K::Toggle, ""),
                   Attachment{test_id(), "w", ImageFormat::WebP, "", 100, {}},
                   Attachment{test_id(), "g", ImageFormat::Gif, "", 100, {}},
                   Attachment{test_id(), "j", ImageFormat::Jpeg, "", 100, {}}}},
         doc_json(R"({"Text":{"style":"Heading1","text":""}},{"Text":{"style":"Heading3","text":""}},)"
                  R"({"Text":{"style":"Numbered","text":""}},{"Text":{"style":"Toggle","text":""}},)"
                  R"({"Image":{"id":)" + id + R"(,"name":"w","format":"WebP"}},)"
                  R"({"Image":{"id":)" + id + R"(,"name":"g","format":"Gif"}},)"
                  R"({"Image":{"id":)" + id + R"(,"name":"j","format":"Jpeg"}})")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(document_to_json(c.document), c.json) << c.name;
        std::string buffer = "prefix";
        write_document(buffer, c.document);
        EXPECT_EQ(buffer, "prefix" + c.json) << c.name;
        // Write, read, write: identical bytes and document.
        auto back = document_from_json(c.json);
        ASSERT_TRUE(back) << c.name << ": " << back.error().one_line();
        EXPECT_EQ(*back, c.document) << c.name;
        EXPECT_EQ(document_to_json(*back), c.json) << c.name;
        EXPECT_EQ(document_revision(*back), document_revision(c.document)) << c.name;
        auto from_bytes = document_from_json_bytes(c.json);
        ASSERT_TRUE(from_bytes) << c.name;
        EXPECT_EQ(*from_bytes, c.document) << c.name;
    }
}

// Every loaded note keeps its document: what is read holds its lists at
// their exact size, however many blocks and spans there are, and reads back
// to the same document.
TEST(DocumentJson, ReadListsHoldNoRoomToSpare) {
    for (std::size_t count : {1u, 3u, 4u, 5u, 13u, 100u}) {
        Document d;
        for (std::size_t i = 0; i < count; ++i) {
            ColorSpans spans;
            for (std::uint64_t s = 0; s < i % 6; ++s)
                spans.push_back(ColorSpan{Range{2 * s, 2 * s + 1}, TextColors{PaletteColor::Red, std::nullopt}});
            d.blocks.push_back(text_block(TextStyle::Kind::Paragraph, std::string(16, 'x'), {}, std::move(spans)));
        }
        // (Read into place: a copy of a list is always of its exact size.)
        for (auto reader : {&document_from_json, &document_from_json_bytes}) {
            const auto read = reader(document_to_json(d));
            ASSERT_TRUE(read.has_value()) << count;
            EXPECT_EQ(*read, d) << count;
            EXPECT_EQ(read->blocks.capacity(), read->blocks.size()) << count << " blocks";
            for (const Block& b : read->blocks)
                EXPECT_EQ(b.as_text()->colors.capacity(), b.as_text()->colors.size()) << count << " blocks";
        }
    }
}

TEST(DocumentJson, RevisionIsTheHexSha256OfTheBytes) {
    EXPECT_EQ(document_revision(Document{}), "6265055fb526dd105a7b3bb34ad42c83cbfe47d8a1ed82de234687ee92df4d2c");
    EXPECT_EQ(json_revision(R"({"blocks":[]})"), document_revision(Document{}));
    EXPECT_NE(document_revision(one(text_block(K::Paragraph, ""))), document_revision(Document{}));
}

TEST(DocumentJson, ReadsOtherShapes) {
    struct Case {
        const char* name;
        std::string json;
        Document expected;
    };
    const Case cases[] = {
        {"document as an array", "[[]]", Document{}},
        {"whitespace around tokens", " { \"blocks\" : [ ] } \n", Document{}},
        {"text fields as an array", doc_json(R"({"Text":["Quote","x"]})"), one(text_block(K::Quote, "x"))},
        {"text fields as a full array",
         doc_json(R"({"Text":["Code","x",[3],[[[0,1],["Red"]]],"sh"]})"),
         one(text_block(K::Code, "x", BlockFormat{3, none, none}, {ColorSpan{Range{0, 1}, TextColors{C::Red, none}}}, "sh"))},
        {"null language reads as none", doc_json(R"({"Text":{"style":"Code","text":"","code_language":null}})"),
         one(text_block(K::Code, ""))},
        {"unit style as an object", doc_json(R"({"Text":{"style":{"Paragraph":null},"text":""}})"),
         one(text_block(K::Paragraph, ""))},
        {"task payload as an array", doc_json(R"({"Text":{"style":{"Task":[true]},"text":""}})"),
         one(text_block(TextStyle::task(true), ""))},
        {"colour as an object", doc_json(R"({"Text":{"style":"Quote","text":"","format":{"background":{"Blue":null}}}})"),
         one(text_block(K::Quote, "", BlockFormat{0, none, C::Blue}))},
        {"empty format and colours objects",
         doc_json(R"({"Text":{"style":"Quote","text":"ab","format":{},"colors":[{"range":[0,2],"colors":{}}]}})"),
         one(text_block(K::Quote, "ab", {}, {ColorSpan{Range{0, 2}, {}}}))},
        {"format and colours as empty arrays",
         doc_json(R"({"Text":{"style":"Quote","text":"ab","format":[],"colors":[{"range":[0,2],"colors":[]}]}})"),
         one(text_block(K::Quote, "ab", {}, {ColorSpan{Range{0, 2}, {}}}))},
        {"attachment defaults", doc_json(std::string(R"({"Image":{"id":")") + test_id_text + R"(","name":"photo.png","format":"Png"}})"),
         one(attachment())},
        {"attachment as an array of three", doc_json(std::string(R"({"Image":[")") + test_id_text + R"(","photo.png","Png"]})"),
         one(attachment())},
        {"attachment null display size", doc_json(std::string(R"({"Image":{"id":")") + test_id_text + R"(","name":"photo.png","format":"Png","display_size":null}})"),
         one(attachment())},
        {"unknown members are skipped",
         std::string(R"({"x":{"deep":[[[1]]]},"blocks":[{"Text":{"style":"Quote","text":"ab","zz":1,"colors":[{"range":{"start":0,"end":1},"q":null,"colors":{"foreground":"Red","w":2}}]}},{"Image":{"id":")") +
             test_id_text + R"(","extra":true,"name":"photo.png","format":"Png"}}]})",
         Document{{text_block(K::Quote, "ab", {}, {ColorSpan{Range{0, 1}, TextColors{C::Red, none}}}), attachment()}}},
    };
    for (const Case& c : cases) {
        auto got = document_from_json(c.json);
        ASSERT_TRUE(got) << c.name << ": " << got.error().one_line();
        EXPECT_EQ(*got, c.expected) << c.name;
    }
}

TEST(DocumentJson, RefusesWithTheFormsTexts) {
    struct Case {
        std::string json;
        std::string message;  // the text before " at line L column C"
    };
    const std::string block = R"({"blocks":[)";
    const Case cases[] = {
        {"{}", "missing field `blocks`"},
        {"[]", "invalid length 0, expected struct Document with 1 element"},
        {"", "EOF while parsing a value"},
        {R"({"blocks":[]}x)", "trailing characters"},
        {block + R"({"Text":{"style":{"Task":{}},"text":""}}]})", "missing field `checked`"},
        {block + R"({"Text":{"style":"Task","text":""}}]})", "invalid type: unit variant, expected struct variant"},
        {block + R"({"Text":{"text":""}}]})", "missing field `style`"},
        {block + R"({"Text":["Quote"]}]})", "invalid length 1, expected struct variant Block::Text with 5 elements"},
        {block + R"("Text"]})", "invalid type: unit variant, expected struct variant"},
        {block + R"("Image"]})", "invalid type: unit variant, expected newtype variant"},
        {block + R"({"Txt":{}}]})", "unknown variant `Txt`, expected `Text` or `Image`"},
        {block + R"({"Text":{"style":"Quote","text":""},"Image":{}}]})", "expected value"},
        {block + R"({"Text":{"style":"Quote","text":"ab","colors":[{"range":{"start":0,"end":1,"x":2},"colors":{}}]}}]})",
         "unknown field `x`, expected `start` or `end`"},
        {block + R"({"Text":{"style":"Quote","text":"ab","colors":[{"range":[0],"colors":{}}]}}]})",
         "invalid length 1, expected struct Range"},
        {block + R"({"Text":{"style":"Quote","text":"ab","colors":[{"range":{"start":0},"colors":{}}]}}]})",
         "missing field `end`"},
        {block + R"({"Text":{"style":"Quote","text":"ab","colors":[{"range":[0,1]}]}}]})", "missing field `colors`"},
        {block + R"({"Text":{"style":"Quote","text":"ab","colors":[[[0,1]]]}}]})",
         "invalid length 1, expected struct ColorSpan with 2 elements"},
        {block + R"({"Text":{"style":"Quote","text":"","format":{"foreground":"red"}}}]})",
         "unknown variant `red`, expected one of `Gray`, `Red`, `Amber`, `Green`, `Blue`, `Violet`"},
        {block + R"({"Text":{"style":"Title","text":""}}]})",
         "unknown variant `Title`, expected one of `Paragraph`, `Heading1`, `Heading2`, `Heading3`, `Bullet`, "
         "`Numbered`, `Toggle`, `Task`, `Quote`, `Code`"},
        {block + R"({"Text":{"style":"Quote","text":"","format":null}}]})", "invalid type: null, expected struct BlockFormat"},
        {block + R"({"Text":{"style":"Quote","text":"","format":{"indent":256}}}]})",
         "invalid value: integer `256`, expected u8"},
        {block + R"({"Text":{"style":"Quote","text":"","text":""}}]})", "duplicate field `text`"},
        {block + R"({"Image":{"id":")" + test_id_text + R"(","name":"a","format":"Bmp"}}]})",
         "unknown variant `Bmp`, expected one of `Png`, `Jpeg`, `WebP`, `Gif`"},
        {block + R"({"Image":{"id":")" + test_id_text + R"(","name":"a","format":"Png","caption":null}}]})",
         "invalid type: null, expected a string"},
        {block + R"({"Image":[")" + test_id_text + R"(","a"]}]})",
         "invalid length 2, expected struct Attachment with 6 elements"},
        {block + R"({"Image":{"id":")" + test_id_text + R"(","name":"a","format":"Png","display_size":{"width":1}}}]})",
         "missing field `height`"},
        {block + R"({"Image":{"id":")" + test_id_text + R"(","name":"a","format":"Png","display_size":[1]}}]})",
         "invalid length 1, expected struct ImageSize with 2 elements"},
        {block + R"({"Image":{"name":"a","format":"Png"}}]})", "missing field `id`"},
    };
    for (const Case& c : cases) {
        for (auto read : {&document_from_json, &document_from_json_bytes}) {
            auto got = read(c.json);
            ASSERT_FALSE(got) << c.json;
            const std::string text = got.error().plain();
            EXPECT_TRUE(text.starts_with(c.message + " at line ")) << c.json << "\n got: " << text;
        }
    }
}

TEST(DocumentJson, BytesReaderRequiresUtf8) {
    const std::string json = doc_json("{\"Text\":{\"style\":\"Quote\",\"text\":\"\xff\"}}");
    auto got = document_from_json_bytes(json);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().plain().starts_with("invalid unicode code point")) << got.error().plain();
}

TEST(DocumentJson, HostileSpansAreNormalisedOnReading) {
    // "aé" is three bytes; spans past the end, inside "é", unsorted and overlapping.
    const std::string json = doc_json(
        R"({"Text":{"style":"Bullet","text":"a\u00e9","colors":[)"
        R"({"range":{"start":1,"end":9},"colors":{"foreground":"Red","background":null}},)"
        R"({"range":{"start":0,"end":2},"colors":{"foreground":"Blue","background":null}},)"
        R"({"range":{"start":0,"end":1},"colors":{"foreground":"Green","background":null}},)"
        R"({"range":{"start":0,"end":3},"colors":{"foreground":"Gray","background":null}},)"
        R"({"range":{"start":18446744073709551615,"end":3},"colors":{"foreground":"Gray","background":null}}]}})");
    for (auto read : {&document_from_json, &document_from_json_bytes}) {
        auto got = read(json);
        ASSERT_TRUE(got) << got.error().one_line();
        const TextBlock& block = *got->blocks.at(0).as_text();
        EXPECT_EQ(block.colors, (ColorSpans{ColorSpan{Range{0, 1}, TextColors{C::Green, none}},
                                            ColorSpan{Range{1, 3}, TextColors{C::Red, none}}}));
        const std::string written = document_to_json(*got);
        auto again = document_from_json(written);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *got);
        EXPECT_EQ(document_to_json(*again), written);
    }
}

TEST(DocumentJson, MembersOfOtherRecordsUseTheSameForm) {
    Document doc{{text_block(K::Toggle, "x", BlockFormat{1, none, none}), attachment("c")}};
    Holder holder{doc, "n"};
    const std::string written = json::to_json_string(holder);
    EXPECT_EQ(written, R"({"document":)" + document_to_json(doc) + R"(,"note":"n"})");
    auto back = json::from_json_bytes<Holder>(written);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->document, doc);
    // Spans of documents inside other records are normalised too.
    auto hostile = json::from_json_text<Holder>(
        R"({"document":{"blocks":[{"Text":{"style":"Quote","text":"ab","colors":[{"range":[1,5],"colors":["Red"]}]}}]},"note":""})");
    ASSERT_TRUE(hostile) << hostile.error().one_line();
    EXPECT_EQ(hostile->document.blocks[0].as_text()->colors,
              (ColorSpans{ColorSpan{Range{1, 2}, TextColors{C::Red, none}}}));
}

TEST(AttachmentJson, OnItsOwn) {
    const Attachment a = attachment("", 55, ImageSize{1, 2});
    const std::string json = attachment_to_json(a);
    EXPECT_EQ(json, std::string(R"({"id":")") + test_id_text +
                        R"(","name":"photo.png","format":"Png","size_percent":55,"display_size":{"width":1,"height":2}})");
    auto back = attachment_from_json_bytes(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, a);
    auto upper = attachment_from_json(R"({"id":"{00112233-4455-6677-8899-AABBCCDDEEFF}","name":"photo.png","format":"Png"})");
    ASSERT_TRUE(upper) << upper.error().one_line();
    EXPECT_EQ(attachment_to_json(*upper), std::string(R"({"id":")") + test_id_text + R"(","name":"photo.png","format":"Png"})");
}

}  // namespace
}  // namespace dovu
