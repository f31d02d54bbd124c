#pragma once
// Three-way merge of a note's blocks: base, remote (newer, from the host) and
// local (what the editor holds). Pure: returns the merged blocks or nothing
// when the two sides' changes conflict.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "document/document.hpp"

namespace dovu {

// Equality of two blocks as the diffs and the merge see it.
bool blocks_equal(const Block& a, const Block& b);

// One grapheme cluster of a text block with its colour pieces, relative to the
// cluster's first byte.
struct MergeToken {
    struct Piece {
        size_t start = 0;
        size_t end = 0;
        std::optional<PaletteColor> foreground;
        std::optional<PaletteColor> background;
        friend bool operator==(const Piece&, const Piece&) = default;
    };
    std::string_view text;
    std::vector<Piece> pieces;
    friend bool operator==(const MergeToken&, const MergeToken&) = default;
};

// Spans that overlap or fall off character boundaries take no part.
std::vector<MergeToken> split_merge_tokens(std::string_view text, const ColorSpans& spans);

std::optional<std::vector<Block>> merge_blocks_three_way(const std::vector<Block>& base,
                                                         const std::vector<Block>& remote,
                                                         const std::vector<Block>& local);

}  // namespace dovu
