/*
 * Edits the blocks of a note and the colour spans that belong to their texts. Recolouring,
 * slicing, appending and remapping all write their spans through append_merged, from left to
 * right, so touching spans of equal colours become one and sorted input gives sorted output.
 * Splitting a block cuts its spans with slice_color_spans; carrying spans through a text edit cuts
 * them around the changed stretch and joins the pieces with append_color_spans. No state is kept
 * between calls: everything works on the arguments.
 */
#include "document/document.hpp"

#include "unicode/unicode.hpp"
#include "utf8/utf8.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace dovu {

namespace {

using u64 = std::uint64_t;


// Stops at the largest 64-bit value instead of wrapping, so a span moved by a huge offset cannot
// turn up again near the start of a text.
u64 saturating_add(u64 a, u64 b) {
    return a > std::numeric_limits<u64>::max() - b ? std::numeric_limits<u64>::max() : a + b;
}

// Appends (s, e, colours), extending the last span instead when it ends
// exactly at s with equal colours.
void append_merged(ColorSpans& out, u64 s, u64 e, const TextColors& colors) {
    // Only the last span is looked at, so callers must append in ascending order. [0, 3) followed
    // by [3, 5) in the same colours becomes [0, 5).
    if (!out.empty() && out.back().range.end == s && out.back().colors == colors) {
        out.back().range.end = e;
        return;
    }
    out.push_back(ColorSpan{Range{s, e}, colors});
}

}  // namespace

bool TextStyle::is_list_style() const {
    switch (kind) {
        case Kind::Task:
        case Kind::Bullet:
        case Kind::Numbered:
        case Kind::Toggle:
            return true;
        default:
            return false;
    }
}

std::string_view image_format_extension(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png: return "png";
        case ImageFormat::Jpeg: return "jpg";
        case ImageFormat::WebP: return "webp";
        case ImageFormat::Gif: return "gif";
    }
    // Reached only by a value that is none of the four enumerators.
    return "png";
}

bool is_char_boundary(std::string_view text, std::uint64_t offset) {
    // The size is compared first, on the 64-bit value, so an offset past the end is refused before
    // the cast could narrow it.
    return offset <= text.size() && utf8::is_char_boundary(text, static_cast<std::size_t>(offset));
}

bool is_blank(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const utf8::Decoded d = utf8::decode_at(text, pos);
        // A malformed byte counts as content, so a text holding one is not blank.
        if (!d.valid || !unicode::is_white_space(d.code_point)) return false;
        pos += d.length;
    }
    return true;
}

std::filesystem::path attachment_path(const Attachment& attachment,
                                      const std::filesystem::path& attachments_folder) {
    // The file name comes from the id and the format alone. The attachment's own name plays no
    // part, so images added from files of the same name do not collide while their ids differ.
    std::string name = attachment.id.to_string();
    name += '.';
    name += image_format_extension(attachment.format);
    return attachments_folder / name;
}

// The spans are stored as given, without normalizing, so they must already fit the text.
Block new_text_block(TextStyle style, std::string_view text, BlockFormat format, ColorSpans spans) {
    TextBlock block;
    block.style = style;
    block.text = std::string(text);
    block.format = format;
    block.colors = std::move(spans);
    return Block(std::move(block));
}

std::optional<SplitBlocks> split_text_block(const Block& block, std::uint64_t left_end,
                                            std::uint64_t right_start) {
    const TextBlock* source = block.as_text();
    if (source == nullptr || !source->is_list_like()) return std::nullopt;
    const std::string_view text = source->text;
    if (!is_char_boundary(text, left_end) || !is_char_boundary(text, right_start)) return std::nullopt;
    if (left_end > right_start) return std::nullopt;

    const std::string_view before = text.substr(0, left_end);
    const std::string_view after = text.substr(right_start);
    // The removed bytes do not count: with "abc" wholly selected, both halves are empty and the
    // split is blank.
    const bool blank = is_blank(before) && is_blank(after);

    TextBlock left;
    left.style = source->style;
    left.text = std::string(before);
    left.format = source->format;
    left.colors = slice_color_spans(source->colors, 0, left_end);
    if (source->style.kind == TextStyle::Kind::Code) left.code_language = source->code_language;

    TextBlock right;
    if (blank) {
        // Enter on a blank item steps outwards: the right block keeps the style one level less
        // indented, or becomes an unindented paragraph when there is no level left. Indent 2 gives
        // 1, and the cap turns 7 into 4. Its text stays empty even if the source held spaces.
        if (source->format.indent > 0) {
            right.style = source->style;
            right.format = source->format;
            right.format.indent = std::min<std::uint8_t>(source->format.indent - 1, 4);
        } else {
            right.style = TextStyle::Kind::Paragraph;
        }
    } else {
        right.text = std::string(after);
        right.colors = slice_color_spans(source->colors, right_start, text.size());
        right.format = source->format;
        switch (source->style.kind) {
            case TextStyle::Kind::Bullet:
            case TextStyle::Kind::Numbered:
            case TextStyle::Kind::Toggle:
                right.style = source->style;
                break;
            case TextStyle::Kind::Task:
                // The new task starts unchecked even when a checked one is split.
                right.style = TextStyle::task(false);
                break;
            // Other styles get here only because the block is indented; an indented Quote
            // continues as a Paragraph at the same indent.
            default:
                right.style = TextStyle::Kind::Paragraph;
                break;
        }
    }
    return SplitBlocks{Block(std::move(left)), Block(std::move(right)), blank};
}

Block set_code_language(Block block, std::optional<std::string> language) {
    if (TextBlock* text = block.as_text(); text != nullptr && text->style.kind == TextStyle::Kind::Code) {
        text->code_language = std::move(language);
    }
    return block;
}

namespace {

// The walk shared by apply_color_range and assign_color_range.
//   gap:       colours of the parts of the range no span covers (nothing when none)
//   cover:     new colours of a covered part from its old colours, or none to drop it
template <class Cover>
void recolor_range(ColorSpans& spans, u64 start, u64 end, std::optional<TextColors> gap, Cover cover) {
    ColorSpans out;
    out.reserve(spans.size() + 2);
    // Everything in the range before cursor is already written. Colouring [2, 7) blue over red [0,
    // 4) and [6, 8) moves it from 2 to 4 to 7, and the pieces merge into red [0, 2), blue [2, 7)
    // and red [7, 8).
    u64 cursor = start;
    auto append_gap = [&](u64 from, u64 to) {
        if (gap && from < to) append_merged(out, from, to, *gap);
    };
    for (const ColorSpan& span : spans) {
        const u64 s = span.range.start;
        const u64 e = span.range.end;
        const bool overlaps = start < end && s < e && s < end && e > start;
        if (overlaps) {
            const u64 covered_start = std::max(s, start);
            const u64 covered_end = std::min(e, end);
            if (s < start && !span.colors.is_none()) append_merged(out, s, start, span.colors);
            if (cursor < covered_start) append_gap(cursor, covered_start);
            if (std::optional<TextColors> colors = cover(span.colors)) {
                append_merged(out, covered_start, covered_end, *colors);
            }
            if (e > end && !span.colors.is_none()) append_merged(out, end, e, span.colors);
            // Never backwards, even on a list whose spans overlap.
            cursor = std::max(cursor, covered_end);
        } else {
            // The first span at or past the end needs the remaining gap written before it, or the
            // output would be out of order. Moving cursor to end keeps the gap from being written
            // again after the loop.
            if (s >= end && cursor < end) {
                append_gap(cursor, end);
                cursor = end;
            }
            if (s < e && !span.colors.is_none()) append_merged(out, s, e, span.colors);
        }
    }
    // Covers what lies after the last span, or the whole range when the list is empty.
    if (cursor < end) append_gap(cursor, end);
    spans = std::move(out);
}

}  // namespace

void apply_color_range(ColorSpans& spans, std::uint64_t start, std::uint64_t end, ColorChange change) {
    switch (change.kind) {
        case ColorChange::Kind::Foreground: {
            // With no colour given this pair is none, so parts without a span stay without one.
            const TextColors gap{change.color, std::nullopt};
            recolor_range(spans, start, end, gap.is_none() ? std::nullopt : std::optional(gap),
                          [&](const TextColors& old) {
                              return std::optional(TextColors{change.color, old.background});
                          });
            break;
        }
        case ColorChange::Kind::Background: {
            const TextColors gap{std::nullopt, change.color};
            recolor_range(spans, start, end, gap.is_none() ? std::nullopt : std::optional(gap),
                          [&](const TextColors& old) {
                              return std::optional(TextColors{old.foreground, change.color});
                          });
            break;
        }
        case ColorChange::Kind::Clear:
            // With neither gap nor cover colours only the pieces outside the range survive:
            // clearing [3, 5) in [0, 10) leaves [0, 3) and [5, 10).
            recolor_range(spans, start, end, std::nullopt,
                          [](const TextColors&) { return std::optional<TextColors>(); });
            break;
    }
}

void assign_color_range(ColorSpans& spans, std::uint64_t start, std::uint64_t end, TextColors colors) {
    const std::optional<TextColors> given = colors.is_none() ? std::nullopt : std::optional(colors);
    // Old colours are ignored and gaps get the same pair, so the whole range ends up as one span,
    // or as none.
    recolor_range(spans, start, end, given, [&](const TextColors&) { return given; });
}

ColorSpans slice_color_spans(const ColorSpans& spans, std::uint64_t start, std::uint64_t end) {
    ColorSpans out;
    for (const ColorSpan& span : spans) {
        const u64 s = std::max(span.range.start, start);
        const u64 e = std::min(span.range.end, end);
        // Because s is at least start, the subtraction cannot go below zero. [4, 10) cut to [6,
        // 20) becomes [0, 4).
        if (s < e && !span.colors.is_none()) append_merged(out, s - start, e - start, span.colors);
    }
    return out;
}

void append_color_spans(ColorSpans& target, std::uint64_t offset, const ColorSpans& spans) {
    for (const ColorSpan& span : spans) {
        const u64 s = saturating_add(span.range.start, offset);
        const u64 e = saturating_add(span.range.end, offset);
        // A first span that touches the target's last one in the same colours extends it: [0, 5)
        // joined at offset 5 with [0, 3) gives [0, 8).
        if (s < e && !span.colors.is_none()) append_merged(target, s, e, span.colors);
    }
}

ColorSpans remap_color_spans(const ColorSpans& spans, std::string_view old_text,
                             std::string_view new_text, std::uint64_t caret) {
    if (spans.empty()) return {};
    if (old_text == new_text) return spans;

    const std::size_t old_len = old_text.size();
    const std::size_t new_len = new_text.size();

    // Common suffix, in whole characters, no longer than the new text after the
    // caret. Equal bytes from the end, then back to a character start: a
    // partly matching character is a different character.
    const std::size_t suffix_limit = caret >= new_len ? 0 : static_cast<std::size_t>(new_len - caret);
    std::size_t suffix = 0;
    // The caret decides where a repeated character went in. For "aa" becoming "aaa" with the caret
    // at 3, the limit is 0 and the new byte is found at [2, 3) instead of [0, 1).
    const std::size_t suffix_max = std::min({suffix_limit, old_len, new_len});
    while (suffix < suffix_max && old_text[old_len - 1 - suffix] == new_text[new_len - 1 - suffix]) ++suffix;
    while (suffix > 0 && (!utf8::is_char_boundary(old_text, old_len - suffix) ||
                          !utf8::is_char_boundary(new_text, new_len - suffix))) {
        --suffix;
    }

    // Common prefix, in whole characters, not reaching into the suffix.
    const std::size_t prefix_max = std::min(old_len, new_len) - suffix;
    std::size_t prefix = 0;
    while (prefix < prefix_max && old_text[prefix] == new_text[prefix]) ++prefix;
    // Two different characters can share their first bytes, so the match steps back to a boundary
    // in both texts.
    while (prefix > 0 &&
           (!utf8::is_char_boundary(old_text, prefix) || !utf8::is_char_boundary(new_text, prefix))) {
        --prefix;
    }

    // The old bytes [i, replaced_end) became the new bytes [i, m). Since the prefix never reaches
    // into the suffix, i is at most m and at most replaced_end.
    const u64 i = prefix;
    const u64 m = new_len - suffix;
    const u64 replaced_end = old_len - suffix;

    ColorSpans out = slice_color_spans(spans, 0, i);
    if (m > i) {
        for (const ColorSpan& span : spans) {
            // New text takes the colours of the span that holds offset i and reaches the end of
            // the replaced stretch. Text inserted at a span's start is therefore coloured, while
            // text inserted right at its end is not.
            if (span.range.start <= i && span.range.end > i) {
                if (span.range.end >= replaced_end && !span.colors.is_none()) {
                    append_merged(out, i, m, span.colors);
                }
                break;
            }
        }
    }
    // The tail is re-based to 0 and then moved to m. For "abcd" becoming "abXcd" with the caret at
    // 3, a span [1, 3) gives [1, 2), [2, 3) and [3, 4), merged into [1, 4).
    const ColorSpans tail = slice_color_spans(spans, replaced_end, old_len);
    append_color_spans(out, m, tail);
    return out;
}

void normalize_color_spans(ColorSpans& spans, std::string_view text) {
    const u64 length = text.size();
    // Fast path: a list already in shape stays exactly as it is.
    bool in_shape = true;
    u64 previous_end = 0;
    for (const ColorSpan& span : spans) {
        const Range& r = span.range;
        // Comparing each start with the previous end checks order and overlap at once. Colours are
        // not looked at, so touching spans of equal colours stay separate.
        if (r.start >= r.end || r.end > length || r.start < previous_end ||
            !is_char_boundary(text, r.start) || !is_char_boundary(text, r.end)) {
            in_shape = false;
            break;
        }
        previous_end = r.end;
    }
    if (in_shape) return;

    ColorSpans kept;
    kept.reserve(spans.size());
    for (ColorSpan span : spans) {
        // Clipping comes before the empty test, so a span that starts at or past the end of the
        // text is dropped there too.
        span.range.end = std::min(span.range.end, length);
        if (span.range.start >= span.range.end) continue;
        if (!is_char_boundary(text, span.range.start) || !is_char_boundary(text, span.range.end)) continue;
        kept.push_back(span);
    }
    // The sort is stable, so of two spans with the same start the one listed first is kept below.
    std::stable_sort(kept.begin(), kept.end(), [](const ColorSpan& a, const ColorSpan& b) {
        return a.range.start < b.range.start;
    });
    ColorSpans out;
    out.reserve(kept.size());
    for (const ColorSpan& span : kept) {
        // Only kept spans count: of [0, 5), [3, 8) and [6, 9), the second is dropped and the third
        // stays.
        if (!out.empty() && span.range.start < out.back().range.end) continue;
        out.push_back(span);
    }
    spans = std::move(out);
}

// The Document codec calls this at the end of a successful read, so documents read through it
// start with their spans in shape.
void normalize_document_spans(Document& document) {
    for (Block& block : document.blocks) {
        if (TextBlock* text = block.as_text()) normalize_color_spans(text->colors, text->text);
    }
}

}  // namespace dovu
