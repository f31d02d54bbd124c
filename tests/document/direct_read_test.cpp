// The packed reader that builds a note's packed document straight from its
// JSON must give exactly what reading the `Document` and packing it gives:
// the same document for every input the codec takes, the same error for
// every input it refuses.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "document/document_json.hpp"
#include "document/packed_document.hpp"
#include "sample_blocks.hpp"

namespace dovu {
namespace direct_read_test {
namespace {

using C = PaletteColor;
using K = TextStyle::Kind;
using sample_blocks::id_of;
using sample_blocks::image;
using sample_blocks::kFar;
using sample_blocks::none;
using sample_blocks::text;

// Documents as they are stored: every kind of block and member.
std::vector<Document> stored_documents() {
    return {
        Document{},
        Document{{text(K::Paragraph, "")}},
        Document{{text(K::Heading1, "h1"), text(K::Heading2, "h2"), text(K::Heading3, "h3"), text(K::Bullet, "b"),
                  text(K::Numbered, "n"), text(K::Toggle, "t"), text(TextStyle::task(true), "done"),
                  text(TextStyle::task(false), "open"), text(K::Quote, "q"), text(K::Code, "c")}},
        Document{{text(K::Bullet, "héllo wörld", BlockFormat{3, C::Red, none},
                       {{{0, 3}, {C::Gray, none}}, {{4, 8}, {none, C::Violet}}, {{10, 13}, {C::Blue, C::Green}}}),
                  text(K::Paragraph, "x", BlockFormat{0, none, C::Amber})}},
        Document{{text(K::Code, "int x;\n\t\"quoted\" \\ \x01", {}, {}, std::string()),
                  text(K::Code, "fn f() {}", {}, {}, "rust"), text(K::Code, "plain")}},
        Document{{image(1, "photo.png"), image(2, "사진.jpg", "a caption", 40, ImageSize{640, 480}, ImageFormat::Jpeg),
                  image(3, "", "", 0, ImageSize{0, 65535}, ImageFormat::Gif), text(K::Paragraph, "after"),
                  image(4, "x.webp", "", 255, std::nullopt, ImageFormat::WebP)}},
        Document{{text(K::Paragraph, std::string("a\0b", 3)), text(K::Quote, std::string(70000, 'z'))}},
    };
}

// A block whose one colour span has these bounds as written.
std::string span_input(const std::string& start, const std::string& end) {
    return R"({"blocks":[{"Text":{"style":"Paragraph","text":")" + std::string(30, 'x') +
           R"(","colors":[{"range":{"start":)" + start + R"(,"end":)" + end +
           R"(},"colors":{"foreground":"Red","background":null}}]}}]})";
}

// JSON the codec reads as well, though the writer never writes it so, and
// JSON it refuses. The direct reader may leave any of them to the codec.
std::vector<std::string> other_inputs() {
    const std::string id = "\"00112233-4455-6677-8899-aabbccddeeff\"";
    return {
        // White space, members out of order, unknown, repeated or escaped.
        " {\n \"blocks\" : [ {\"Text\" : {\"style\":\"Quote\" , \"text\":\"a\"} } ] }\n ",
        R"({"blocks":[{"Text":{"text":"a","style":"Quote"}}]})",
        R"({"blocks":[{"Text":{"style":"Quote","text":"a","extra":[1,{"x":null}]}}]})",
        R"({"other":1,"blocks":[]})",
        R"({"blocks":[],"blocks":[]})",
        R"({"blocks":[{"Text":{"style":"Quote","text":"a","text":"b"}}]})",
        R"({"blocks":[{"Text":{"style":"Quote","\u0074ext":"a"}}]})",
        R"({"\u0062locks":[]})",
        // Members left out, written at their defaults, or null.
        R"({"blocks":[{"Text":{"style":"Code","text":"a","format":{},"colors":[],"code_language":null}}]})",
        R"({"blocks":[{"Text":{"style":"Code","text":"a","format":{"indent":0,"foreground":null,"background":null}}}]})",
        R"({"blocks":[{"Text":{"style":"Paragraph","text":"a","code_language":"x"}}]})",
        R"({"blocks":[{"Text":{"style":{"Paragraph":null},"text":"a"}}]})",
        R"({"blocks":[{"Text":{"style":{"Task":{"checked":true}},"text":"a"}}]})",
        R"({"blocks":[{"Text":{"style":{"Task":[false]},"text":"a"}}]})",
        R"({"blocks":[{"Text":{"style":"Paragraph","text":"\u00e9\ud83d\ude00\n"}}]})",
        R"({"blocks":[{"Image":{"id":)" + id + R"(,"name":"a.png","format":"Png"}}]})",
        R"({"blocks":[{"Image":{"id":)" + id + R"(,"name":"a.png","format":"Png","caption":"","size_percent":100,"display_size":null}}]})",
        R"({"blocks":[{"Image":{"id":)" + id + R"(,"name":"a","format":"Gif","display_size":{"width":1,"height":2}}}]})",
        R"({"blocks":[{"Image":{"name":"a","id":)" + id + R"(,"format":"Gif"}}]})",
        // Records and enumerations in their other forms.
        R"(["blocks"])",
        R"([[]])",
        R"({"blocks":[{"Image":[)" + id + R"(,"a","Png"]}]})",
        R"({"blocks":[{"Text":["Quote","a"]}]})",
        R"({"blocks":[{"Text":{"style":"Quote","text":"a","colors":[{"range":[0,1],"colors":{"foreground":"Red"}}]}}]})",
        R"({"blocks":[{"Text":{"style":"Quote","text":"a","format":[2,"Red"]}}]})",
        // Spans the codec brings into shape.
        R"({"blocks":[{"Text":{"style":"Paragraph","text":"héllo","colors":[)"
        R"({"range":{"start":3,"end":9},"colors":{"foreground":"Red","background":null}},)"
        R"({"range":{"start":0,"end":2},"colors":{"foreground":null,"background":"Blue"}},)"
        R"({"range":{"start":1,"end":4},"colors":{"foreground":"Gray","background":null}},)"
        R"({"range":{"start":5,"end":5},"colors":{"foreground":"Gray","background":null}}]}}]})",
        // Spans and styles close to the writer's form.
        span_input("18446744073709551615", "18446744073709551615"),
        span_input("9999999999999999999", "9999999999999999999"),
        span_input("0", "1"),
        span_input("00", "1"),
        span_input("01", "2"),
        span_input("1.5", "2"),
        span_input("1e0", "2"),
        span_input("-1", "2"),
        span_input("18446744073709551616", "1"),
        span_input("99999999999999999999", "1"),
        span_input(" 0", "1 "),
        span_input("\"0\"", "1"),
        R"({"blocks":[{"Text":{"style":"Quote","text":"ab","colors":[{"range":{"start":0,"end":1},"colors":{"foreground":"gray","background":null}}]}}]})",
        R"({"blocks":[{"Text":{"style":"Quote","text":"ab","colors":[{"range":{"start":0,"end":1},"colors":{"foreground":"Gray","background":nul}}]}}]})",
        R"({"blocks":[{"Text":{"style":"Quote","text":"ab","colors":[{"range":{"start":0,"end":1},"colors":{"foreground":"Gray"}}]}}]})",
        R"({"blocks":[{"Text":{"style":"Quote","text":"ab","colors":[{"range":{"start":0,"end":1},"colors":{"background":"Red","foreground":"Gray"}}]}}]})",
        R"({"blocks":[{"Text":{"style":"Quote","text":"ab","colors":[{"colors":{},"range":{"start":0,"end":1}}]}}]})",
        R"({"blocks":[{"Text":{"style":{"Task":{"checked":true }},"text":"a"}}]})",
        R"({"blocks":[{"Text":{"style":{"Task":{"checked":1}},"text":"a"}}]})",
        R"({"blocks":[{"Text":{"style":"Quotes","text":"a"}}]})",
        R"({"blocks":[{"Text":{"style":"Quote" ,"text":"a"}}]})",
        // Refused: missing members, wrong types and names, bad values.
        R"({})",
        R"({"blocks":[{"Text":{"style":"Quote"}}]})",
        R"({"blocks":[{"Text":{"text":"a"}}]})",
        R"({"blocks":[{"Image":{"id":)" + id + R"(,"name":"a"}}]})",
        R"({"blocks":[{"Image":{"name":"a","format":"Png"}}]})",
        R"({"blocks":["Text"]})",
        R"({"blocks":[{"Text":{"style":"Task","text":"a"}}]})",
        R"({"blocks":[{"Txt":{"style":"Quote","text":"a"}}]})",
        R"({"blocks":[{"Text":{"style":"Heading4","text":"a"}}]})",
        R"({"blocks":[{"Text":{"style":"Quote","text":1}}]})",
        R"({"blocks":[{"Text":{"style":"Quote","text":"a","format":{"indent":256}}}]})",
        R"({"blocks":[{"Text":{"style":"Quote","text":"a","format":{"indent":-1}}}]})",
        R"({"blocks":[{"Text":{"style":"Quote","text":"a","colors":[{"range":{"start":0,"end":1,"x":2},"colors":{}}]}}]})",
        R"({"blocks":[{"Text":{"style":"Quote","text":"a","colors":[{"range":{"start":0},"colors":{}}]}}]})",
        R"({"blocks":[{"Text":{"style":"Quote","text":"a","code_language":7}}]})",
        R"({"blocks":[{"Image":{"id":"not an id","name":"a","format":"Png"}}]})",
        R"({"blocks":[{"Image":{"id":)" + id + R"(,"name":"a","format":"Bmp"}}]})",
        R"({"blocks":[{"Image":{"id":)" + id + R"(,"name":"a","format":"Png","size_percent":300}}]})",
        R"({"blocks":[{"Image":{"id":)" + id + R"(,"name":"a","format":"Png","display_size":{"width":70000,"height":1}}}]})",
        R"({"blocks":[{"Text":{"style":"Quote","text":"a"},"Image":{}}]})",
        R"({"blocks":[{"Text":{"style":"Quote","text":"a\q"}}]})",
        R"({"blocks":[{"Text":{"style":"Quote","text":"a")" "\x01" R"("}}]})",
        R"({"blocks":[]} x)",
        R"({"blocks":[],})",
        R"({"blocks":[{"Text":{"style":"Quote","text":"a"}},]})",
        R"({"blocks":null})",
        "",
        "null",
        std::string(200, '[') + std::string(200, ']'),
    };
}

// Reads `json` both ways: the same document, or the same error.
void expect_same_reading(const std::string& json, const std::string& what) {
    const Result<Document> document = document_from_json(json);
    const Result<PackedDocument> packed = packed_document_from_json(json);
    const std::optional<PackedDocument> direct = document_json_detail::read_packed_directly(json);
    ASSERT_EQ(packed.has_value(), document.has_value()) << what << ": " << json.substr(0, 300);
    if (document) {
        EXPECT_EQ(packed->unpack(), *document) << what;
        EXPECT_TRUE(*packed == PackedDocument(*document)) << what;
    } else {
        EXPECT_EQ(packed.error().one_line(), document.error().one_line()) << what;
        EXPECT_FALSE(direct.has_value()) << what << ": taken directly, refused by the codec";
    }
    if (direct) {
        ASSERT_TRUE(document) << what;
        EXPECT_TRUE(*direct == PackedDocument(*document)) << what;
        EXPECT_EQ(direct->unpack(), *document) << what;
    }
}

TEST(DirectPackedRead, StoredDocumentsAreReadDirectlyToTheSamePackedDocument) {
    for (const Document& document : stored_documents()) {
        const std::string json = document_to_json(document);
        const std::optional<PackedDocument> direct = document_json_detail::read_packed_directly(json);
        ASSERT_TRUE(direct.has_value()) << json.substr(0, 300);
        EXPECT_TRUE(*direct == PackedDocument(document)) << json.substr(0, 300);
        EXPECT_EQ(direct->unpack(), document) << json.substr(0, 300);
        EXPECT_EQ(document_to_json(*direct), json);
        expect_same_reading(json, "stored");
    }
}

TEST(DirectPackedRead, OtherFormsAndRefusedInputsReadAsTheCodecReadsThem) {
    for (const std::string& json : other_inputs()) expect_same_reading(json, "input");
}

TEST(DirectPackedRead, EveryCutAndEveryChangedByteOfAStoredDocumentReadsAsTheCodecReadsIt) {
    // Each stored form cut short at every byte, and with each byte in turn
    // replaced by characters that break or bend its JSON.
    const std::vector<Document> documents = stored_documents();
    for (std::size_t d = 0; d < documents.size(); ++d) {
        const std::string json = document_to_json(documents[d]);
        if (json.size() > 4000) continue;
        for (std::size_t cut = 0; cut < json.size(); ++cut)
            expect_same_reading(json.substr(0, cut), "document " + std::to_string(d) + " cut at " + std::to_string(cut));
        for (std::size_t at = 0; at < json.size(); ++at) {
            for (const char c : {' ', '}', ']', ',', '"', '0', '9', 'n', '\\'}) {
                std::string changed = json;
                changed[at] = c;
                expect_same_reading(changed, "document " + std::to_string(d) + " with '" + std::string(1, c) +
                                                 "' at " + std::to_string(at));
            }
        }
    }
}

TEST(DirectPackedRead, ADocumentAfterALargeOneOrAFailedOneIsReadWhole) {
    // The reader keeps its room between documents: nothing of one may stay
    // in the next.
    const Document large{{text(K::Quote, std::string(3 << 20, 'q'), {}, {{{0, 5}, {C::Red, none}}})}};
    const Document small{{text(K::Paragraph, "s"), image(9, "i.png", "c")}};
    const std::string refused = R"({"blocks":[{"Text":{"style":"Quote","text":"partly read"}},{"Text":{}}]})";
    for (const std::string& before : {document_to_json(large), refused}) {
        (void)packed_document_from_json(before);
        auto packed = packed_document_from_json(document_to_json(small));
        ASSERT_TRUE(packed);
        EXPECT_EQ(packed->unpack(), small);
        EXPECT_TRUE(*packed == PackedDocument(small));
    }
    auto again = packed_document_from_json(document_to_json(large));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->unpack(), large);
}

}  // namespace
}  // namespace direct_read_test
}  // namespace dovu
