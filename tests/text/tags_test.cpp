#include "discovery/tags.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "unicode/unicode.hpp"

using dovu::Block;
using dovu::TextBlock;
using dovu::TextStyle;

namespace {
Block text_block(std::string text, TextStyle::Kind kind = TextStyle::Kind::Paragraph) {
    TextBlock t;
    t.style = kind;
    t.text = std::move(text);
    return Block(std::move(t));
}
}  // namespace

TEST(ParseTagAt, Grammar) {
    struct Case {
        std::string text;
        size_t at;
        std::optional<std::string> body;
    };
    const std::vector<Case> cases = {
        {"#tag", 0, "tag"},
        {"a #tag", 2, "tag"},
        {"a\t#tag", 2, "tag"},
        {"a\n#tag", 2, "tag"},
        {"\xE3\x80\x80#tag", 3, "tag"},          // ideographic space
        {"(#tag)", 1, "tag"},                    // ends at the closing parenthesis
        {"\xE3\x80\x8C#tag", 3, "tag"},          // 「
        {"a#tag", 1, std::nullopt},
        {"a.#tag", 2, std::nullopt},
        {"##tag", 1, std::nullopt},              // after another hash sign
        {"##tag", 0, std::nullopt},
        {"#a-b_c--", 0, "a-b_c"},                // trailing hyphens cut, inner kept
        {"#-ab", 0, std::nullopt},
        {"#_ab", 0, std::nullopt},
        {"#---", 0, std::nullopt},
        {"#2024", 0, "2024"},
        {"#\xED\x95\x9C\xEA\xB8\x80", 0, "\xED\x95\x9C\xEA\xB8\x80"},  // Hangul
        {"#", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto tag = dovu::parse_tag_at(c.text, c.at);
        ASSERT_EQ(tag.has_value(), c.body.has_value()) << c.text;
        if (tag) {
            EXPECT_EQ(std::string(tag->body), *c.body) << c.text;
        }
    }
}

TEST(DocumentTags, CountsLowerCasedTagsOutsideCodeBlocks) {
    std::vector<Block> blocks = {
        text_block("#Work and #work #b"),
        text_block("#a#b together"),  // the second sign follows a word character
        text_block("#skip", TextStyle::Kind::Code),
        text_block("#quoted", TextStyle::Kind::Quote),
    };
    const dovu::TagCounts expected = {{"a", 1}, {"b", 1}, {"quoted", 1}, {"work", 2}};
    EXPECT_EQ(dovu::document_tags(blocks), expected);
}

TEST(TagOccurrences, WalksInBlockAndOffsetOrder) {
    std::vector<Block> blocks = {text_block("#x and #X"), text_block("#x", TextStyle::Kind::Code),
                                 text_block("y #x")};
    auto all = dovu::tag_occurrences(blocks, "x");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1], (dovu::TagPlace{0, 7}));
    EXPECT_EQ(all[2], (dovu::TagPlace{2, 2}));

    EXPECT_EQ(dovu::next_tag_occurrence(0, "#x and #X", "x", dovu::TagPlace{0, 0}), (dovu::TagPlace{0, 7}));
    EXPECT_EQ(dovu::next_tag_occurrence(0, "#x and #X", "x", dovu::TagPlace{0, 7}), std::nullopt);
    EXPECT_EQ(dovu::next_tag_occurrence(2, "y #x", "x", dovu::TagPlace{0, 7}), (dovu::TagPlace{2, 2}));
}

TEST(NoteMatchesQuery, AliasPathsAndTextButNotImages) {
    std::vector<Block> blocks = {text_block("Meeting NOTES")};
    dovu::Attachment img;
    img.caption = "holiday";
    img.name = "beach.png";
    blocks.push_back(Block(img));
    const dovu::PackedDocument document(blocks);
    EXPECT_TRUE(dovu::note_matches_query("notes", std::nullopt, {}, document));
    EXPECT_TRUE(dovu::note_matches_query("proj", std::string("My Project"), {}, document));
    EXPECT_TRUE(dovu::note_matches_query("docs", std::nullopt, {"/home/u/Docs/a.md"}, document));
    EXPECT_FALSE(dovu::note_matches_query("holiday", std::nullopt, {}, document));
    EXPECT_FALSE(dovu::note_matches_query("beach", std::nullopt, {}, document));
}

// The search text made once per note answers every query as the test over
// the note's parts does: a match never spans two parts, and the empty query
// matches a note that has any part.
TEST(NoteMatchesQuery, TheKeptSearchTextAnswersAsTheParts) {
    std::vector<Block> blocks = {text_block("Meeting NOTES"), text_block("let x = 1;", dovu::TextStyle::Kind::Code)};
    dovu::Attachment img;
    img.caption = "holiday";
    blocks.push_back(Block(img));
    struct Note {
        std::optional<std::string> alias;
        std::vector<std::string> paths;
        std::vector<Block> blocks;
    };
    const Note notes[] = {
        {std::string("My Project"), {"/home/u/Docs/a.md", std::string("/bad/\xFF.md")}, blocks},
        {std::nullopt, {}, {}},
        {std::string(""), {}, {}},
        {std::nullopt, {"/x/\xC4\xB0stanbul.md"}, {text_block("ÄRGER")}},
    };
    const std::string queries[] = {"", "notes", "proj", "docs", "holiday", "project/", "notesl", "let x", "x = 1", "\xEF\xBF\xBD", "i\xCC\x87stanbul",
                                   "ärger", "ÄRGER", "/", "u/docs/a"};
    for (const Note& n : notes) {
        const dovu::PackedDocument document(n.blocks);
        const std::string text = dovu::note_search_text(n.alias, n.paths, document);
        for (const std::string& q : queries) {
            EXPECT_EQ(dovu::search_text_matches(q, text), dovu::note_matches_query(q, n.alias, n.paths, document))
                << "query \"" << q << "\", alias " << n.alias.value_or("(none)");
        }
    }
}

// Tags, searches and titles are compared lower-cased: ASCII letters only
// change from A to Z (the neighbours "@", "[" and "`" stay), and anything
// beyond ASCII takes the full mapping, which may change a text's length.
TEST(ToLower, FullMappingWithOnlyAToZChangingInAscii) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"Meeting NOTES 12", "meeting notes 12"},
        {"@AZ[`az{", "@az[`az{"},
        {"\xC3\x80gAL", "\xC3\xA0gal"},           // ÀgAL
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // İ becomes i and a combining dot
        {"\xE2\x84\xAA", "k"},                    // the Kelvin sign
    };
    for (const auto& [text, lower] : cases) EXPECT_EQ(dovu::unicode::to_lower(text), lower) << text;
}
