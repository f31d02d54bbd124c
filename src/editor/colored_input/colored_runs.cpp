/*
 * Cuts a byte range of a text into runs of one look each, from the block's colour, its syntax runs
 * and its colour spans. colored_runs walks the spans in order and hands add the stretches between
 * and inside them; add cuts each at the syntax runs, and emit settles the colours and joins equal
 * neighbours. Stretches must come in rising order without gaps, since emit compares only with the
 * last run.
 */
#include "editor/colored_input/colored_runs.hpp"

#include <algorithm>

#include "theme/theme.hpp"
#include "utf8/utf8.hpp"

namespace dovu::editor {

namespace {

struct RunBuilder {
    std::string_view text;
    const std::vector<code::HighlightRun>& highlight;
    std::uint32_t default_color;
    bool dark;
    std::vector<ColoredRun> out;

    bool on_boundaries(std::size_t a, std::size_t b) const {
        return utf8::is_char_boundary(text, a) && utf8::is_char_boundary(text, b);
    }

    void emit(std::size_t a, std::size_t b, std::optional<code::SyntaxColor> syntax, const TextColors& colors) {
        if (a >= b) return;
        ColoredRun run{a, b, default_color, std::nullopt};
        if (colors.foreground) {
            run.color = text_palette_rgb(*colors.foreground, dark, false);
        } else if (syntax) {
            run.color = *syntax;
        }
        if (colors.background) run.background = text_palette_rgb(*colors.background, dark, true);
        // Neighbours of one look are one run.
        if (!out.empty() && out.back().end == a && out.back().color == run.color &&
            out.back().background == run.background) {
            out.back().end = b;
            return;
        }
        out.push_back(run);
    }

    // [a, b) with a span's colours (or none): the syntax runs inside it keep
    // their colour unless the span has a text colour of its own.
    void add(std::size_t a, std::size_t b, const TextColors& colors) {
        auto it = std::ranges::find_if(highlight, [a](const code::HighlightRun& r) { return r.end > a; });
        std::size_t u = a;
        for (; it != highlight.end() && it->start < b; ++it) {
            const std::size_t s = std::max(it->start, u);
            const std::size_t e = std::min(it->end, b);
            // u stays put for a skipped run, so its bytes are painted without a syntax colour
            // along with the next plain stretch.
            if (s >= e || !on_boundaries(s, e)) continue;
            emit(u, s, std::nullopt, colors);
            emit(s, e, it->color, colors);
            u = e;
        }
        emit(u, b, std::nullopt, colors);
    }
};

}  // namespace

std::vector<ColoredRun> colored_runs(std::string_view text, std::size_t start, std::size_t end,
                                     const std::vector<code::HighlightRun>& highlight, const ColorSpans& spans,
                                     std::uint32_t default_color, bool dark) {
    end = std::min(end, text.size());
    RunBuilder builder{text, highlight, default_color, dark, {}};
    if (start >= end) return {};
    std::size_t u = start;
    for (const ColorSpan& span : spans) {
        // Clamping in 64 bits comes before the cast, so a large offset is not cut off. Taking u as
        // the least start gives an overlap to the earlier span: [2, 6) and [4, 9) are painted as
        // [2, 6) and [6, 9).
        const std::size_t a = std::max({static_cast<std::size_t>(std::min<std::uint64_t>(span.range.start, end)), start, u});
        const std::size_t b = static_cast<std::size_t>(std::min<std::uint64_t>(span.range.end, end));
        if (a >= b || !builder.on_boundaries(a, b)) continue;
        builder.add(u, a, TextColors{});
        builder.add(a, b, span.colors);
        u = b;
    }
    builder.add(u, end, TextColors{});
    // A plain return would copy a member, hence the explicit move.
    return std::move(builder.out);
}

}  // namespace dovu::editor
