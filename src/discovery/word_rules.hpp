#pragma once
// The character rules shared by #tags and @mentions.

#include <cstddef>
#include <optional>
#include <string_view>

namespace dovu {

// The 21 characters after which a "#" (or "@") may start a token, as one text.
inline constexpr std::string_view kTagBoundaryCharacters =
    "(\xEF\xBC\xBB[\xEF\xBD\x9B{\xE3\x80\x88\xE3\x80\x8A\xE3\x80\x8C\xE3\x80\x8E\xE3\x80\x90"
    "\xE2\x80\x98\xE2\x80\x9C'\"\xE3\x80\x81\xEF\xBC\x8C\xEF\xBC\x9B\xEF\xBC\x9A,;:";

static_assert(kTagBoundaryCharacters.size() == 47);

bool is_tag_boundary(char32_t c);
// Alphabetic, numeric (Nd, Nl, No), "_" or "-".
bool is_word_character(char32_t c);
// White space or a boundary character: what may stand before a trigger.
bool may_precede_trigger(char32_t c);

struct TagOccurrence {
    size_t offset = 0;       // byte offset of the "#"
    std::string_view body;   // the text after "#", as written
};

// Reads the tag whose "#" stands at byte `n` of `text`.
std::optional<TagOccurrence> parse_tag_at(std::string_view text, size_t n);

}  // namespace dovu
