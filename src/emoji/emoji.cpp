/*
 * Turns the embedded emoji text into a catalogue on first use and answers searches over it.
 * Lower-casing and word splitting are shared by the emoji search and the palette's word matching,
 * and in both every word of the query must be found somewhere in an entry. Search results are
 * pointers into the catalogue that was searched, so that vector must outlive them and must not be
 * changed meanwhile.
 */
#include "emoji/emoji.hpp"

#include "error/embedded.hpp"
#include "unicode/unicode.hpp"
#include "utf8/utf8.hpp"

DOVU_EMBEDDED(dovu_emoji_catalog)

namespace dovu::emoji {

std::string lower_case(std::string_view text) { return unicode::to_lower(text); }

// The words are views into the given text, which must outlive them. Leading, trailing and repeated
// white space yields no empty words, and bytes that do not decode count as part of a word.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t word_start = std::string_view::npos;
    for (size_t i = 0; i < text.size();) {
        const auto d = utf8::decode_at(text, i);
        if (d.valid && unicode::is_white_space(d.code_point)) {
            if (word_start != std::string_view::npos) words.push_back(text.substr(word_start, i - word_start));
            word_start = std::string_view::npos;
        } else if (word_start == std::string_view::npos) {
            word_start = i;
        }
        i += d.length;
    }
    if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
    return words;
}

// Takes lines off the front of `rest` until one holds an entry, so repeated calls walk the whole
// text. The line "E", tab, "Red Heart", tab, "Love" gives the emoji "E", the name "Red Heart" and
// the search text "red heart love". The keywords may be missing.
std::optional<EmojiEntry> parse_emoji_line(std::string_view& rest) {
    while (!rest.empty()) {
        size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        // Advanced before the line is judged, so that skipping a line still moves forward.
        rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The space is required because an entry can itself start with "#", as the keycap emoji
        // does.
        if (line.size() >= 2 && line[0] == '#' && line[1] == ' ') continue;

        size_t tab = line.find('\t');
        if (tab == std::string_view::npos || tab == 0) continue;  // no name: not an entry
        std::string_view emoji = line.substr(0, tab);
        std::string_view after = line.substr(tab + 1);
        size_t second = after.find('\t');
        std::string_view name = after.substr(0, second);
        std::string_view keywords = second == std::string_view::npos ? std::string_view{} : after.substr(second + 1);

        std::string search;
        search.reserve(name.size() + 1 + keywords.size());
        // The space keeps the name's last word and the first keyword from joining into a false
        // match.
        search.append(name).append(" ").append(keywords);
        return EmojiEntry{emoji, name, lower_case(search)};
    }
    return std::nullopt;
}

std::vector<EmojiEntry> parse_emoji_catalogue(std::string_view text) {
    std::vector<EmojiEntry> entries;
    while (auto entry = parse_emoji_line(text)) entries.push_back(std::move(*entry));
    return entries;
}

const std::vector<EmojiEntry>& emoji_catalogue() {
    // A function-local static: built once, other threads wait for it.
    static const std::vector<EmojiEntry> catalogue = [] {
        std::string_view text = dovu_emoji_catalog_view();
        auto entries = parse_emoji_catalogue(text);
        entries.shrink_to_fit();
        return entries;
    }();
    return catalogue;
}

EmojiResults search_emoji_in(const std::vector<EmojiEntry>& catalogue, std::string_view query) {
    std::string lowered = lower_case(query);
    std::vector<std::string_view> words = split_words(lowered);
    auto results = std::make_shared<std::vector<const EmojiEntry*>>();
    // Without words nothing is filtered out, so the result is the whole catalogue in its own
    // order.
    if (words.empty()) results->reserve(catalogue.size());
    for (const EmojiEntry& entry : catalogue) {
        bool all = true;
        for (std::string_view word : words) {
            // The emoji itself is searched too, so a pasted emoji finds its entry. Words match as
            // substrings, in any order.
            if (entry.emoji.find(word) == std::string_view::npos &&
                entry.search_text.find(word) == std::string::npos) {
                all = false;
                break;
            }
        }
        if (all) results->push_back(&entry);
    }
    return results;
}

EmojiResults search_emoji(std::string_view query) { return search_emoji_in(emoji_catalogue(), query); }

// The query must already be in lower case; only the name and label are lowered here, the name for
// ASCII letters alone.
bool match_word_parts(const PaletteWords& entry, std::string_view lowered_query) {
    std::string name(entry.name);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string label = lower_case(entry.label);
    for (std::string_view word : split_words(lowered_query)) {
        // Each word may match in either field: "head gro" fits the name "Heading" with the label
        // "Große Überschrift". A query without words matches every entry.
        if (name.find(word) == std::string::npos && label.find(word) == std::string::npos) return false;
    }
    return true;
}

}  // namespace dovu::emoji
