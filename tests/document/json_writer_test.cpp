/*
 * Holds one DocumentJsonWriter through a series of edits and checks that each write returns the
 * same bytes as a one-shot document_to_json of the document as it then stands. Writer and document
 * are shared by all steps of a case, so what the writer keeps from one write is carried into the
 * next, and the order of the edits matters. A case starts from ten numbered bullets and a new
 * writer. Each result after an edit is also parsed back and its blocks compared with the
 * document's.
 */
#include "document/document_json_writer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "document/document_json.hpp"

namespace dovu {
namespace {

using K = TextStyle::Kind;

Block text(std::string t, TextStyle style = K::Paragraph) {
    return Block(TextBlock{style, std::move(t), BlockFormat{}, {}, std::nullopt});
}

// Only the first id byte varies with n, so two images with different n differ in id and name,
// while the same n gives the same id and name again.
Block image(std::uint8_t n) {
    Uuid::Bytes bytes{};
    bytes[0] = n;
    Attachment a;
    a.id = Uuid(bytes);
    a.name = "picture " + std::to_string(n) + ".png";
    a.format = ImageFormat::Png;
    return Block(std::move(a));
}

// The quotes and the line feed in each text have to be escaped in JSON, and the number keeps the
// blocks distinct: numbered(2) holds block "0" and block "1".
Document numbered(int count) {
    Document d;
    for (int i = 0; i < count; ++i) d.blocks.push_back(text("block \"" + std::to_string(i) + "\"\n", K::Bullet));
    return d;
}

// Every write of a series of edits gives the bytes document_to_json gives,
// whatever the writer kept from the writes before.
TEST(DocumentJsonWriter, EveryWriteOfASeriesOfEditsIsTheDocumentsJson) {
    using Edit = std::function<void(Document&)>;
    struct Case {
        const char* name;
        std::vector<Edit> edits;
    };
    // The edit captures i and t by value because it runs long after set_text has returned.
    // std::get throws if block i holds an image, so the index must name a text block at that step.
    auto set_text = [](std::size_t i, std::string t) {
        return [i, t](Document& d) { std::get<TextBlock>(d.blocks[i].content).text = t; };
    };
    const std::vector<Case> cases = {
        {"the same document twice", {[](Document&) {}, [](Document&) {}}},
        {"a key in the first, a middle and the last block",
         {set_text(0, "x"), set_text(4, "y"), set_text(9, "z"), set_text(4, "y2")}},
        {"a block's style, format and colours change",
         {[](Document& d) { std::get<TextBlock>(d.blocks[3].content).style = TextStyle::task(true); },
          [](Document& d) { std::get<TextBlock>(d.blocks[3].content).format.indent = 2; },
          [](Document& d) {
              std::get<TextBlock>(d.blocks[3].content).colors.push_back(
                  ColorSpan{Range{0, 3}, TextColors{PaletteColor::Red, std::nullopt}});
          },
          [](Document& d) { std::get<TextBlock>(d.blocks[9].content).code_language = "cpp"; }}},
        {"blocks inserted at the start, in the middle and at the end",
         {[](Document& d) { d.blocks.insert(d.blocks.begin(), text("new first")); },
          [](Document& d) { d.blocks.insert(d.blocks.begin() + 5, text("new middle")); },
          [](Document& d) { d.blocks.push_back(text("new last")); },
          [](Document& d) { d.blocks.insert(d.blocks.begin() + 2, {text("a"), text("b"), image(1)}); }}},
        {"blocks removed and a block split in two",
         {[](Document& d) { d.blocks.erase(d.blocks.begin()); },
          [](Document& d) { d.blocks.erase(d.blocks.begin() + 3, d.blocks.begin() + 6); },
          [](Document& d) { d.blocks.pop_back(); },
          [](Document& d) {
              // The writer sees a split as one changed block followed by a new one. The removals
              // before it leave 10 - 1 - 3 - 1 = 5 blocks, so index 1 exists.
              std::get<TextBlock>(d.blocks[1].content).text = "left";
              d.blocks.insert(d.blocks.begin() + 2, text("right"));
          }}},
        {"equal blocks side by side, one of them removed",
         {[](Document& d) { d.blocks.assign(6, text("same")); },
          [](Document& d) { d.blocks.erase(d.blocks.begin() + 2); },
          [](Document& d) { d.blocks.insert(d.blocks.begin() + 1, text("same")); }}},
        {"emptied, then filled again with other blocks",
         {[](Document& d) { d.blocks.clear(); }, [](Document& d) { d.blocks.push_back(image(2)); },
          [](Document& d) { d = numbered(3); }, [](Document& d) { d.blocks.clear(); }}},
        {"another note altogether",
         {[](Document& d) { d = numbered(4); }, [](Document& d) { d = numbered(12); },
          [](Document& d) { d.blocks.assign(2, image(3)); }}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made once per case and outside the step loop; a writer made for each step would have no
        // earlier writes to draw on.
        DocumentJsonWriter writer;
        Document document = numbered(10);
        EXPECT_EQ(writer.write(document), document_to_json(document));
        for (std::size_t step = 0; step < c.edits.size(); ++step) {
            SCOPED_TRACE(step);
            c.edits[step](document);
            const std::string written = writer.write(document);
            ASSERT_EQ(written, document_to_json(document));
            // And it reads back as the document.
            auto read = document_from_json(written);
            ASSERT_TRUE(read);
            EXPECT_EQ(read->blocks, document.blocks);
        }
    }
}

}  // namespace
}  // namespace dovu
