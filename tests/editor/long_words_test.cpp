// Which texts hold a word long enough that an input breaks its rows anywhere.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "editor/long_words.hpp"

namespace {

using dovu::editor::has_long_word;
using dovu::editor::has_long_word_near;
using dovu::editor::kLongestWrappedWord;

std::string word(std::size_t n) { return std::string(n, 'w'); }

std::string repeat(std::string_view character, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += character;
    return out;
}

TEST(LongWords, ARunWithoutSpaceOrBreakLongerThanTheLimitIsALongWord) {
    std::string prose;
    while (prose.size() < 1'000'000) prose += "ab ";
    struct Case {
        const char* name;
        std::string text;
        bool long_word;
    };
    const std::vector<Case> cases{
        {"empty", "", false},
        {"a word of the limit's length", word(kLongestWrappedWord), false},
        {"one unit more", word(kLongestWrappedWord + 1), true},
        {"a million characters of short words", prose, false},
        {"a long word after prose", prose + word(kLongestWrappedWord + 1), true},
        {"halves parted by a space", word(800) + " " + word(800), false},
        {"halves parted by a tab", word(800) + "\t" + word(800), false},
        {"halves parted by a line break", word(800) + "\n" + word(800), false},
        {"halves parted by CRLF", word(800) + "\r\n" + word(800), false},
        // A no-break space joins what it stands between.
        {"halves joined by a no-break space", word(800) + "\u00a0" + word(800), true},
        {"halves parted by a line separator", word(800) + "\u2028" + word(800), false},
        {"halves parted by a next-line character", word(800) + "\u0085" + word(800), false},
        // Characters, not bytes or UTF-16 units, in every script.
        {"342 Chinese characters (1,026 bytes)", repeat("\u4e2d", 342), false},
        {"400 Hangul syllables (1,200 bytes)", repeat("\ud55c", 400), false},
        {"257 emoji (1,028 bytes)", repeat("\U0001F600", 257), false},
        {"1,024 emoji", repeat("\U0001F600", kLongestWrappedWord), false},
        {"1,025 emoji", repeat("\U0001F600", kLongestWrappedWord + 1), true},
        {"1,025 Chinese characters", repeat("\u4e2d", kLongestWrappedWord + 1), true},
        {"1,025 Hangul syllables after prose", prose + repeat("\ud55c", kLongestWrappedWord + 1), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(has_long_word(c.text), c.long_word);
        EXPECT_EQ(has_long_word_near(c.text, 0, c.text.size()), c.long_word);
    }
}

TEST(LongWords, AroundAnEditOnlyTheWordsItMeetsCount) {
    const std::string before = word(kLongestWrappedWord + 10) + " ";
    const std::string edited = before + "ab " + word(600);
    const std::size_t at = before.size() + 3;
    struct Case {
        const char* name;
        std::size_t from;
        std::size_t to;
        bool long_word;
    };
    const std::vector<Case> cases{
        // The word the edit wrote into is 600 units long.
        {"inside a short word", at + 10, at + 11, false},
        // An edit that lengthens the long word meets it.
        {"at the end of the long word", before.size() - 2, before.size() - 1, true},
        // Offsets past the end are taken as the end.
        {"past the end", edited.size() + 5, edited.size() + 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(has_long_word_near(edited, c.from, c.to), c.long_word);
    }
    // Two short words an edit joined into a long one.
    const std::string joined = word(700) + word(700);
    EXPECT_TRUE(has_long_word_near(joined, 700, 700));
    // Around an edit too the words are measured in characters: 700 and 300
    // emoji (4,000 bytes) make no long word, 700 and 400 do.
    for (const auto& [after, long_word] : {std::pair{300, false}, std::pair{400, true}}) {
        const std::string emoji = repeat("\U0001F600", 700) + repeat("\U0001F600", after);
        EXPECT_EQ(has_long_word_near(emoji, 2800, 2800), long_word) << after;
    }
}

}  // namespace
