#pragma once
// What a #tag is, and the scanners built on it; the note search test.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/word_rules.hpp"
#include "document/document.hpp"
#include "document/packed_document.hpp"

namespace dovu {

// Lower-cased tag -> number of occurrences, in byte order of the tag.
using TagCounts = std::map<std::string, size_t>;

// The tags of every text block but Code blocks.
TagCounts document_tags(const std::vector<Block>& blocks);
TagCounts document_tags(const PackedDocument& document);

struct TagPlace {
    size_t block = 0;
    size_t offset = 0;
    friend auto operator<=>(const TagPlace&, const TagPlace&) = default;
};

// Every occurrence of `tag` (given lower-cased) in the blocks, in block order.
// Image and Code blocks count as empty texts.
std::vector<TagPlace> tag_occurrences(const std::vector<Block>& blocks, std::string_view tag);

// The first occurrence of `tag` in `text` (block `block`) strictly after `previous`.
std::optional<TagPlace> next_tag_occurrence(size_t block, std::string_view text, std::string_view tag,
                                            std::optional<TagPlace> previous);

// The sidebar's note search: `query` comes trimmed and lower-cased. A note
// matches when one of its texts (the alias, a linked path, a text block's
// text), lower-cased, contains the query; image blocks are not searched.
bool note_matches_query(std::string_view query, const std::optional<std::string>& alias,
                        const std::vector<std::string>& linked_paths, const PackedDocument& document);

// The parts of that search, for callers that keep a note's texts in other
// forms: one linked path's text, and the document's blocks. With
// `already_lower` (texts_are_lower_case said so for these texts) the texts
// are compared as they are, without folding.
bool path_matches_query(std::string_view query, std::string_view path, bool already_lower = false);
bool document_matches_query(std::string_view query, const PackedDocument& document, bool already_lower = false);

// Whether every text the search looks into is its own lower-cased form
// (text without capitals, such as most Korean text), so that the search may
// compare them directly.
bool texts_are_lower_case(const std::optional<std::string>& alias, const PackedDocument& document);
bool path_is_lower_case(std::string_view path);

}  // namespace dovu
