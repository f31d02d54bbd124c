#include "discovery/tags.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "unicode/unicode.hpp"
#include "utf8/utf8.hpp"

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

// The search as it was first written, kept here as the measure of the one
// over the notes' own texts: a lower-cased copy of each text (a linked path
// repaired first), searched as it is.
bool copy_search(std::string_view query, const std::optional<std::string>& alias,
                 const std::vector<std::string>& paths, const dovu::PackedDocument& document) {
    auto contains = [&](std::string_view text) { return dovu::unicode::to_lower(text).find(query) != std::string::npos; };
    if (alias && contains(*alias)) return true;
    for (const auto& p : paths)
        if (contains(dovu::utf8::to_valid(p))) return true;
    for (const dovu::BlockView b : document)
        if (const auto t = b.as_text(); t && contains(t->text)) return true;
    return false;
}

// The search folds each text as it compares (or compares a lower-case text
// as it is) and answers every query as the lower-cased copies did: letters
// whose lower case has another length (Turkish dotted capital I), that
// depend on their neighbours (Greek final sigma), that have no case (Korean)
// or that decompose (combining marks); a match never spans two texts, and
// the empty query matches a note that has any text.
TEST(NoteMatchesQuery, FoldingAsItComparesAnswersAsTheLowerCasedCopies) {
    auto code_block = [](std::string text, std::string language) {
        TextBlock t;
        t.style = TextStyle::Kind::Code;
        t.text = std::move(text);
        t.code_language = std::move(language);
        return Block(std::move(t));
    };
    dovu::Attachment pictured;
    pictured.name = "beach.png";
    pictured.caption = "picture";
    std::vector<Block> mixed = {text_block("Meeting NOTES"), text_block("let x = 1;", dovu::TextStyle::Kind::Code)};
    dovu::Attachment img;
    img.caption = "holiday";
    mixed.push_back(Block(img));
    struct Note {
        std::optional<std::string> alias;
        std::vector<std::string> paths;
        std::vector<Block> blocks;
    };
    const Note notes[] = {
        {std::string("My Project"), {"/home/u/Docs/a.md", std::string("/bad/\xFF.md")}, mixed},
        {std::nullopt, {}, {}},
        {std::string(""), {}, {}},
        {std::nullopt, {"/x/\xC4\xB0stanbul.md"}, {text_block("ÄRGER")}},
        // Turkish: İ lower-cases to i and a combining dot, I to i, ı stays.
        {std::nullopt, {}, {text_block("\xC4\xB0ZM\xC4\xB0R and Istanbul, kap\xC4\xB1")}},
        // German: ß stays, capital ẞ becomes ß; Kelvin sign becomes k.
        {std::string("Stra\xC3\x9F" "e"), {}, {text_block("GRO\xE1\xBA\x9E" "E 5 \xE2\x84\xAA")}},
        // Greek: the capital sigma at a word's end becomes the final form.
        {std::nullopt, {}, {text_block("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91"), text_block("\xCE\xA3")}},
        // Korean (no case at all) beside Latin capitals, and combining marks.
        {std::nullopt, {"/Notes/\xED\x95\x9C\xEA\xB8\x80.md"},
         {text_block("\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEB\xA9\x94\xEB\xAA\xA8"), text_block("Cafe\xCC\x81 \xC3\x89T\xC3\x89")}},
        // Across blocks, and tags.
        {std::nullopt, {}, {text_block("the end of one"), text_block("block and #Plan #SEED")}},
        // Long ASCII text (compared eight bytes at a time): matches across
        // those steps and at the very end, capitals beside '@', '[', '`'
        // and '{'; and an ASCII opening followed by Turkish and Greek.
        {std::nullopt, {}, {text_block("The QUICK brown Fox jumps over the lazy DOG@[`{ and ends in Zz")}},
        {std::nullopt, {}, {text_block("A long ASCII opening of the text, then \xC4\xB0stanbul and \xCE\x9F\xCE\xA3")}},
        // Text with NUL bytes of its own.
        {std::nullopt, {}, {text_block(std::string("a\0B", 3))}},
        // Texts packed one after the other are searched together: a match
        // over the seam of two blocks does not count, one after it in the
        // next block does; lower-case texts (compared as they are) and ASCII
        // ones with capitals (folded), longer than one step of sixteen.
        {std::nullopt, {"/notes/plan.md"},
         {text_block("a lower-case text that runs past sixteen bytes, then ends in zab"), text_block("cabc xyz"),
          text_block(""), text_block("the last one ends in q")}},
        {std::nullopt, {"/Notes/Plan.md"},
         {text_block("AN ASCII TEXT WITH CAPITALS THAT RUNS PAST SIXTEEN BYTES, THEN ENDS IN ZAB"),
          text_block("CABC XYZ"), text_block("The Last One Ends In Q")}},
        // A code block's language, and an image's name and caption, lie
        // between texts: never part of a match, nor a seam to match over.
        {std::nullopt, {}, {code_block("int Main", "CPP"), text_block("Tail end"), Block(pictured), text_block("After")}},
        // Lower-case beyond ASCII: compared as it is.
        {std::string("caf\xC3\xA9"), {"/notes/cr\xC3\xA8me.md"},
         {text_block("cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e and more lower-case words after it"), text_block("\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4")}},
    };
    const std::string queries[] = {"", "notes", "proj", "docs", "holiday", "project/", "notesl", "let x", "x = 1",
                                   "\xEF\xBF\xBD", "i\xCC\x87stanbul", "ärger", "ÄRGER", "/", "u/docs/a",
                                   "i\xCC\x87zmi\xCC\x87r", "izmir", "istanbul", "kap\xC4\xB1", "kapi",
                                   "stra\xC3\x9F" "e", "strasse", "gro\xC3\x9F" "e", "5 k", "k",
                                   "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83",
                                   "\xCF\x83\xCE\xB1", "\xCF\x82", "\xCF\x83",
                                   "\xED\x95\x9C\xEA\xB5\xAD", "\xEC\x96\xB4 \xEB\xA9\x94", "notes/\xED\x95\x9C",
                                   "cafe\xCC\x81", "caf\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xCC\x81",
                                   "one block", "oneblock", "#plan", "#seed", "#Plan",
                                   std::string("a\0b", 3), std::string("\0", 1), "E", "M",
                                   "quick brown fox", "k brown", "the lazy dog@[`{", "dog@[`{ and ends in zz", "zz",
                                   "ends in zz!", "@[`{", "z", "of the text, then i\xCC\x87", "long ascii opening",
                                   "\xCE\xBF\xCF\x82", "opening of", "then i",
                                   "abc", "zabc", "bc xyz", "zab", "sixteen bytes", "ends in q", "xyzthe", "q",
                                   "maincpp", "cpp", "main", "cpptail", "tail end", "endbeach", "beach", "pic",
                                   "picture", "after", "end after", "cr\xC3\xA8me br", "\xC3\xA9" "e and",
                                   "it\xED\x95\x9C", "caf\xC3\xA9", "notes/cr"};
    for (const Note& n : notes) {
        const dovu::PackedDocument document(n.blocks);
        for (const std::string& q : queries) {
            EXPECT_EQ(dovu::note_matches_query(q, n.alias, n.paths, document), copy_search(q, n.alias, n.paths, document))
                << "query \"" << q << "\", alias " << n.alias.value_or("(none)");
        }
    }
}

// The finder answers as the lower-cased text's own find, wherever the part
// lies: at every place of texts shorter and longer than its sixteen-byte
// steps, at the very end, beside bytes that are almost a letter's capital,
// and for parts of one byte, of two and longer than a step.
TEST(PartFinder, FindsWhatTheLowerCasedTextsFindAtEveryPlace) {
    using Text = dovu::unicode::PartFinder::Text;
    const std::string parts[] = {"q", "z", "@", "n1", "needle", "a needle longer than sixteen", "[`{"};
    for (const std::string& part : parts) {
        const dovu::unicode::PartFinder finder(part);
        for (std::size_t length = 0; length <= 48; ++length) {
            for (std::size_t at = 0; at <= length; ++at) {
                // Filler that holds the part's bytes (and their capitals and
                // neighbours) but not the part, then the part in capitals.
                std::string text;
                for (std::size_t i = 0; i < length; ++i) text += "xN@E[D`{L"[i % 9];
                std::string upper = part;
                for (char& ch : upper)
                    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
                text.insert(at, upper);
                const std::string lower = dovu::unicode::to_lower(text);
                for (std::size_t from : {std::size_t{0}, at, at + 1}) {
                    const std::size_t expected = lower.find(part, from);
                    EXPECT_EQ(finder.find(text, from, Text::Ascii), expected)
                        << "part \"" << part << "\" in \"" << text << "\" from " << from;
                    EXPECT_EQ(finder.find(lower, from, Text::OwnLowerCase), expected)
                        << "part \"" << part << "\" in \"" << lower << "\" from " << from;
                }
            }
        }
    }
    // A part with a capital or a byte beyond ASCII is in no folded ASCII
    // text; in a lower-case text it is found byte for byte.
    EXPECT_EQ(dovu::unicode::PartFinder("N").find("aNa", 0, Text::Ascii), std::string_view::npos);
    EXPECT_EQ(dovu::unicode::PartFinder("\xC3\xA9").find("caf\xC3\xA9", 0, Text::OwnLowerCase), 3u);
    EXPECT_EQ(dovu::unicode::PartFinder("").find("abc", 2, Text::Ascii), 2u);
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
    for (const auto& [text, lower] : cases) {
        EXPECT_EQ(dovu::unicode::to_lower(text), lower) << text;
        EXPECT_EQ(dovu::unicode::is_lower_case(text), std::string_view(text) == lower) << text;
        EXPECT_TRUE(dovu::unicode::is_lower_case(lower)) << lower;
    }
    // Invalid bytes come back replaced: such a text is not its own lower case.
    EXPECT_FALSE(dovu::unicode::is_lower_case("abc\xFF"));
}
