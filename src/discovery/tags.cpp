#include "discovery/tags.hpp"

#include <algorithm>
#include <cstring>

#include "unicode/unicode.hpp"
#include "utf8/utf8.hpp"

namespace dovu {

namespace {
// The text a tag scan looks at: text blocks other than Code; others are empty.
std::string_view scanned_text(const Block& block) {
    const TextBlock* t = block.as_text();
    if (!t || t->style.kind == TextStyle::Kind::Code) return {};
    return t->text;
}

template <class F>
void for_each_tag(std::string_view text, F&& f) {
    for (size_t pos = text.find('#'); pos != std::string_view::npos; pos = text.find('#', pos + 1)) {
        if (auto tag = parse_tag_at(text, pos)) f(*tag);
    }
}
}  // namespace

TagCounts document_tags(const std::vector<Block>& blocks) {
    TagCounts counts;
    for (const Block& b : blocks) {
        for_each_tag(scanned_text(b), [&](const TagOccurrence& t) { ++counts[unicode::to_lower(t.body)]; });
    }
    return counts;
}

std::vector<TagPlace> tag_occurrences(const std::vector<Block>& blocks, std::string_view tag) {
    std::vector<TagPlace> out;
    for (size_t i = 0; i < blocks.size(); ++i) {
        for_each_tag(scanned_text(blocks[i]), [&](const TagOccurrence& t) {
            if (unicode::to_lower(t.body) == tag) out.push_back({i, t.offset});
        });
    }
    return out;
}

std::optional<TagPlace> next_tag_occurrence(size_t block, std::string_view text, std::string_view tag,
                                            std::optional<TagPlace> previous) {
    std::optional<TagPlace> found;
    for_each_tag(text, [&](const TagOccurrence& t) {
        if (found) return;
        const TagPlace place{block, t.offset};
        if (previous && !(place > *previous)) return;
        if (unicode::to_lower(t.body) == tag) found = place;
    });
    return found;
}

bool note_matches_query(std::string_view query, const std::optional<std::string>& alias,
                        const std::vector<std::string>& linked_paths, const std::vector<Block>& blocks) {
    auto contains = [&](std::string_view text) { return unicode::to_lower(text).find(query) != std::string::npos; };
    if (alias && contains(*alias)) return true;
    for (const auto& p : linked_paths) {
        if (contains(utf8::to_valid(p))) return true;
    }
    for (const Block& b : blocks) {
        if (const TextBlock* t = b.as_text(); t && contains(t->text)) return true;
    }
    return false;
}

namespace {

std::string_view path_text(const std::string& path) { return path; }
std::string_view path_text(const std::filesystem::path& path) { return path.native(); }

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

template <class Path>
std::string search_text_of(const std::optional<std::string>& alias, const std::vector<Path>& linked_paths,
                           const std::vector<Block>& blocks) {
    // An ASCII text lower-cased is the text with A to Z folded, which the
    // match compares in place; only the others need their lower-cased form.
    std::string out;
    auto add = [&](std::string_view text) {
        if (is_ascii(text)) return;
        out += unicode::to_lower(text);
        out += '\0';
    };
    if (alias) add(*alias);
    // A path's bytes need not be UTF-8.
    for (const auto& p : linked_paths) {
        if (!is_ascii(path_text(p))) add(utf8::to_valid(path_text(p)));
    }
    for (const Block& b : blocks) {
        if (const TextBlock* t = b.as_text()) add(t->text);
    }
    out.shrink_to_fit();
    return out;
}

template <class Path>
bool matches_with(std::string_view query, const std::optional<std::string>& alias,
                  const std::vector<Path>& linked_paths, const std::vector<Block>& blocks,
                  std::string_view search_text) {
    // The empty query is in every text: the note matches when it has one.
    if (query.empty()) {
        if (alias || !linked_paths.empty()) return true;
        for (const Block& b : blocks) {
            if (b.is_text()) return true;
        }
        return false;
    }
    // A query in ASCII is found in a text lower-cased exactly where the text
    // holds it with its letters folded: bytes beyond ASCII belong to other
    // characters, and ASCII characters lower-case one by one. The copies
    // cover what else lower-cases into ASCII (the Kelvin sign into "k").
    if (is_ascii(query)) {
        if (alias && contains_ascii_folded(*alias, query)) return true;
        for (const auto& p : linked_paths) {
            if (contains_ascii_folded(path_text(p), query)) return true;
        }
        for (const Block& b : blocks) {
            if (const TextBlock* t = b.as_text(); t && contains_ascii_folded(t->text, query)) return true;
        }
    }
    // Without a NUL in the query a match lies inside one of the texts.
    return ::memmem(search_text.data(), search_text.size(), query.data(), query.size()) != nullptr;
}

}  // namespace

bool contains_ascii_folded(std::string_view text, std::string_view query) {
    if (query.size() > text.size()) return false;
    if (query.empty()) return true;
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
    const char first = query.front();
    const bool letter = first >= 'a' && first <= 'z';
    const char first_upper = letter ? static_cast<char>(first - ('a' - 'A')) : first;
    const char* const begin = text.data();
    // The last place a match can start, plus one.
    const char* const end = begin + (text.size() - query.size() + 1);
    // The next places of the first byte in each case, kept between steps.
    auto next = [&](const char* from, char c) -> const char* {
        const void* at = std::memchr(from, c, static_cast<std::size_t>(end - from));
        return at != nullptr ? static_cast<const char*>(at) : end;
    };
    const char* lower = next(begin, first);
    const char* upper = letter ? next(begin, first_upper) : end;
    while (true) {
        const char* at = std::min(lower, upper);
        if (at == end) return false;
        std::size_t i = 1;
        while (i < query.size() && fold(at[i]) == query[i]) ++i;
        if (i == query.size()) return true;
        if (at == lower) lower = next(at + 1, first);
        else upper = next(at + 1, first_upper);
    }
}

std::string note_search_text(const std::optional<std::string>& alias, const std::vector<std::string>& linked_paths,
                             const std::vector<Block>& blocks) {
    return search_text_of(alias, linked_paths, blocks);
}

std::string note_search_text(const std::optional<std::string>& alias,
                             const std::vector<std::filesystem::path>& linked_paths, const std::vector<Block>& blocks) {
    return search_text_of(alias, linked_paths, blocks);
}

bool search_text_matches(std::string_view query, const std::optional<std::string>& alias,
                         const std::vector<std::string>& linked_paths, const std::vector<Block>& blocks,
                         std::string_view search_text) {
    return matches_with(query, alias, linked_paths, blocks, search_text);
}

bool search_text_matches(std::string_view query, const std::optional<std::string>& alias,
                         const std::vector<std::filesystem::path>& linked_paths, const std::vector<Block>& blocks,
                         std::string_view search_text) {
    return matches_with(query, alias, linked_paths, blocks, search_text);
}

}  // namespace dovu
