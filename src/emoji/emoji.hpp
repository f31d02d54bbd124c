#pragma once
// The embedded emoji catalogue (emoji, English name, Korean keywords) and its search,
// and the word-part match of the plug-in command palette.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovu::emoji {

struct EmojiEntry {
    std::string_view emoji;  // borrowed from the catalogue text
    std::string_view name;   // English name, borrowed from the catalogue text
    std::string search_text;  // lower-case(name + " " + keywords)
};

// Matching entries in catalogue order; shared, never copied by its holders.
using EmojiResults = std::shared_ptr<const std::vector<const EmojiEntry*>>;

// The process-wide catalogue, parsed from the embedded text on first use (safe when
// several threads ask at once) and never changed afterwards.
const std::vector<EmojiEntry>& emoji_catalogue();

// Entries matching every word of the query (lower-cased, split at white space) in
// their emoji or their search text; a query without words matches every entry.
EmojiResults search_emoji(std::string_view query);

// The same search over any catalogue (the entries must outlive the result).
EmojiResults search_emoji_in(const std::vector<EmojiEntry>& catalogue, std::string_view query);

// One step of parsing a catalogue text: the entry of the next entry line of `rest`,
// which is advanced past it, or none at the end. Lines are split at LF with a CR
// before it dropped; header lines ("# " ...) and lines without a name are skipped.
// A line of two fields has no keywords. The views borrow from the text.
std::optional<EmojiEntry> parse_emoji_line(std::string_view& rest);

// Every entry of a catalogue text, in order.
std::vector<EmojiEntry> parse_emoji_catalogue(std::string_view text);

// An entry of the plug-in command palette, for match_word_parts.
struct PaletteWords {
    std::string_view name;   // command name, folded for A to Z only
    std::string_view label;  // display label, folded by full Unicode rules
};

// True when every word of the (already trimmed and lower-cased) query occurs in the
// lower-cased name or label; true for a query without words.
bool match_word_parts(const PaletteWords& entry, std::string_view lowered_query);

// Full Unicode lower-casing (invalid bytes become U+FFFD).
std::string lower_case(std::string_view text);

// The words of a text split at Unicode white space; no empty words.
std::vector<std::string_view> split_words(std::string_view text);

}  // namespace dovu::emoji
