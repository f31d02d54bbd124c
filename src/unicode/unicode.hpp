#pragma once
// Unicode services over UTF-8 text (ICU underneath): character decoding,
// properties, full lower-casing and grapheme clusters. Offsets are bytes.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dovu::unicode {

struct Decoded {
    char32_t code_point = 0xFFFD;
    size_t length = 1;  // bytes taken, at least 1 while bytes remain
    bool valid = false;
};

// The character that starts at `pos` (pos < text.size()).
Decoded decode_at(std::string_view text, size_t pos);
// The character that ends at `pos` (0 < pos <= text.size()).
Decoded decode_before(std::string_view text, size_t pos);

bool is_valid_utf8(std::string_view text);
// Invalid sequences replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);
// True at 0, at the end, and before every byte that is not a continuation byte.
bool is_char_boundary(std::string_view text, size_t pos);

bool is_white_space(char32_t c);  // White_Space property
bool is_alphabetic(char32_t c);   // Alphabetic property
bool is_numeric(char32_t c);      // general category Nd, Nl or No

// Full Unicode lower-case mapping (locale-independent); invalid bytes become U+FFFD.
std::string to_lower(std::string_view text);

// Byte offsets of the extended grapheme cluster boundaries, starting with 0 and
// ending with text.size() (just {0} for an empty text).
std::vector<size_t> grapheme_boundaries(std::string_view text);

// Appends the UTF-8 form of `c`.
void append_utf8(std::string& out, char32_t c);

}  // namespace dovu::unicode
