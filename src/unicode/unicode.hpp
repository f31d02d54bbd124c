#pragma once
// Unicode services over UTF-8 text (ICU underneath): character properties,
// full lower-casing and grapheme clusters. Offsets are bytes; byte-level
// decoding is utf8/utf8.hpp.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dovu::unicode {

bool is_white_space(char32_t c);  // White_Space property
bool is_alphabetic(char32_t c);   // Alphabetic property
bool is_numeric(char32_t c);      // general category Nd, Nl or No
// Whether `c` ends a line: a mandatory break of the line-breaking rules (a
// line feed, a carriage return, a next-line character, a vertical tab, a form
// feed, a line or a paragraph separator). The one list of line breaks.
bool is_line_break(char32_t c);

// Full Unicode lower-case mapping (locale-independent); invalid bytes become U+FFFD.
std::string to_lower(std::string_view text);
// Whether to_lower(text) contains `part`: the same answer as
// to_lower(text).find(part) != npos, without making a lower-cased copy of
// ASCII text (it is folded as it is compared), so that a search over many
// texts needs no second copy of them.
bool lower_case_contains(std::string_view text, std::string_view part);
// Whether to_lower(text) gives `text` back byte for byte.
bool is_lower_case(std::string_view text);
// Whether every byte of `text` is ASCII.
bool is_ascii(std::string_view text);

// One lower-cased `part` looked for in many texts, over their bytes as they
// lie (a search of thousands of notes on each keystroke): the two bytes of
// `part` least often met in text are found sixteen at a time, and only
// where both are in place is the whole of `part` compared. A text is either
// its own lower case (compared as it is) or ASCII only (compared with its
// capitals folded, which keeps every byte in its place); any other text is
// for lower_case_contains.
class PartFinder {
public:
    enum class Text : unsigned char { OwnLowerCase, Ascii };

    explicit PartFinder(std::string_view part);

    const std::string& part() const { return part_; }
    // The first place at or after `from` where `part` lies in `text` (the
    // text as `kind` says it is), or npos.
    std::size_t find(std::string_view text, std::size_t from, Text kind) const;

private:
    std::string part_;
    // The places in `part` of the two bytes looked for (the same one when
    // `part` is one byte long).
    std::size_t first_ = 0;
    std::size_t second_ = 0;
    // `part` holds a byte no folded ASCII text holds (a capital, or a byte
    // beyond ASCII): no ASCII text contains it.
    bool beyond_ascii_ = false;
};

// Byte offsets of the extended grapheme cluster boundaries, starting with 0 and
// ending with text.size() (just {0} for an empty text).
std::vector<size_t> grapheme_boundaries(std::string_view text);

}  // namespace dovu::unicode
