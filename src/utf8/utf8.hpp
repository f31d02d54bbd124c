#pragma once
// UTF-8 at the byte level: decoding one character, validation, repair and
// character boundaries. No tables: everything above this (properties,
// lower-casing, grapheme clusters) lives in unicode/.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dovu::utf8 {

struct Decoded {
    char32_t code_point = 0xFFFD;
    std::size_t length = 1;  // bytes taken: the sequence, or 1 for a malformed byte
    bool valid = false;
};

// The character that starts at `pos` (pos < text.size()). Overlong forms,
// surrogates and values above U+10FFFF are malformed.
Decoded decode_at(std::string_view text, std::size_t pos);
// The character that ends at `pos` (0 < pos <= text.size()).
Decoded decode_before(std::string_view text, std::size_t pos);

bool is_valid(std::string_view text);

// Bytes of the well-formed sequence starting at `p` (1 to 4; `available`
// bytes may be looked at, at least 1), or 0 when the sequence there is
// malformed. Inline, for scanners that check as they go.
inline std::size_t valid_sequence_length(const char* p, std::size_t available) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(p[k]); };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    const auto cont = [&](std::size_t k) { return k < available && (b(k) & 0xC0) == 0x80; };
    if (c < 0xC2) return 0;
    if (c < 0xE0) return cont(1) ? 2 : 0;
    if (c < 0xF0) {
        if (available < 3 || !cont(2)) return 0;
        const unsigned char d = b(1);
        const unsigned char low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        return d >= low && d <= high ? 3 : 0;
    }
    if (c < 0xF5) {
        if (available < 4 || !cont(2) || !cont(3)) return 0;
        const unsigned char d = b(1);
        const unsigned char low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        return d >= low && d <= high ? 4 : 0;
    }
    return 0;
}

// Where a text stops being valid UTF-8: the first malformed sequence's
// offset, how many of its bytes form a well-formed prefix before the fault
// (at least 1), and whether the text ended inside the sequence.
struct Malformed {
    std::size_t offset = 0;
    std::size_t length = 1;
    bool cut_short = false;
};
// Nothing when the whole text is valid.
std::optional<Malformed> first_malformed(std::string_view text);

// Each malformed sequence replaced by one U+FFFD, taking the maximal
// subpart of an ill-formed sequence as the one unit replaced.
std::string to_valid(std::string_view text);

// True at 0, at the end, and before every byte that is not a continuation
// byte; false past the end.
bool is_char_boundary(std::string_view text, std::size_t pos);

void append(std::string& out, char32_t code_point);

// `text` made safe for one line of a log or a terminal: every control
// character (U+0000 to U+001F, U+007F, U+0080 to U+009F) written as an
// escape ("\n", "\r", "\t", else "\u{1b}"), a backslash as "\\", and each
// malformed sequence as "\u{fffd}". Every line written from a peer's or a
// plug-in's data goes through this.
std::string escape_control_characters(std::string_view text);

}  // namespace dovu::utf8
