/*
 * Packs documents into PackedDocument and checks that nothing is lost, that the buffer has the
 * expected size, and that equality and copying behave. The list from documents() feeds the round
 * trip, equality and copy tests, while the size test has its own cases with sums worked out by
 * hand. The plain Document serves as the reference: packed results are unpacked, viewed block by
 * block, or turned into JSON and compared with it.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "document/document_json.hpp"
#include "document/packed_document.hpp"
#include "sample_blocks.hpp"

namespace dovu {
namespace packed_test {
namespace {

using C = PaletteColor;
using K = TextStyle::Kind;
using sample_blocks::id_of;
using sample_blocks::image;
using sample_blocks::kFar;
using sample_blocks::none;
using sample_blocks::text;

// Documents with every kind of member, each member at its edges.
std::vector<std::pair<const char*, Document>> documents() {
    // Entries must differ from each other, because the equality test expects a match only at equal
    // indices, and the copy test picks entry 3 by position. Span offsets count bytes: "héllo
    // wörld" has 13, and the edge at 9 falls inside the two-byte ö, so ranges must come back as
    // given, not snapped to characters. The string with a NUL passes its length, as the literal
    // alone would stop after "a". The 70000-byte text is longer than a 16-bit length can express.
    return {
        {"empty", Document{}},
        {"one empty paragraph", Document{{text(K::Paragraph, "")}}},
        {"every style",
         Document{{text(K::Heading1, "h1"), text(K::Heading2, "h2"), text(K::Heading3, "h3"), text(K::Bullet, "b"),
                   text(K::Numbered, "n"), text(K::Toggle, "t"), text(TextStyle::task(true), "done"),
                   text(TextStyle::task(false), "open"), text(K::Quote, "q"), text(K::Code, "c")}}},
        {"formats and spans",
         Document{{text(K::Bullet, "héllo wörld", BlockFormat{3, C::Red, none},
                        {{{0, 3}, {C::Gray, none}}, {{4, 9}, {none, C::Violet}}, {{9, 13}, {C::Blue, C::Green}}}),
                   text(K::Paragraph, "x", BlockFormat{0, none, C::Amber})}}},
        // Spans from outside a stored body may lie beyond their text.
        {"spans past their text", Document{{text(K::Paragraph, "ab", {}, {{{5, kFar}, {C::Red, none}}, {{kFar, 1}, {}}})}}},
        {"code language empty and set",
         Document{{text(K::Code, "int x;", {}, {}, std::string()), text(K::Code, "fn f() {}", {}, {}, "rust"),
                   text(K::Code, "plain")}}},
        {"images",
         Document{{image(1, "photo.png"), image(2, "사진.jpg", "a caption", 40, ImageSize{640, 480}, ImageFormat::Jpeg),
                   image(3, "", "", 0, ImageSize{0, 65535}, ImageFormat::Gif), text(K::Paragraph, "after")}}},
        {"texts with NUL and long ones",
         Document{{text(K::Paragraph, std::string("a\0b", 3)), text(K::Quote, std::string(70000, 'z'))}}},
    };
}

TEST(PackedDocument, GivesBackTheDocumentAndItsJsonExactly) {
    for (const auto& [name, document] : documents()) {
        const PackedDocument packed(document);
        EXPECT_EQ(packed.size(), document.blocks.size()) << name;
        EXPECT_EQ(packed.unpack(), document) << name;
        // The packed overloads are compared with the plain ones, so a stored document must yield
        // the same JSON and the same revision whichever form it is held in.
        EXPECT_EQ(document_to_json(packed), document_to_json(document)) << name;
        EXPECT_EQ(document_revision(packed), document_revision(document)) << name;
        // Block by block, through the views.
        for (std::size_t i = 0; i < document.blocks.size(); ++i) {
            const BlockView view = packed[i];
            EXPECT_EQ(view.to_block(), document.blocks[i]) << name << " block " << i;
            const TextBlock* t = document.blocks[i].as_text();
            // An ASSERT leaves the test at once, which protects the dereferences in both branches
            // below: a wrong kind stops here instead of reading an empty result.
            ASSERT_EQ(view.is_text(), t != nullptr) << name << " block " << i;
            if (t != nullptr) {
                const auto v = view.as_text();
                ASSERT_TRUE(v);
                EXPECT_FALSE(view.as_image());
                EXPECT_EQ(v->text, t->text);
                EXPECT_EQ(v->style, t->style);
                EXPECT_EQ(v->format, t->format);
                EXPECT_EQ(v->colors.to_vector(), t->colors);
                // Through the view only the presence of a code language is compared; its content
                // is covered by the unpack() comparison above.
                EXPECT_EQ(v->code_language.has_value(), t->code_language.has_value());
                EXPECT_EQ(v->is_list_like(), t->is_list_like());
            } else {
                const auto v = view.as_image();
                ASSERT_TRUE(v);
                EXPECT_EQ(v->to_attachment(), *document.blocks[i].as_image());
            }
        }
    }
}

// Every loaded note is kept packed, and most blocks are plain text: such a
// block costs its text and 16 bytes, while spans, a code language or an
// image take 16 more for their places.
TEST(PackedDocument, APlainTextBlockTakesItsTextAndSixteenBytes) {
    struct Case {
        const char* name;
        Document document;
        std::size_t bytes;
    };
    // Each sum starts with 4 for the document, then 16 or 32 per block, then the contents. Three
    // plain blocks give 4 + 48 + 6 = 58, the 6 being "one" and "two". The code block gives 4 + 32
    // + 3 = 39, the 3 being "x" and "go". For the image, "a.png" and "c" make 6 and its other data
    // 20. Formatting without spans adds nothing.
    const Case cases[] = {
        {"plain paragraphs", Document{{text(K::Paragraph, "one"), text(K::Heading1, "two"), text(TextStyle::task(true), "")}},
         4 + 3 * 16 + 6},
        {"formatted without spans", Document{{text(K::Bullet, "ab", BlockFormat{2, C::Red, C::Blue})}}, 4 + 16 + 2},
        {"a span", Document{{text(K::Paragraph, "ab", {}, {{{0, 1}, {C::Red, none}}})}}, 4 + 32 + 18 + 2},
        {"a code language", Document{{text(K::Code, "x", {}, {}, "go")}}, 4 + 32 + 3},
        {"an image", Document{{image(1, "a.png", "c")}}, 4 + 32 + 6 + 20},
    };
    for (const Case& c : cases) EXPECT_EQ(PackedDocument(c.document).byte_size(), c.bytes) << c.name;
}

TEST(PackedDocument, EqualExactlyWhenTheDocumentsAre) {
    const auto all = documents();
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = 0; j < all.size(); ++j) {
            // Both sides are packed separately even when i equals j, so a match has to come from
            // the contents and not from a shared object.
            EXPECT_EQ(PackedDocument(all[i].second) == PackedDocument(all[j].second), i == j)
                << all[i].first << " vs " << all[j].first;
        }
    }
    // Each member on its own makes a difference; a code language that is
    // empty is not one that is missing, and a Paragraph's unused checked
    // flag is none.
    const Document base{{text(K::Paragraph, "a", {}, {{{0, 1}, {C::Red, none}}})}};
    // Each entry departs from base in one member: style, text, format, span colours, code
    // language, and finally the spans themselves.
    const std::vector<Document> changed = {
        Document{{text(K::Quote, "a", {}, {{{0, 1}, {C::Red, none}}})}},
        Document{{text(K::Paragraph, "b", {}, {{{0, 1}, {C::Red, none}}})}},
        Document{{text(K::Paragraph, "a", BlockFormat{1, none, none}, {{{0, 1}, {C::Red, none}}})}},
        Document{{text(K::Paragraph, "a", {}, {{{0, 1}, {none, C::Red}}})}},
        Document{{text(K::Paragraph, "a", {}, {{{0, 1}, {C::Red, none}}}, std::string())}},
        Document{{text(K::Paragraph, "a")}},
    };
    for (const Document& other : changed) {
        // The comparison is made in both directions, each time with a packed left side and a plain
        // Document on the right.
        EXPECT_FALSE(PackedDocument(base) == other) << document_to_json(other);
        EXPECT_FALSE(PackedDocument(other) == base) << document_to_json(other);
    }
    Document unchecked = base;
    // On a Paragraph the flag has no meaning, so setting it must leave the packed form equal to
    // base; the Task pair below shows that there it does count.
    unchecked.blocks[0].as_text()->style.checked = true;
    EXPECT_EQ(PackedDocument(unchecked), base);
    EXPECT_FALSE(PackedDocument(Document{{text(TextStyle::task(true), "a")}}) ==
                 Document{{text(TextStyle::task(false), "a")}});
    EXPECT_FALSE(PackedDocument(Document{{image(1, "a.png")}}) == Document{{image(2, "a.png")}});
    // A percent of 100 is the default of image(), so the two differ only in the size: a missing
    // size is not the same as a present, default one.
    EXPECT_FALSE(PackedDocument(Document{{image(1, "a.png")}}) == Document{{image(1, "a.png", "", 100, ImageSize{})}});
}

TEST(PackedDocument, CopiesAndMovesKeepTheBlocks) {
    const Document document = documents()[3].second;
    PackedDocument packed(document);
    PackedDocument copy = packed;
    EXPECT_EQ(copy.unpack(), document);
    PackedDocument moved = std::move(packed);
    EXPECT_EQ(moved.unpack(), document);
    // Assigning an empty document over a filled one must drop the old blocks, and assigning moved
    // afterwards must fill the copy again.
    copy = PackedDocument();
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(copy.unpack(), Document{});
    copy = moved;
    EXPECT_EQ(copy, moved);
    // Held in one buffer of about the texts' size.
    EXPECT_LT(moved.byte_size(), 200u);
}

}  // namespace
}  // namespace packed_test
}  // namespace dovu
