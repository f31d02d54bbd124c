#pragma once
// The colours a text block's characters are painted in: a colour span's text
// colour wins over the syntax colour of a code block, which wins over the
// block's own colour; a span's background is laid under whatever text colour
// wins. Pure rules over byte ranges, so the painter only maps them onto its
// text layout.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "document/document.hpp"
#include "editor/code/highlighter.hpp"

namespace dovu::editor {

// One painted piece of text: [start, end) in bytes, its text colour and an
// optional background, both 0xRRGGBB.
struct ColoredRun {
    std::size_t start = 0;
    std::size_t end = 0;
    std::uint32_t color = 0;
    std::optional<std::uint32_t> background;
    friend bool operator==(const ColoredRun&, const ColoredRun&) = default;
};

// The runs covering [start, end) of `text` in order and without gaps.
// `highlight` are the syntax runs of that range (ordered, as the highlighter
// gives them; empty when the block is not highlighted), `spans` the block's
// colour spans in their order; `default_color` is the block colour's text
// shade, or the theme's foreground. Spans and syntax runs whose ends are not
// on character boundaries of `text` are ignored; where two spans overlap the
// earlier one keeps the overlapping part.
std::vector<ColoredRun> colored_runs(std::string_view text, std::size_t start, std::size_t end,
                                     const std::vector<code::HighlightRun>& highlight, const ColorSpans& spans,
                                     std::uint32_t default_color, bool dark);

}  // namespace dovu::editor
