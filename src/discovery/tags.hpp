#pragma once
// What a #tag is, and the scanners built on it; the note search test.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/word_rules.hpp"
#include "document/document.hpp"
#include "document/packed_document.hpp"
#include "unicode/unicode.hpp"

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
bool note_matches_query(std::string_view query, std::optional<std::string_view> alias,
                        const std::vector<std::string>& linked_paths, const PackedDocument& document);

// The parts of that search, for callers that keep a note's texts in other
// forms: one linked path's text, and the document's blocks. With
// `already_lower` (texts_are_lower_case said so for these texts) the texts
// are compared as they are, without folding.
bool path_matches_query(std::string_view query, std::string_view path, bool already_lower = false);
bool document_matches_query(std::string_view query, const PackedDocument& document, bool already_lower = false);

// How the search may compare a note's texts with a query: as they are
// (each is its own lower case, such as most Korean text), with their ASCII
// capitals folded (every byte is ASCII), or lower-cased one by one for the
// comparison (anything else).
enum class TextCase : std::uint8_t { Lower, Ascii, Other };
// For the alias and the text blocks' texts together, and for linked paths.
TextCase texts_case(std::optional<std::string_view> alias, const PackedDocument& document);
TextCase paths_case(const std::vector<std::string_view>& paths);

// One query tested against many notes, its finder made once: the same
// answers as note_matches_query, given each note's texts' case as the
// functions above tell it. A text block's text is searched within the run
// of texts packed next to it, all at once, and a match found there counts
// only when it lies inside one text. Used on one thread (it keeps a list of
// its own); each thread makes its own.
class QuerySearch {
public:
    explicit QuerySearch(std::string_view query);
    bool text_matches(std::string_view text, TextCase text_case) const;
    bool path_matches(std::string_view path, TextCase path_case) const;
    bool document_matches(const PackedDocument& document, TextCase text_case);

private:
    unicode::PartFinder finder_;
    std::vector<std::string_view> texts_;
};

// Whether every text the search looks into is its own lower-cased form
// (text without capitals, such as most Korean text), so that the search may
// compare them directly.
bool texts_are_lower_case(const std::optional<std::string>& alias, const PackedDocument& document);
bool path_is_lower_case(std::string_view path);

}  // namespace dovu
