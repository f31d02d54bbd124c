/*
 * Finds a tag in UTF-8 text from the byte where its "#" stands. parse_tag_at decodes one character
 * back to see whether a tag may start there, then goes forward over word characters to its end.
 * The body it returns is a view into the caller's text, which must outlive it.
 */
#include "discovery/word_rules.hpp"

#include "unicode/unicode.hpp"
#include "utf8/utf8.hpp"

namespace dovu {

bool is_tag_boundary(char32_t c) {
    switch (c) {
        case 0x0028: case 0xFF3B: case 0x005B: case 0xFF5B: case 0x007B: case 0x3008: case 0x300A:
        case 0x300C: case 0x300E: case 0x3010: case 0x2018: case 0x201C: case 0x0027: case 0x0022:
        case 0x3001: case 0xFF0C: case 0xFF1B: case 0xFF1A: case 0x002C: case 0x003B: case 0x003A:
            return true;
        default:
            return false;
    }
}

bool is_word_character(char32_t c) {
    return c == '_' || c == '-' || unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

bool may_precede_trigger(char32_t c) { return unicode::is_white_space(c) || is_tag_boundary(c); }

std::optional<TagOccurrence> parse_tag_at(std::string_view text, size_t n) {
    if (n >= text.size() || text[n] != '#') return std::nullopt;
    if (n > 0) {
        const auto before = utf8::decode_before(text, n);
        if (!before.valid || !may_precede_trigger(before.code_point)) return std::nullopt;
    }
    size_t end = n + 1;
    while (end < text.size()) {
        const auto d = utf8::decode_at(text, end);
        if (!d.valid || !is_word_character(d.code_point)) break;
        end += d.length;
    }
    while (end > n + 1 && text[end - 1] == '-') --end;
    // Nothing is left after the trimming for a "#" alone or for "#--".
    if (end == n + 1) return std::nullopt;
    const auto first = utf8::decode_at(text, n + 1);
    // "_" and "-" may stand inside a tag but not open it: "#_a" gives no tag.
    if (!(unicode::is_alphabetic(first.code_point) || unicode::is_numeric(first.code_point))) return std::nullopt;
    return TagOccurrence{n, text.substr(n + 1, end - n - 1)};
}

}  // namespace dovu
