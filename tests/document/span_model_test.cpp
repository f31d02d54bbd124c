// Span operations checked against a byte-by-byte model of the colours, on
// random lists and ranges over multi-byte text (fixed seed).

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "document/document.hpp"

namespace dovu {
namespace {

using Bytes = std::vector<TextColors>;  // colours of each byte; none = uncoloured

// Paints the spans in list order, so where two overlap the later one wins. Spans that are cut
// differently but colour the same bytes give equal results, which lets the tests compare colours
// without fixing how a list is split. A reversed range paints nothing, and the part past length is
// dropped.
Bytes colours_of(const ColorSpans& spans, std::size_t length) {
    Bytes bytes(length);
    for (const ColorSpan& s : spans) {
        for (std::uint64_t i = s.range.start; i < s.range.end && i < length; ++i) bytes[i] = s.colors;
    }
    return bytes;
}

// Sorted, without overlaps, non-empty, inside the text and on its boundaries.
::testing::AssertionResult in_shape(const ColorSpans& spans, std::string_view text) {
    std::uint64_t previous_end = 0;
    for (const ColorSpan& s : spans) {
        if (s.range.start >= s.range.end) return ::testing::AssertionFailure() << "empty span";
        // Touching spans pass, since a start equal to the previous end is allowed: [0,3) and [3,5)
        // are fine, [0,3) and [2,5) are not. Equal neighbours need not be merged.
        if (s.range.start < previous_end) return ::testing::AssertionFailure() << "unsorted or overlapping";
        // Comes before the boundary check, so both offsets are known to lie within the text when
        // is_char_boundary sees them.
        if (s.range.end > text.size()) return ::testing::AssertionFailure() << "past the end";
        if (!is_char_boundary(text, s.range.start) || !is_char_boundary(text, s.range.end)) {
            return ::testing::AssertionFailure() << "off a character boundary";
        }
        previous_end = s.range.end;
    }
    return ::testing::AssertionSuccess();
}

// Source of all random input. Each test makes its own, so its sequence does not depend on which
// tests ran before. Adding or reordering draws changes the inputs of all later rounds.
struct Random {
    std::mt19937_64 engine{20261215};
    // n must be at least 1: for 0 the upper limit n - 1 would wrap to the largest 64-bit value.
    std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(engine); }
    std::optional<PaletteColor> color() {
        const auto k = below(4);  // mostly a few colours, so merges happen
        if (k == 0) return std::nullopt;
        return static_cast<PaletteColor>(k - 1);
    }
    TextColors colors() { return TextColors{color(), color()}; }
    // Text of ASCII, two-, three- and four-byte characters.
    std::string text(std::size_t chars) {
        // The length asked for counts pieces, not bytes, so 12 of them can take up to 48 bytes.
        // The 6 in below(6) must match the size of this array.
        static const char* pieces[] = {"a", "b", " ", "\xc3\xa9", "\xed\x95\x9c", "\xf0\x9f\x98\x80"};
        std::string t;
        for (std::size_t i = 0; i < chars; ++i) t += pieces[below(6)];
        return t;
    }
    std::uint64_t boundary(std::string_view text) {
        // Draws until an offset falls on a character boundary; the + 1 lets the end of the text be
        // chosen too, and an empty text can only give 0.
        for (;;) {
            const std::uint64_t i = below(text.size() + 1);
            if (is_char_boundary(text, i)) return i;
        }
    }
    ColorSpans hostile(std::string_view text) {
        ColorSpans spans;
        const auto n = below(8);
        for (std::uint64_t k = 0; k < n; ++k) {
            // Start and end are drawn independently, up to 3 bytes past the text, so a span may be
            // reversed, empty, overlapping, out of order or inside a character.
            spans.push_back(ColorSpan{Range{below(text.size() + 4), below(text.size() + 4)}, colors()});
        }
        return spans;
    }
};

TEST(SpanModel, ApplyAndAssignMatchTheByteModel) {
    Random rnd;
    for (int round = 0; round < 3000; ++round) {
        const std::string text = rnd.text(1 + rnd.below(12));
        ColorSpans spans = rnd.hostile(text);
        normalize_color_spans(spans, text);
        ASSERT_TRUE(in_shape(spans, text));
        std::uint64_t a = rnd.boundary(text), b = rnd.boundary(text);
        if (a > b) std::swap(a, b);
        // The model is taken after normalising, so it starts from the colours normalising settled
        // on, and the comparison below tests the edit alone.
        Bytes model = colours_of(spans, text.size());
        const auto kind = rnd.below(4);
        // May be nullopt, in which case the foreground or background change removes that colour
        // and must leave the other one of the pair alone.
        const auto colour = rnd.color();
        switch (kind) {
            case 0:
                apply_color_range(spans, a, b, ColorChange::foreground(colour));
                for (auto i = a; i < b; ++i) model[i].foreground = colour;
                break;
            case 1:
                apply_color_range(spans, a, b, ColorChange::background(colour));
                for (auto i = a; i < b; ++i) model[i].background = colour;
                break;
            case 2:
                apply_color_range(spans, a, b, ColorChange::clear());
                for (auto i = a; i < b; ++i) model[i] = {};
                break;
            default: {
                const TextColors pair = rnd.colors();
                // Unlike the changes above, this replaces both colours at once, even where one of
                // the new pair is missing.
                assign_color_range(spans, a, b, pair);
                for (auto i = a; i < b; ++i) model[i] = pair;
                break;
            }
        }
        ASSERT_TRUE(in_shape(spans, text)) << "round " << round;
        ASSERT_EQ(colours_of(spans, text.size()), model) << "round " << round;
    }
}

TEST(SpanModel, SliceAndAppendMatchTheByteModel) {
    Random rnd;
    for (int round = 0; round < 2000; ++round) {
        const std::string first = rnd.text(1 + rnd.below(8));
        const std::string second = rnd.text(1 + rnd.below(8));
        ColorSpans a = rnd.hostile(first), b = rnd.hostile(second);
        normalize_color_spans(a, first);
        normalize_color_spans(b, second);
        const Bytes model_a = colours_of(a, first.size());
        const Bytes model_b = colours_of(b, second.size());

        std::uint64_t s = rnd.boundary(first), e = rnd.boundary(first);
        if (s > e) std::swap(s, e);
        // The slice counts from its own start: cutting [3,7) out of a text with a span at [2,5)
        // must leave [0,2). When s equals e the piece is empty, and in_shape then accepts only an
        // empty list.
        const ColorSpans sliced = slice_color_spans(a, s, e);
        const std::string piece = first.substr(s, e - s);
        ASSERT_TRUE(in_shape(sliced, piece));
        ASSERT_EQ(colours_of(sliced, piece.size()), Bytes(model_a.begin() + s, model_a.begin() + e));

        ColorSpans joined = a;
        // The second list is shifted by the first text's length, so [0,2) appended after 5 bytes
        // has to colour [5,7).
        append_color_spans(joined, first.size(), b);
        Bytes model = model_a;
        model.insert(model.end(), model_b.begin(), model_b.end());
        ASSERT_TRUE(in_shape(joined, first + second));
        ASSERT_EQ(colours_of(joined, first.size() + second.size()), model);
    }
}

TEST(SpanModel, RemapKeepsTheUnchangedTextsColours) {
    Random rnd;
    for (int round = 0; round < 3000; ++round) {
        const std::string old_text = rnd.text(rnd.below(10));
        ColorSpans spans = rnd.hostile(old_text);
        normalize_color_spans(spans, old_text);
        // One edit: replace [a, b) of the old text by a random piece.
        std::uint64_t a = rnd.boundary(old_text), b = rnd.boundary(old_text);
        if (a > b) std::swap(a, b);
        const std::string inserted = rnd.text(rnd.below(3));
        const std::string new_text = old_text.substr(0, a) + inserted + old_text.substr(b);
        // The caret stands right after the inserted piece, in offsets of the new text. It is
        // needed because the two texts alone can be ambiguous: from "aa" to "aaa" the new letter
        // could be at several places.
        const std::uint64_t caret = a + inserted.size();
        const ColorSpans remapped = remap_color_spans(spans, old_text, new_text, caret);
        ASSERT_TRUE(in_shape(remapped, new_text)) << "round " << round;
        // The bytes before the edit and after it keep their colours (or lose
        // only colourless pieces, which colour nothing).
        const Bytes before = colours_of(spans, old_text.size());
        const Bytes after = colours_of(remapped, new_text.size());
        for (std::uint64_t i = 0; i < a; ++i) ASSERT_EQ(after[i], before[i]) << "round " << round;
        for (std::uint64_t i = b; i < old_text.size(); ++i) {
            // Bytes after the edit move by the change in length. With a = 1, b = 3 and nothing
            // inserted, caret is 1 and old byte 3 is found at new byte 1. The colours of the
            // inserted bytes, from a up to caret, are left open.
            ASSERT_EQ(after[i - b + caret], before[i]) << "round " << round;
        }
    }
}

TEST(SpanModel, OperationsOnHostileListsStayBounded) {
    // Lists that never went through normalising must not crash anything nor
    // make the split halves reach outside their texts.
    Random rnd;
    for (int round = 0; round < 2000; ++round) {
        const std::string text = rnd.text(rnd.below(8));
        const ColorSpans hostile = rnd.hostile(text);
        ColorSpans edited = hostile;
        // Ends may be reversed, off a boundary or up to 2 bytes past the text. The edited list is
        // not examined afterwards; the calls only have to return.
        apply_color_range(edited, rnd.below(text.size() + 3), rnd.below(text.size() + 3),
                          ColorChange::foreground(rnd.color()));
        assign_color_range(edited, rnd.below(text.size() + 3), rnd.below(text.size() + 3), rnd.colors());
        const std::string new_text = text + "x";
        // The caret may be one past the end of the new text, and the spans are passed without
        // normalising; still no resulting span may end beyond the new text.
        const ColorSpans remapped = remap_color_spans(hostile, text, new_text, rnd.below(new_text.size() + 2));
        for (const ColorSpan& s : remapped) ASSERT_LE(s.range.end, new_text.size());
        const Block block = new_text_block(TextStyle::Kind::Bullet, text, {}, hostile);
        // A split may give no result, and then there is nothing to check. Otherwise each half is
        // measured against its own text, not the whole one.
        if (auto split = split_text_block(block, rnd.boundary(text), text.size())) {
            for (const Block* half : {&split->left, &split->right}) {
                for (const ColorSpan& s : half->as_text()->colors) ASSERT_LE(s.range.end, half->as_text()->text.size());
            }
        }
    }
}

}  // namespace
}  // namespace dovu
