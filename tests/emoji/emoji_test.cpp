#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <algorithm>

#include "emoji/emoji.hpp"
#include "error/embedded.hpp"

DOVU_EMBEDDED(dovu_emoji_catalog)

using namespace dovu::emoji;

namespace {

// A small catalogue in the embedded format: CR LF lines, two headers, an entry without
// keywords and one with an upper-case name.
constexpr std::string_view fixture =
    "# Version: 0.0\r\n"
    "# Sources: test\r\n"
    "\xF0\x9F\x98\x80\tgrinning face\t\xEB\xAF\xB8\xEC\x86\x8C | \xEC\x9B\x83\xEC\x9D\x8C\r\n"  // 😀 미소 | 웃음
    "\xF0\x9F\x98\x83\tgrinning face with big eyes\t\xEC\x9B\x83\xEC\x9D\x8C | \xEB\x88\x88\r\n"  // 😃 웃음 | 눈
    "\xF0\x9F\x98\xB8\tgrinning cat with smiling eyes\t\xEA\xB3\xA0\xEC\x96\x91\xEC\x9D\xB4\r\n"  // 😸 고양이
    "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBB\twaving hand: light skin tone\t\xEC\x86\x90\r\n"  // 👋🏻 손
    "\xF0\x9F\x91\x8B\twaving hand\t\r\n"  // 👋, no keywords
    "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xB7\xF3\xA0\x81\xAC\xF3\xA0\x81\xB3\xF3\xA0\x81\xBF"
    "\tflag: Wales\t\xEA\xB9\x83\xEB\xB0\x9C\r\n";  // 🏴󠁧󠁢󠁷󠁬󠁳󠁿 깃발

std::vector<std::string> names(const EmojiResults& results) {
    std::vector<std::string> out;
    for (const EmojiEntry* entry : *results) out.emplace_back(entry->name);
    return out;
}

}  // namespace

TEST(EmojiCatalogue, ParsesEntriesAndSkipsHeaders) {
    auto entries = parse_emoji_catalogue(fixture);
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].emoji, "\xF0\x9F\x98\x80");
    EXPECT_EQ(entries[0].name, "grinning face");
    EXPECT_EQ(entries[0].search_text, "grinning face \xEB\xAF\xB8\xEC\x86\x8C | \xEC\x9B\x83\xEC\x9D\x8C");
    EXPECT_EQ(entries[4].name, "waving hand");
    EXPECT_EQ(entries[4].search_text, "waving hand ");
    EXPECT_EQ(entries[5].search_text, "flag: wales \xEA\xB9\x83\xEB\xB0\x9C");
    // The views borrow from the text.
    EXPECT_GE(entries[0].emoji.data(), fixture.data());
    EXPECT_LT(entries[0].emoji.data(), fixture.data() + fixture.size());
}

TEST(EmojiCatalogue, LineEdgeCases) {
    struct Case {
        std::string_view text;
        std::vector<std::string> names;
    } cases[] = {
        {"", {}},
        {"# only a header\n", {}},
        {"#\tnot a header\tk\n", {"not a header"}},          // "#" without a space is an entry
        {"a\tname\n\nb\tother\tk1\tk2", {"name", "other"}},  // empty line, no final LF
        {"c\ttwo fields\r\n", {"two fields"}},
        {"lonely\r\n\tno emoji\tk\r\n", {}},                  // one field, or no emoji
    };
    for (const auto& c : cases) {
        auto entries = parse_emoji_catalogue(c.text);
        std::vector<std::string> got;
        for (const auto& e : entries) got.emplace_back(e.name);
        EXPECT_EQ(got, c.names) << c.text;
    }
    // A TAB inside the third field stays in it.
    auto entries = parse_emoji_catalogue("b\tother\tk1\tk2");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].search_text, "other k1\tk2");
}

TEST(EmojiSearch, FixtureQueries) {
    auto catalogue = parse_emoji_catalogue(fixture);
    struct Case {
        std::string_view query;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {"grinning face", "grinning face with big eyes", "grinning cat with smiling eyes",
              "waving hand: light skin tone", "waving hand", "flag: Wales"}},
        {" \t\xE3\x80\x80 ", {"grinning face", "grinning face with big eyes", "grinning cat with smiling eyes",
                               "waving hand: light skin tone", "waving hand", "flag: Wales"}},  // ideographic space
        {"GRIN", {"grinning face", "grinning face with big eyes", "grinning cat with smiling eyes"}},
        {"grinning  eyes", {"grinning face with big eyes", "grinning cat with smiling eyes"}},
        {"wales", {"flag: Wales"}},
        {"\xEC\x9B\x83\xEC\x9D\x8C", {"grinning face", "grinning face with big eyes"}},         // 웃음
        {"\xEB\x88\x88 big", {"grinning face with big eyes"}},  // 눈 (keyword) and big (name)
        {"\xEB\x88\x88 cat", {}},
        {"\xF0\x9F\x91\x8B", {"waving hand: light skin tone", "waving hand"}},  // 👋 in both forms
        {"hand", {"waving hand: light skin tone", "waving hand"}},              // no keywords still found
        {"version", {}},                                                        // headers are not entries
        {"nothing-like-this", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(search_emoji_in(catalogue, c.query)), c.expected) << c.query;
    }
    // Results point into the catalogue.
    auto all = search_emoji_in(catalogue, "");
    EXPECT_EQ((*all)[0], &catalogue[0]);
}

TEST(EmojiSearch, EmbeddedCatalogue) {
    const auto& catalogue = emoji_catalogue();
    ASSERT_GT(catalogue.size(), 3900u);
    EXPECT_EQ(&catalogue, &emoji_catalogue());
    EXPECT_EQ(catalogue.front().name, "grinning face");
    EXPECT_EQ(catalogue.back().name, "flag: Wales");
    EXPECT_EQ(search_emoji("   ")->size(), catalogue.size());

    EXPECT_EQ(names(search_emoji("grinning eyes")),
              (std::vector<std::string>{"grinning face with big eyes", "grinning face with smiling eyes",
                                        "grinning cat with smiling eyes"}));
    EXPECT_EQ(search_emoji("grin")->size(), 7u);
    EXPECT_EQ(names(search_emoji("GRIN")), names(search_emoji("grin")));
    EXPECT_EQ(search_emoji("\xEC\x9B\x83\xEC\x9D\x8C")->size(), 11u);  // 웃음
    EXPECT_EQ(names(search_emoji("wales")), (std::vector<std::string>{"flag: Wales"}));
    // 😀 is its own entry only; 👋 also finds its five skin tones.
    EXPECT_EQ(search_emoji("\xF0\x9F\x98\x80")->size(), 1u);
    EXPECT_EQ(search_emoji("\xF0\x9F\x91\x8B")->size(), 6u);
    for (const EmojiEntry& entry : catalogue) {
        ASSERT_FALSE(entry.emoji.empty());
        ASSERT_FALSE(entry.name.empty());
        ASSERT_EQ(entry.name.find('\t'), std::string_view::npos);
    }
}

TEST(MatchWordParts, NameAndLabelRules) {
    struct Case {
        std::string_view name, label, query;
        bool expected;
    } cases[] = {
        {"Daily.Memo", "Create a memo", "", true},
        {"Daily.Memo", "Create a memo", "daily", true},
        {"Daily.Memo", "Create a memo", "daily create", true},  // one word per field
        {"Daily.Memo", "Create a memo", "daily delete", false},
        {"Daily.Memo", "Create a memo", "ly.me", true},
        {"run", "\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91", "\xCF\x83\xCE\xBF\xCF\x86", true},  // ΣΟΦΙΑ by σοφ
        // The name folds A to Z only: "İ" is not lower-cased in a name, while the label is.
        {"\xC4\xB0stanbul", "x", "i\xCC\x87stanbul", false},
        {"x", "\xC4\xB0stanbul", "i\xCC\x87stanbul", true},
        {"cmd", "label", "  cmd   label ", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(match_word_parts({c.name, c.label}, c.query), c.expected) << c.name << " / " << c.query;
    }
}

TEST(EmojiText, LowerCaseAndWords) {
    EXPECT_EQ(lower_case("GRIN \xC3\x84"), "grin \xC3\xA4");
    EXPECT_EQ(lower_case("\xC4\xB0"), "i\xCC\x87");  // full mapping, not the simple one
    EXPECT_EQ(lower_case("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    auto words = split_words("  a\xC2\xA0" "b\n\tc  ");
    EXPECT_EQ(words, (std::vector<std::string_view>{"a", "b", "c"}));
    EXPECT_TRUE(split_words(" \r\n").empty());
}

// The embedded text as scripts/gen-emoji makes it: its size, its lines, the
// number of Korean keywords per entry (1 to 23, none for the 19 emoji the
// Korean annotations do not know yet), its longest line.
TEST(EmojiCatalogue, EmbeddedTextFigures) {
    const std::string_view text = dovu_emoji_catalog_view();
    EXPECT_EQ(text.size(), 653883u);
    ASSERT_TRUE(text.ends_with("\r\n"));
    std::size_t headers = 0, entries = 0, without_keywords = 0, fewest = 1000, most = 0, longest = 0;
    std::vector<std::string_view> bare;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string_view::npos);
        ASSERT_GT(end, at);
        ASSERT_EQ(text[end - 1], '\r') << "a line ends with CR LF, at byte " << end;
        const std::string_view line = text.substr(at, end - 1 - at);
        at = end + 1;
        longest = std::max(longest, line.size());
        if (line.starts_with("# ")) {
            ++headers;
            ASSERT_EQ(entries, 0u) << "the headers come first";
            continue;
        }
        ++entries;
        const std::size_t first_tab = line.find('\t');
        const std::size_t second_tab = line.find('\t', first_tab + 1);
        ASSERT_NE(second_tab, std::string_view::npos) << line;
        ASSERT_EQ(line.find('\t', second_tab + 1), std::string_view::npos) << line;
        const std::string_view keywords = line.substr(second_tab + 1);
        if (keywords.empty()) {
            ++without_keywords;
            bare.push_back(line.substr(first_tab + 1, second_tab - first_tab - 1));
            continue;
        }
        std::size_t count = 1;
        for (std::size_t p = keywords.find(" | "); p != std::string_view::npos; p = keywords.find(" | ", p + 3)) ++count;
        fewest = std::min(fewest, count);
        most = std::max(most, count);
    }
    EXPECT_EQ(headers, 2u);
    EXPECT_TRUE(text.starts_with("# Version: 18.0\r\n"));
    EXPECT_EQ(entries, 3972u);
    EXPECT_EQ(emoji_catalogue().size(), entries);
    EXPECT_EQ(fewest, 1u);
    EXPECT_EQ(most, 23u);
    EXPECT_EQ(without_keywords, 19u);
    EXPECT_EQ(longest, 509u);
    // The emoji without keywords are the newest; each is still found by its name.
    ASSERT_FALSE(bare.empty());
    EXPECT_EQ(bare.front(), "cracking face");
    for (const std::string_view name : bare) EXPECT_FALSE(search_emoji(name)->empty()) << name;
}
