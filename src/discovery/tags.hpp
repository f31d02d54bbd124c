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

// The sidebar's note search: `query` comes trimmed and lower-cased.
bool note_matches_query(std::string_view query, const std::optional<std::string>& alias,
                        const std::vector<std::string>& linked_paths, const PackedDocument& document);

// What note_matches_query looks into, made once for many queries: the same
// texts, each lower-cased, each followed by a NUL byte.
std::string note_search_text(const std::optional<std::string>& alias, const std::vector<std::string>& linked_paths,
                             const PackedDocument& document);
// note_matches_query over a text from note_search_text, for a query without
// a NUL byte (one with it is to be tested by note_matches_query).
bool search_text_matches(std::string_view query, std::string_view search_text);

}  // namespace dovu
