#pragma once
// How a text input breaks its rows so that laying out a line costs its
// length. Qt wraps at word boundaries and breaks inside a word only once it
// has measured the whole word and found that it does not fit: for every row
// a long word fills, it measures the word again to its end. A word of n
// characters then costs n² (a line of 150,000 characters without a space
// takes many seconds, one of 1,000,000 minutes). An input whose text holds a
// word longer than kLongestWrappedWord breaks its rows anywhere instead,
// where each row costs only its own length; shorter words keep wrapping
// whole.

#include <cstddef>
#include <string_view>

namespace dovu::editor {

// In characters (code points), whatever their script or their encoding: ten
// rows or more of a wide input, far more than an ordinary word, and short
// enough that measuring it again for every row it fills stays cheap.
inline constexpr std::size_t kLongestWrappedWord = 1024;

// Whether `c` ends a word for this rule: a space, a tab or a line break (the
// places Qt always may wrap at; its other break opportunities, after a
// hyphen or between CJK characters, only make its words shorter).
bool ends_word(char32_t c);

// The run of characters since the last one that ended a word, fed one
// character at a time (for text held in another form than UTF-8).
class WordRun {
public:
    // Whether the run, with `c`, is longer than kLongestWrappedWord.
    bool add(char32_t c) {
        run_ = ends_word(c) ? 0 : run_ + 1;
        return run_ > kLongestWrappedWord;
    }

private:
    std::size_t run_ = 0;
};

// Whether the UTF-8 text holds a run of more than kLongestWrappedWord
// characters without a space, a tab or a line break (a word at least as long
// as any that Qt's wrapping would measure to its end).
bool has_long_word(std::string_view text);

// The same for the words that meet the bytes [from, to) of the text, the
// text an edit just wrote: the cost is the edit's length and that of the two
// words at its ends, not the text's.
bool has_long_word_near(std::string_view text, std::size_t from, std::size_t to);

}  // namespace dovu::editor
