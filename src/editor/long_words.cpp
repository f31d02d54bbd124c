#include "editor/long_words.hpp"

#include <algorithm>

#include "unicode/unicode.hpp"
#include "utf8/utf8.hpp"

namespace dovu::editor {

bool ends_word(char32_t c) { return c == ' ' || c == '\t' || unicode::is_line_break(c); }

bool has_long_word(std::string_view text) {
    WordRun run;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (run.add(byte)) return true;
            ++i;
            continue;
        }
        const utf8::Decoded d = utf8::decode_at(text, i);
        if (run.add(d.code_point)) return true;
        i += d.length;
    }
    return false;
}

bool has_long_word_near(std::string_view text, std::size_t from, std::size_t to) {
    to = std::min(to, text.size());
    from = std::min(from, to);
    // Only the word before the edit's start and the one after its end reach
    // out of it; each matters only up to the limit's length in characters.
    std::size_t start = from;
    for (std::size_t n = 0; n <= kLongestWrappedWord && start > 0; ++n) start -= utf8::decode_before(text, start).length;
    std::size_t end = to;
    for (std::size_t n = 0; n <= kLongestWrappedWord && end < text.size(); ++n) end += utf8::decode_at(text, end).length;
    return has_long_word(text.substr(start, end - start));
}

}  // namespace dovu::editor
