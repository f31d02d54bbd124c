/*
 * Finds tags in a document's text blocks and decides whether a note matches a search query. The
 * tag functions share one scanner that tries each '#', and compare or count tags in lower case.
 * For searches, texts_case and paths_case first classify the texts, and QuerySearch uses that
 * class to choose the cheapest comparison that is still correct. A class that is wrong for the
 * texts can therefore give wrong matches.
 */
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
    // The search resumes one byte after each '#', whether or not a tag was found there, so
    // parse_tag_at judges every '#' in the text.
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

// The text is scanned as given, so leaving out Code blocks is up to the caller. Places compare by
// block, then offset: with `previous` at {2, 5}, a tag at offset 5 of block 2 is passed over and
// one at 12 is taken.
std::optional<TagPlace> next_tag_occurrence(size_t block, std::string_view text, std::string_view tag,
                                            std::optional<TagPlace> previous) {
    std::optional<TagPlace> found;
    for_each_tag(text, [&](const TagOccurrence& t) {
        // for_each_tag cannot be stopped early, so later tags are ignored once one is found.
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
    // `already_lower` is not used here, because it says nothing about the repaired text.
    return unicode::lower_case_contains(utf8::to_valid(path), query);
}

bool document_matches_query(std::string_view query, const PackedDocument& document, bool already_lower) {
    for (const BlockView b : document) {
        // Unlike the tag scan, the search also looks into Code blocks.
        if (const auto text = block_text(b); text && contains(*text, query, already_lower)) return true;
    }
    return false;
}

bool note_matches_query(std::string_view query, std::optional<std::string_view> alias,
                        const std::vector<std::string>& linked_paths, const PackedDocument& document) {
    QuerySearch search(query);
    // One class covers the alias and the blocks together, while each linked path below gets its
    // own, so an odd path does not slow down the other comparisons.
    const TextCase text_case = texts_case(alias, document);
    if (alias && search.text_matches(*alias, text_case)) return true;
    for (const auto& p : linked_paths) {
        if (search.path_matches(p, paths_case({p}))) return true;
    }
    return search.document_matches(document, text_case);
}

namespace {
TextCase case_of(bool lower, bool ascii) {
    // Lower-case ASCII text fits both classes; Lower wins because it needs no folding.
    if (lower) return TextCase::Lower;
    return ascii ? TextCase::Ascii : TextCase::Other;
}
}  // namespace

TextCase texts_case(std::optional<std::string_view> alias, const PackedDocument& document) {
    // Both flags start true and can only be cleared, so a note without texts is Lower. An alias
    // "Plan" over ASCII blocks clears `lower` and gives Ascii; one Korean block more clears
    // `ascii` too and gives Other.
    bool lower = true, ascii = true;
    auto look = [&](std::string_view text) {
        ascii = ascii && unicode::is_ascii(text);
        lower = lower && unicode::is_lower_case(text);
    };
    if (alias) look(*alias);
    for (const BlockView b : document) {
        if (!lower && !ascii) break;
        if (const auto text = block_text(b)) look(*text);
    }
    return case_of(lower, ascii);
}

TextCase paths_case(const std::vector<std::string_view>& paths) {
    bool lower = true, ascii = true;
    for (std::string_view p : paths) {
        ascii = ascii && unicode::is_ascii(p);
        // Invalid UTF-8 fails both tests, which sends such a path to Other and so to the repair in
        // path_matches.
        lower = lower && path_is_lower_case(p);
    }
    return case_of(lower, ascii);
}

QuerySearch::QuerySearch(std::string_view query) : finder_(query) {}

bool QuerySearch::text_matches(std::string_view text, TextCase text_case) const {
    switch (text_case) {
    case TextCase::Lower: return finder_.find(text, 0, unicode::PartFinder::Text::OwnLowerCase) != std::string_view::npos;
    case TextCase::Ascii: return finder_.find(text, 0, unicode::PartFinder::Text::Ascii) != std::string_view::npos;
    case TextCase::Other: break;
    }
    return unicode::lower_case_contains(text, finder_.part());
}

bool QuerySearch::path_matches(std::string_view path, TextCase path_case) const {
    // A path of invalid UTF-8 is never Lower or Ascii: it is repaired first.
    if (path_case == TextCase::Other) return path_matches_query(finder_.part(), path);
    return text_matches(path, path_case);
}

bool QuerySearch::document_matches(const PackedDocument& document, TextCase text_case) {
    // Texts of class Other have to be lower-cased one by one, so they cannot be searched as one
    // run. The empty query is kept out as well: the loop below relies on a match having a first
    // byte inside some text.
    if (text_case == TextCase::Other || finder_.part().empty()) return document_matches_query(finder_.part(), document);
    const auto kind =
        text_case == TextCase::Lower ? unicode::PartFinder::Text::OwnLowerCase : unicode::PartFinder::Text::Ascii;
    const std::size_t m = finder_.part().size();
    document.text_block_texts(texts_);
    for (std::size_t first = 0; first < texts_.size();) {
        // The run of texts packed one after the other from `first` on.
        std::size_t end = first + 1;
        while (end < texts_.size() && texts_[end].data() == texts_[end - 1].data() + texts_[end - 1].size()) ++end;
        const char* const run_begin = texts_[first].data();
        const std::string_view run(run_begin,
                                   static_cast<std::size_t>(texts_[end - 1].data() + texts_[end - 1].size() - run_begin));
        // The text that holds a match's first byte; the matches come in
        // order.
        std::size_t holder = first;
        // Restarting at `at + 1` also finds overlapping matches. With "a" and "aa" packed as "aaa"
        // and the query "aa", the hit at 0 crosses the seam, but the hit at 1 lies inside the
        // second text and counts.
        for (std::size_t at = finder_.find(run, 0, kind); at != std::string_view::npos;
             at = finder_.find(run, at + 1, kind)) {
            // `holder` only moves forward, since hits come in rising order. It stops within the
            // run because a hit always lies before the run's end, and it steps over empty texts.
            const char* const hit = run_begin + at;
            while (texts_[holder].data() + texts_[holder].size() <= hit) ++holder;
            // A match over the seam of two texts is none.
            if (hit + m <= texts_[holder].data() + texts_[holder].size()) return true;
        }
        first = end;
    }
    return false;
}

bool texts_are_lower_case(const std::optional<std::string>& alias, const PackedDocument& document) {
    if (alias && !unicode::is_lower_case(*alias)) return false;
    for (const BlockView b : document) {
        if (const auto text = block_text(b); text && !unicode::is_lower_case(*text)) return false;
    }
    return true;
}

// Validity is tested first: an invalid path is searched in its repaired form, so its raw bytes
// must not count as lower case.
bool path_is_lower_case(std::string_view path) { return utf8::is_valid(path) && unicode::is_lower_case(path); }

}  // namespace dovu
