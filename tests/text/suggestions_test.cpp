/*
 * Follows a completion from the "#" or "@" before the caret to the changed text: finding the
 * token, collecting and ranking the matching words, moving the selection and accepting an item.
 * The collected list links these steps: it goes back into the next collection to keep its items
 * and selection, and it is accepted only for the text and caret it was made for. The last test
 * covers the highlights of finished tags and mentions. Offsets are in bytes throughout.
 */
#include "suggestions/suggestions.hpp"

#include <gtest/gtest.h>

#include <set>

using dovu::CompletionVocabulary;
using dovu::SuggestionList;

TEST(FindTriggerToken, Cases) {
    struct Case {
        std::string text;
        size_t caret;
        bool found;
        std::string query;
        // Byte offsets of the token including its sign. They are not compared when found is false.
        size_t start, end;
    };
    const std::vector<Case> cases = {
        {"#ab", 3, true, "ab", 0, 3},
        {"x #AbC", 6, true, "abc", 2, 6},
        {"#abcdef", 3, true, "ab", 0, 7},          // end runs over the word after the caret
        {"a#tag", 5, false, "", 0, 0},             // right after a letter
        {"(#tag", 5, true, "tag", 1, 5},
        {"\xEF\xBC\x8C#tag", 7, true, "tag", 3, 7},  // after a full-width comma
        {"#", 1, true, "", 0, 1},
        {"plain", 5, false, "", 0, 0},
        {"", 0, false, "", 0, 0},
        {"@Kim", 4, true, "kim", 0, 4},
    };
    // The query is lower-cased and stops at the caret, while end takes in the whole word:
    // "#abcdef" with the caret at 3 asks for "ab" but covers 0 to 7.
    for (const auto& c : cases) {
        auto t = dovu::find_trigger_token(c.text, c.caret);
        ASSERT_EQ(t.has_value(), c.found) << c.text;
        if (!t) continue;
        EXPECT_EQ(t->query, c.query) << c.text;
        EXPECT_EQ(t->start, c.start) << c.text;
        EXPECT_EQ(t->end, c.end) << c.text;
    }
    // Not on a character boundary.
    EXPECT_FALSE(dovu::find_trigger_token("#\xED\x95\x9C", 2));
}

TEST(CollectSuggestions, RanksPrefixThenSubsequenceThenAnagramByBytes) {
    CompletionVocabulary v;
    // "Road" counts as an anagram of "ord" although it has a letter more, while "other" lacks the
    // d and drops out. Case is ignored for matching but not for sorting within a rank, so the
    // capital R puts "Road" before "dor".
    v.tags = {"zeta", "ordr", "rod", "Road", "order", "other", "dor"};
    auto list = dovu::collect_suggestions("#ord", 4, v, nullptr);
    ASSERT_TRUE(list);
    // prefix: "order", "ordr"; subsequence: none of the rest... "rod"/"dor"/"Road" are anagrams
    EXPECT_EQ(list->items, (std::vector<std::string>{"order", "ordr", "Road", "dor", "rod"}));
    EXPECT_EQ(list->selected, 0u);
}

TEST(CollectSuggestions, SubsequenceBeforeAnagram) {
    CompletionVocabulary v;
    // "axbxc" holds a, b and c in the order of the query, "cab" only in another order.
    v.tags = {"cab", "axbxc", "abc"};
    auto list = dovu::collect_suggestions("#abc", 4, v, nullptr);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->items, (std::vector<std::string>{"abc", "axbxc", "cab"}));
}

TEST(CollectSuggestions, EmptyQueryIsRandomButStableWhileNothingChanges) {
    CompletionVocabulary v;
    for (int i = 0; i < 20; ++i) v.tags.push_back("t" + std::to_string(i));
    auto first = dovu::collect_suggestions("#", 1, v, nullptr);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->items.size(), 5u);
    // Moved off the first item so that the next call shows the selection being carried over, not
    // just set to 0.
    first->selected = 3;
    // Handing in the previous list is what keeps the random choice of five from twenty stable
    // while text, caret and words are the same.
    auto again = dovu::collect_suggestions("#", 1, v, &*first);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->items, first->items);
    EXPECT_EQ(again->selected, 3u);
    // Mentions use the second list.
    v.handles = {"kim"};
    auto mention = dovu::collect_suggestions("@", 1, v, nullptr);
    ASSERT_TRUE(mention);
    EXPECT_EQ(mention->items, std::vector<std::string>{"kim"});
    // Nothing matching gives no list.
    EXPECT_FALSE(dovu::collect_suggestions("#qqq", 4, v, nullptr));
}

TEST(AcceptSuggestion, ReplacesTheWholeWordAndAddsASpaceOnlyWhereNeeded) {
    CompletionVocabulary v;
    v.tags = {"project"};
    struct Case {
        std::string text;
        size_t caret;
        std::string expected;
        size_t expected_caret;
    };
    const std::vector<Case> cases = {
        {"#pro", 4, "#project ", 9},
        {"#prxx", 3, "#project ", 9},   // the part after the caret is replaced too
        {"#pr done", 3, "#project done", 8},
        {"#pr, x", 3, "#project, x", 8},
    };
    // A space is added only at the end of the text, and the caret then goes behind it, at 9.
    // Before an existing space or comma nothing is added and the caret stays right after
    // "#project", at 8.
    for (const auto& c : cases) {
        auto list = dovu::collect_suggestions(c.text, c.caret, v, nullptr);
        ASSERT_TRUE(list) << c.text;
        auto accepted = dovu::accept_suggestion(*list, 0, c.text, c.caret);
        ASSERT_TRUE(accepted) << c.text;
        EXPECT_EQ(accepted->text, c.expected);
        EXPECT_EQ(accepted->caret, c.expected_caret);
    }
    // This list belongs to "#pro" with the caret at 4 and has one item; any other text, caret or
    // index is refused, so a stale list cannot replace the wrong bytes.
    auto list = dovu::collect_suggestions("#pro", 4, v, nullptr);
    ASSERT_TRUE(list);
    EXPECT_FALSE(dovu::accept_suggestion(*list, 0, "#pro", 3));   // caret moved
    EXPECT_FALSE(dovu::accept_suggestion(*list, 0, "#prox", 4));  // text changed
    EXPECT_FALSE(dovu::accept_suggestion(*list, 1, "#pro", 4));   // no such item
}

TEST(CycleSuggestion, WrapsAround) {
    SuggestionList list;
    list.items = {"a", "b", "c"};
    // true steps backwards, from the first item round to the last; false steps forwards, back to
    // the first.
    dovu::cycle_suggestion(list, true);
    EXPECT_EQ(list.selected, 2u);
    dovu::cycle_suggestion(list, false);
    EXPECT_EQ(list.selected, 0u);
}

TEST(MentionHighlights, TagsAndMentionsWithLineStarts) {
    // The hyphen after "#tag" is not part of the highlight. The line break is byte 17, so the
    // second line starts at 18.
    const std::string text = "hi #tag- and @kim\nx #2d";
    auto hs = dovu::mention_highlights(text);
    ASSERT_EQ(hs.size(), 3u);
    EXPECT_EQ(text.substr(hs[0].start, hs[0].end - hs[0].start), "#tag");
    EXPECT_FLOAT_EQ(hs[0].opacity, dovu::kTagHighlightOpacity);
    EXPECT_EQ(text.substr(hs[1].start, hs[1].end - hs[1].start), "@kim");
    EXPECT_FLOAT_EQ(hs[1].opacity, dovu::kMentionHighlightOpacity);
    EXPECT_EQ(hs[2].line_start, 18u);
    // No highlight begins after a letter, nor with a hyphen or underscore right behind the sign.
    EXPECT_TRUE(dovu::mention_highlights("a@b #-x #_y").empty());
}
