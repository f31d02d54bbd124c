/*
 * Walks UTF-8 text one decoded scalar at a time, forwards to count, cut and find mentions,
 * backwards to strip a handle being typed at the end. Finding and stripping share
 * `is_handle_character`, so both agree on where a handle ends.
 */
#include "sharing/collaboration/text_rules.hpp"

#include "unicode/unicode.hpp"
#include "utf8/utf8.hpp"

namespace dovu::sharing {

std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at += utf8::decode_at(text, at).length) ++count;
    return count;
}

std::string_view first_scalars(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) at += utf8::decode_at(text, at).length;
    return text.substr(0, at);
}

bool is_handle_character(char32_t c) {
    return c == '_' || c == '-' || unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

// In "hi @Ann, a@b" the first "@" yields "ann" and the second is skipped because a letter precedes
// it. "@@bob" yields nothing: the first "@" has an empty run, the second follows an "@". Repeated
// mentions stay in the result.
std::vector<std::string> mentions_in_text(std::string_view text) {
    std::vector<std::string> handles;
    std::size_t at = 0;
    while ((at = text.find('@', at)) != std::string_view::npos) {
        if (at > 0) {
            const char32_t before = utf8::decode_before(text, at).code_point;
            if (before == '-' || before == '@' || before == '_' || unicode::is_alphabetic(before) ||
                unicode::is_numeric(before)) {
                ++at;
                continue;
            }
        }
        std::size_t end = at + 1;
        while (end < text.size()) {
            const utf8::Decoded c = utf8::decode_at(text, end);
            if (!c.valid || !is_handle_character(c.code_point)) break;
            end += c.length;
        }
        if (end > at + 1) handles.push_back(unicode::to_lower(text.substr(at + 1, end - at - 1)));
        at = end;
    }
    return handles;
}

// "see @an" becomes "see @": the "@" is no handle character and stays. A text made only of handle
// characters becomes empty.
std::string_view without_trailing_handle(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const utf8::Decoded c = utf8::decode_before(text, end);
        if (!c.valid || !is_handle_character(c.code_point)) break;
        end -= c.length;
    }
    return text.substr(0, end);
}

}  // namespace dovu::sharing
