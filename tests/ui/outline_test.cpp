/*
 * Checks which blocks of a note become outline rows and how each row looks. Each case's blocks are
 * given ids by views, passed to outline_rows with an optional jump target, and the resulting rows
 * are flattened by describe into strings, so one comparison covers text, padding, marks, block id
 * and order.
 */
#include "ui/panels/outline.hpp"

#include <gtest/gtest.h>

#include "sidebar_notes.hpp"

using namespace dovu;
using namespace dovu::ui;
using dovu::testing::text_block;
using Kind = TextStyle::Kind;

namespace {

std::vector<editor::EditorBlock> views(std::vector<Block> blocks) {
    std::vector<editor::EditorBlock> out;
    // Ids start at 10 so that they differ from positions: a row that carried its block's index
    // instead of its id would fail.
    editor::BlockId id = 10;
    for (auto& b : blocks) {
        editor::EditorBlock v;
        v.id = id++;
        v.block = std::move(b);
        out.push_back(std::move(v));
    }
    return out;
}

// "text@padding" with "!" for heavy rows and "*" for the highlighted one.
std::vector<std::string> describe(const std::vector<OutlineRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
        // The cast drops any fraction, so paddings are compared in whole units only.
        std::string s = r.text + "@" + std::to_string(static_cast<int>(r.left_padding));
        if (r.heavy) s += "!";
        if (r.highlighted) s += "*";
        out.push_back(s + "#" + std::to_string(r.block));
    }
    return out;
}

}  // namespace

TEST(Outline, HeadingRows) {
    Attachment image;
    struct Case {
        const char* name;
        std::vector<Block> blocks;
        std::optional<editor::BlockId> jump;
        // Blocks without a row still use up an id: in "three levels" the heading of spaces is 11,
        // so the rows go from #10 to #12.
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"empty note", {}, std::nullopt, {}},
        {"three levels; a heading of spaces is none",
         {text_block("Title", Kind::Heading1), text_block("  \u3000 ", Kind::Heading2),
          text_block("Deep", Kind::Heading3), text_block("Mid", Kind::Heading2)},
         std::nullopt,
         {"Title@8!#10", "Deep@32#12", "Mid@20#13"}},
        {"other styles and images never give rows",
         {text_block("p"), text_block("b", Kind::Bullet), text_block("n", Kind::Numbered),
          text_block("t", Kind::Toggle), text_block("k", Kind::Task), text_block("q", Kind::Quote),
          text_block("# c", Kind::Code), Block(image)},
         std::nullopt,
         {}},
        {"text trimmed; the jump target highlighted",
         {text_block("para"), text_block("  One \n", Kind::Heading1), text_block("Two", Kind::Heading2)},
         editor::BlockId{12},
         {"One@8!#11", "Two@20*#12"}},
        {"a jump target that is no heading highlights nothing",
         {text_block("para"), text_block("One", Kind::Heading1)},
         editor::BlockId{10},
         {"One@8!#11"}},
    };
    for (const auto& c : cases) {
        // views takes its vector by value, so it moves from a copy and the case stays intact.
        EXPECT_EQ(describe(outline_rows(views(c.blocks), c.jump)), c.rows) << c.name;
    }
}
