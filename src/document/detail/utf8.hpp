#pragma once
// Small UTF-8 helpers shared by the document model and the Markdown import.

#include <cstddef>
#include <string_view>

namespace dovu::detail {

inline bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one character starting at `pos` (which must be < text.size()).
// A malformed sequence counts as one byte standing for itself.
inline char32_t decode_utf8_at(std::string_view text, std::size_t pos, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    std::size_t need = 0;
    char32_t c = 0;
    if (b0 < 0x80) {
        length = 1;
        return b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07;
    } else {
        length = 1;
        return 0xDC00 + b0;  // a lone surrogate value: never equal to a real character
    }
    if (text.size() - pos <= need) {
        length = 1;
        return 0xDC00 + b0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if (!is_continuation(b)) {
            length = 1;
            return 0xDC00 + b0;
        }
        c = (c << 6) | (b & 0x3F);
    }
    length = need + 1;
    return c;
}


}  // namespace dovu::detail
