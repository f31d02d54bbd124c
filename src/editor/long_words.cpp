#include "editor/long_words.hpp"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace dovu::editor {

namespace {

// The white space and line breaks Qt may wrap at. Other break opportunities
// (after a hyphen, between CJK characters) only make Qt's words shorter than
// these runs.
template <class Unit>
constexpr bool breaks(Unit unit) {
    const auto u = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Unit>>(unit));
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\v' || u == '\f' || u == 0x2028 || u == 0x2029;
}

template <class Unit>
bool long_word_in(std::basic_string_view<Unit> text) {
    std::size_t run = 0;
    for (const Unit unit : text) {
        if (breaks(unit)) {
            run = 0;
        } else if (++run > kLongestWrappedWord) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool has_long_word(std::string_view text) { return long_word_in(text); }

bool has_long_word(std::u16string_view text) { return long_word_in(text); }

bool has_long_word_near(std::string_view text, std::size_t from, std::size_t to) {
    to = std::min(to, text.size());
    from = std::min(from, to);
    // Only the word before the edit's start and the one after its end reach
    // out of it; each matters only up to the limit's length.
    const std::size_t start = from - std::min(from, kLongestWrappedWord + 1);
    const std::size_t end = std::min(text.size(), to + kLongestWrappedWord + 1);
    return long_word_in(text.substr(start, end - start));
}

}  // namespace dovu::editor
