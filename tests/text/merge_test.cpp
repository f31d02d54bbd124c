/*
 * Checks the three-way merge of block lists and the splitting of a text into merge tokens. Each
 * merge test builds a base, a remote and a local list with the small helpers here and passes them
 * in that order. The result is an optional: it holds the merged blocks, or nothing when the two
 * sides conflict. The cases go from whole blocks down to words, colours, styles and images, and
 * the last test looks at the tokens on their own.
 */
#include "merge/merge.hpp"

#include <gtest/gtest.h>

using dovu::Attachment;
using dovu::Block;
using dovu::ColorSpan;
using dovu::PaletteColor;
using dovu::TextBlock;
using dovu::TextStyle;
using Blocks = std::vector<Block>;

namespace {
// Colours and code language keep their defaults, so a test that needs them sets them through
// as_text() afterwards.
Block para(std::string text, TextStyle style = TextStyle::Kind::Paragraph) {
    TextBlock t;
    t.style = style;
    t.text = std::move(text);
    return Block(std::move(t));
}
// The id is all zero but for its last byte, so two calls with the same id_byte describe the same
// image even when caption or size differ. The name is the same for all ids and cannot tell images
// apart.
Block image(uint8_t id_byte, std::string caption = "", uint8_t size = 100) {
    Attachment a;
    std::array<uint8_t, 16> bytes{};
    bytes[15] = id_byte;
    a.id = dovu::Uuid(bytes);
    a.name = "pic.png";
    a.caption = std::move(caption);
    a.size_percent = size;
    return Block(std::move(a));
}
std::vector<std::string> texts(const Blocks& blocks) {
    std::vector<std::string> out;
    // as_text() yields null for an image, which is tested before the text is read; the placeholder
    // keeps the image's position in the list.
    for (const auto& b : blocks) out.push_back(b.as_text() ? b.as_text()->text : "<image>");
    return out;
}
}  // namespace

TEST(MergeBlocks, TextCases) {
    struct Case {
        const char* name;
        std::vector<std::string> base, remote, local;
        // nullopt means the merge is refused. An empty list would mean something else: a merge
        // that succeeds and leaves no blocks.
        std::optional<std::vector<std::string>> expected;
    };
    const std::vector<Case> cases = {
        {"remote unchanged", {"a", "b"}, {"a", "b"}, {"a", "x"}, std::vector<std::string>{"a", "x"}},
        {"local unchanged", {"a", "b"}, {"a", "y"}, {"a", "b"}, std::vector<std::string>{"a", "y"}},
        {"different blocks", {"a", "b", "c"}, {"A", "b", "c"}, {"a", "b", "C"},
         std::vector<std::string>{"A", "b", "C"}},
        {"both append", {"a"}, {"a", "r1", "r2"}, {"a", "l1"}, std::vector<std::string>{"a", "r1", "r2", "l1"}},
        {"both delete the same", {"a", "b", "c"}, {"a", "c"}, {"a", "c"}, std::vector<std::string>{"a", "c"}},
        {"delete against edit", {"a", "b", "c"}, {"a", "c"}, {"a", "B", "c"}, std::nullopt},
        {"two words of one paragraph", {"the quick brown fox"}, {"the slow brown fox"}, {"the quick brown cat"},
         std::vector<std::string>{"the slow brown cat"}},
        {"same word both ways", {"the quick fox"}, {"the slow fox"}, {"the fast fox"}, std::nullopt},
        {"same change twice", {"a b"}, {"a c"}, {"a c"}, std::vector<std::string>{"a c"}},
        {"two consecutive blocks paired", {"one", "two"}, {"One", "Two"}, {"one!", "two!"},
         std::vector<std::string>{"One!", "Two!"}},
        {"insert before a change", {"a", "b"}, {"a", "new", "b"}, {"a", "B"}, std::vector<std::string>{"a", "new", "B"}},
    };
    for (const auto& c : cases) {
        auto make = [](const std::vector<std::string>& v) {
            Blocks out;
            for (const auto& t : v) out.push_back(para(t));
            return out;
        };
        // The order of remote and local matters: in "both append" the remote's r1 and r2 come
        // before the local l1, so swapped arguments would give a, l1, r1, r2.
        auto merged = dovu::merge_blocks_three_way(make(c.base), make(c.remote), make(c.local));
        // Stops the test at the first case whose outcome differs, so that below a merged list is
        // present only when an expected one is, and *c.expected can be read.
        ASSERT_EQ(merged.has_value(), c.expected.has_value()) << c.name;
        if (merged) {
            EXPECT_EQ(texts(*merged), *c.expected) << c.name;
        }
    }
}

TEST(MergeBlocks, RemoteColourFollowsTheWordWhileLocalTypes) {
    Block base = para("hello world");
    Block remote = base;
    // Bytes 6 to 11, end excluded, are "world" in "hello world". The remote changes only the
    // colour, the local side only the text.
    remote.as_text()->colors = {ColorSpan{{6, 11}, {PaletteColor::Red, std::nullopt}}};
    Block local = para("oh hello world");
    auto merged = dovu::merge_blocks_three_way({base}, {remote}, {local});
    ASSERT_TRUE(merged);
    const TextBlock& t = *(*merged)[0].as_text();
    EXPECT_EQ(t.text, "oh hello world");
    ASSERT_EQ(t.colors.size(), 1u);
    // The local "oh " puts three bytes before the word, so 6 to 11 becomes 9 to 14.
    EXPECT_EQ(t.colors[0].range, (dovu::Range{9, 14}));
    EXPECT_EQ(t.colors[0].colors.foreground, PaletteColor::Red);
}

TEST(MergeBlocks, StyleAndCodeLanguage) {
    // Style, language and text merge separately within one block: the local side changes the first
    // two, the remote turns 1 into 2, and all three changes must survive.
    Block base = para("let x = 1;");
    Block local = para("let x = 1;", TextStyle::Kind::Code);
    local.as_text()->code_language = "rust";
    Block remote = para("let x = 2;");
    auto merged = dovu::merge_blocks_three_way({base}, {remote}, {local});
    ASSERT_TRUE(merged);
    const TextBlock& t = *(*merged)[0].as_text();
    EXPECT_EQ(t.style.kind, TextStyle::Kind::Code);
    EXPECT_EQ(t.code_language, "rust");
    EXPECT_EQ(t.text, "let x = 2;");

    // Heading1 against Quote conflicts; a Task checked on one side is checked.
    EXPECT_FALSE(dovu::merge_blocks_three_way({para("t")}, {para("t", TextStyle::Kind::Heading1)},
                                              {para("t!", TextStyle::Kind::Quote)}));
    auto task = dovu::merge_blocks_three_way({para("t", TextStyle::task(false))}, {para("t", TextStyle::task(true))},
                                             {para("tt", TextStyle::task(false))});
    ASSERT_TRUE(task);
    EXPECT_TRUE((*task)[0].as_text()->style.checked);
    EXPECT_EQ((*task)[0].as_text()->text, "tt");

    // A merged style other than Code drops the language.
    Block coded = para("x", TextStyle::Kind::Code);
    coded.as_text()->code_language = "c";
    Block coded_edit = coded;
    coded_edit.as_text()->text = "xy";
    // Copied from coded, so this block still carries the language "c" after its style changes. All
    // three inputs therefore have a language, and the merge itself has to clear it.
    Block plain = coded;
    plain.as_text()->style = TextStyle::Kind::Paragraph;
    auto dropped = dovu::merge_blocks_three_way({coded}, {coded_edit}, {plain});
    ASSERT_TRUE(dropped);
    EXPECT_EQ((*dropped)[0].as_text()->code_language, std::nullopt);
}

TEST(MergeBlocks, Images) {
    EXPECT_FALSE(dovu::merge_blocks_three_way({image(1, "a")}, {image(1, "b")}, {image(1, "c")}));
    // Caption and size are merged as separate properties: the remote alone changes 100 to 50, the
    // local side alone changes the caption, so there is no conflict.
    auto both = dovu::merge_blocks_three_way({image(1, "a", 100)}, {image(1, "a", 50)}, {image(1, "cap", 100)});
    ASSERT_TRUE(both);
    EXPECT_EQ((*both)[0].as_image()->caption, "cap");
    EXPECT_EQ((*both)[0].as_image()->size_percent, 50);
    // Text against image in one position.
    EXPECT_FALSE(dovu::merge_blocks_three_way({para("a")}, {image(1)}, {para("b")}));
    // The same image inserted in two places is refused, also through a shortcut.
    EXPECT_FALSE(dovu::merge_blocks_three_way({para("a"), para("b")}, {image(1), para("a"), para("b")},
                                              {para("a"), para("b"), image(1)}));
    // Local equals base here, so the remote list could be taken over whole; the check for a
    // repeated image has to apply on that path as well.
    EXPECT_FALSE(dovu::merge_blocks_three_way({}, {image(1), image(1)}, {}));
}

TEST(SplitMergeTokens, IgnoresBrokenSpansAndSplitsByCluster) {
    // "e" + combining acute is one cluster; an overlapping and an off-boundary span are ignored.
    const std::string text = "ae\xCC\x81z";
    dovu::ColorSpans spans = {
        {{0, 4}, {PaletteColor::Blue, std::nullopt}},
        {{1, 2}, {PaletteColor::Red, std::nullopt}},     // overlaps the first
        {{4, 9}, {PaletteColor::Green, std::nullopt}},   // past the end
        {{3, 5}, {std::nullopt, PaletteColor::Gray}},    // starts inside a character
    };
    // The text is five bytes: "a" at 0, the accented "e" at 1 to 4 and "z" at 4, which makes three
    // tokens.
    auto tokens = dovu::split_merge_tokens(text, spans);
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[1].text, "e\xCC\x81");
    ASSERT_EQ(tokens[1].pieces.size(), 1u);
    // Piece offsets count from the token's own start: the blue span ends at byte 4 of the text,
    // which is byte 3 of this token.
    EXPECT_EQ(tokens[1].pieces[0].start, 0u);
    EXPECT_EQ(tokens[1].pieces[0].end, 3u);
    EXPECT_TRUE(tokens[2].pieces.empty());
}
