#pragma once
// The languages embedded in a text (script in HTML, inline Markdown, fenced
// code): each a layer parsed over its own ranges of the text, and the coloured
// captures of a layer.

#ifdef DOVU_HAVE_GRAMMARS
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "editor/code/grammars.hpp"
#include "editor/code/highlight_deadline.hpp"

namespace dovu::code {

// A language embedded in the text, parsed over its own ranges of it.
struct Layer {
    const Grammar* grammar = nullptr;
    TSTree* tree = nullptr;
    std::vector<TSRange> ranges;
    int depth = 1;
};

inline constexpr int max_injection_depth = 3;
inline constexpr size_t max_layers = 4096;

// The node's range, without its named children unless they belong to the embedded
// text. Anonymous children are tokens of the embedded text itself (the "*" and "`" of
// inline Markdown) and stay in.
void add_content_ranges(TSNode node, bool include_children, std::vector<TSRange>& out);

// Sorted, non-overlapping, non-empty: what the parser accepts as included ranges.
void normalise_ranges(std::vector<TSRange>& ranges);

// True when parsing the text (within the ranges, when given) keeps the grammar's
// scanner state within scanner_state_limit.
bool scanner_state_fits(const Grammar& grammar, std::string_view text, const std::vector<TSRange>* ranges);

struct Capture {
    size_t start, end;
    size_t length;  // of the whole node, before clipping
    int depth;
    uint32_t pattern;
    int entry;
};

// The coloured captures of one layer inside [start, end), clipped to the layer's ranges.
void collect_captures(const Grammar& grammar, TSNode root, std::string_view text, size_t start, size_t end,
                      int depth, const std::vector<TSRange>* ranges, Deadline& deadline, std::vector<Capture>& out);

// The embedded languages of one text, found on the first request after a
// parse: each request searches the range it asks for (the whole text once for
// grammars with combined injections, or once many ranges were searched), so a
// one-line edit costs a search of the rows on screen. Owns the layers' trees
// and a parser per embedded grammar, kept from one parse to the next.
class InjectionLayers {
public:
    InjectionLayers() = default;
    ~InjectionLayers();
    InjectionLayers(const InjectionLayers&) = delete;
    InjectionLayers& operator=(const InjectionLayers&) = delete;

    const std::vector<Layer>& layers() const { return layers_; }

    // Forgets the layers found: the text was parsed again.
    void clear();

    // Finds the embedded texts of `text` (whose tree in `grammar` is `tree`)
    // that reach into [start, end), unless an earlier search covered them.
    void ensure(const Grammar& grammar, const TSTree* tree, std::string_view text, size_t start, size_t end,
                Deadline& deadline);

private:
    TSParser* parser_for(const Grammar* target);
    void add_layer(const Grammar* target, std::vector<TSRange> ranges, int depth, std::string_view text,
                   Deadline& deadline);
    // Runs the grammar's injection query over a tree (within [start, end) when
    // given) and parses every embedded text it finds.
    void find_injections(const Grammar& host, const TSTree* host_tree, int depth, std::string_view text,
                         Deadline& deadline, std::optional<std::pair<size_t, size_t>> within = std::nullopt);

    std::vector<Layer> layers_;
    bool ready_ = false;                              // the whole text was searched
    std::vector<std::pair<size_t, size_t>> searched_;  // byte ranges searched so far
    std::unordered_map<const Grammar*, TSParser*> parsers_;
};

}  // namespace dovu::code
#endif
