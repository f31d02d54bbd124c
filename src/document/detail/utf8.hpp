#pragma once
// Small UTF-8 helpers shared by the document model and the Markdown import.

#include <cstddef>
#include <string_view>

#include "utf8/utf8.hpp"

namespace dovu::detail {

inline bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one character starting at `pos` (which must be < text.size()).
// A malformed sequence counts as one byte standing for itself.
inline char32_t decode_utf8_at(std::string_view text, std::size_t pos, std::size_t& length) {
    const utf8::Decoded d = utf8::decode_at(text, pos);
    length = d.length;
    // A lone surrogate value: never equal to a real character.
    return d.valid ? d.code_point : 0xDC00 + static_cast<unsigned char>(text[pos]);
}

}  // namespace dovu::detail
