// Which texts hold a word long enough that an input breaks its rows anywhere.

#include <gtest/gtest.h>

#include <string>

#include "editor/long_words.hpp"

namespace {

using dovu::editor::has_long_word;
using dovu::editor::has_long_word_near;
using dovu::editor::kLongestWrappedWord;

std::string word(std::size_t n) { return std::string(n, 'w'); }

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
        // Bytes, not characters: 400 CJK characters are 1,200 bytes.
        {"CJK without spaces", [] { std::string s; for (int i = 0; i < 400; ++i) s += "\u4e2d"; return s; }(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(has_long_word(c.text), c.long_word);
        EXPECT_EQ(has_long_word_near(c.text, 0, c.text.size()), c.long_word);
    }
    const std::u16string halves = std::u16string(800, u'w') + u'\u2029' + std::u16string(800, u'w');
    EXPECT_FALSE(has_long_word(halves));
    EXPECT_TRUE(has_long_word(std::u16string(kLongestWrappedWord + 1, u'\u05d0')));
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
}

}  // namespace
