#pragma once
// The character rules the collaboration data shares: lengths in Unicode
// scalar values, trimming, and what a handle is made of.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dovu::sharing {

// The number of Unicode scalar values (a malformed byte counts as one).
std::size_t scalar_count(std::string_view text);
// Whether `text` can still hold at most `characters` characters once trimmed
// of white space: a text of more than 4 bytes a character and 1,024 bytes of
// white space around them is refused by its length alone, before any work
// is done on it.
inline bool may_fit_after_trim(std::string_view text, std::size_t characters) {
    return text.size() <= characters * 4 + 1024;
}
// The first `count` scalar values of `text`, never a cut sequence.
std::string_view first_scalars(std::string_view text, std::size_t count);
// A handle character: Unicode alphabetic or numeric, "_" or "-".
bool is_handle_character(char32_t c);
// The handles mentioned in `text`, lower-cased, in order of appearance: an
// "@" not preceded by a letter, digit, "-", "@" or "_", then a non-empty run
// of handle characters (up to the end of the text).
std::vector<std::string> mentions_in_text(std::string_view text);
// `text` without the run of handle characters that ends it.
std::string_view without_trailing_handle(std::string_view text);

}  // namespace dovu::sharing
