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

// Full Unicode lower-case mapping (locale-independent); invalid bytes become U+FFFD.
std::string to_lower(std::string_view text);
// Whether to_lower(text) contains `part`: the same answer as
// to_lower(text).find(part) != npos, without making a lower-cased copy of
// ASCII text (it is folded as it is compared), so that a search over many
// texts needs no second copy of them.
bool lower_case_contains(std::string_view text, std::string_view part);
// Whether to_lower(text) gives `text` back byte for byte.
bool is_lower_case(std::string_view text);

// Byte offsets of the extended grapheme cluster boundaries, starting with 0 and
// ending with text.size() (just {0} for an empty text).
std::vector<size_t> grapheme_boundaries(std::string_view text);

}  // namespace dovu::unicode
