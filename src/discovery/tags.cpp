#include "discovery/tags.hpp"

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
std::string_view scanned_text(const BlockView& block) {
    const auto t = block.as_text();
    if (!t || t->style.kind == TextStyle::Kind::Code) return {};
    return t->text;
}

// The text of a text block; none for an image block.
std::optional<std::string_view> block_text(const BlockView& block) {
    if (const auto t = block.as_text()) return t->text;
    return std::nullopt;
}

template <class F>
void for_each_tag(std::string_view text, F&& f) {
    for (size_t pos = text.find('#'); pos != std::string_view::npos; pos = text.find('#', pos + 1)) {
        if (auto tag = parse_tag_at(text, pos)) f(*tag);
    }
}
}  // namespace

namespace {

template <class Blocks>
TagCounts tags_of(const Blocks& blocks) {
    TagCounts counts;
    for (const auto& b : blocks) {
        for_each_tag(scanned_text(b), [&](const TagOccurrence& t) { ++counts[unicode::to_lower(t.body)]; });
    }
    return counts;
}

}  // namespace

TagCounts document_tags(const std::vector<Block>& blocks) { return tags_of(blocks); }
TagCounts document_tags(const PackedDocument& document) { return tags_of(document); }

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

namespace {
bool contains(std::string_view text, std::string_view query, bool already_lower) {
    if (already_lower) return text.find(query) != std::string_view::npos;
    return unicode::lower_case_contains(text, query);
}
}  // namespace

bool path_matches_query(std::string_view query, std::string_view path, bool already_lower) {
    if (utf8::is_valid(path)) return contains(path, query, already_lower);
    return unicode::lower_case_contains(utf8::to_valid(path), query);
}

bool document_matches_query(std::string_view query, const PackedDocument& document, bool already_lower) {
    for (const BlockView b : document) {
        if (const auto text = block_text(b); text && contains(*text, query, already_lower)) return true;
    }
    return false;
}

bool note_matches_query(std::string_view query, const std::optional<std::string>& alias,
                        const std::vector<std::string>& linked_paths, const PackedDocument& document) {
    if (alias && unicode::lower_case_contains(*alias, query)) return true;
    for (const auto& p : linked_paths) {
        if (path_matches_query(query, p)) return true;
    }
    return document_matches_query(query, document);
}

bool texts_are_lower_case(const std::optional<std::string>& alias, const PackedDocument& document) {
    if (alias && !unicode::is_lower_case(*alias)) return false;
    for (const BlockView b : document) {
        if (const auto text = block_text(b); text && !unicode::is_lower_case(*text)) return false;
    }
    return true;
}

bool path_is_lower_case(std::string_view path) { return utf8::is_valid(path) && unicode::is_lower_case(path); }

}  // namespace dovu
