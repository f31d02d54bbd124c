/*
 * Exercises the document model: colour spans are painted, replaced, cut, joined, carried over a
 * text edit and brought into shape, text blocks are split, code languages set and attachment paths
 * built. Spans are half-open byte ranges into a block's text with an optional foreground and
 * background. Most tests are tables that compare the whole resulting span list, so order, merging
 * and dropping all count. One test chains the steps as an edit does: normalise the spans, remap
 * them while the block still holds the old text, then split the block.
 */
#include <gtest/gtest.h>

#include <array>
#include <ostream>

#include "document/document.hpp"

namespace dovu {

// Readable failure output.
static const char* color_name(std::optional<PaletteColor> c) {
    if (!c) return "-";
    // The enumerator's value is the index, so the names must follow the order of PaletteColor, and
    // a colour added there needs a name here or the index runs past the array.
    static constexpr std::array names{"Gray", "Red", "Amber", "Green", "Blue", "Violet"};
    return names[static_cast<int>(*c)];
}
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// ColorSpan and not in the nested ones below. A red foreground on the first three bytes prints as
// [0,3)(Red,-).
void PrintTo(const ColorSpan& s, std::ostream* os) {
    *os << "[" << s.range.start << "," << s.range.end << ")(" << color_name(s.colors.foreground) << ","
        << color_name(s.colors.background) << ")";
}

namespace model_test {
namespace {

using C = PaletteColor;
using K = TextStyle::Kind;
// Stands for a channel without a colour. Passed to ColorChange::foreground it takes the foreground
// away and leaves the background alone.
constexpr std::optional<PaletteColor> none = std::nullopt;

ColorSpan span(std::uint64_t s, std::uint64_t e, std::optional<PaletteColor> fg, std::optional<PaletteColor> bg = none) {
    return ColorSpan{Range{s, e}, TextColors{fg, bg}};
}

struct ApplyCase {
    const char* name;
    ColorSpans before;
    std::uint64_t start, end;
    ColorChange change;
    ColorSpans after;
};

TEST(ColorRanges, ApplyColorRange) {
    // The range is cut at the span borders inside it, and each piece gets the change on top of
    // what it had. With a blue background on 0-4, a red foreground on 2-6 leaves 0-2 as it was,
    // gives 2-4 both colours and 4-6 red alone. Touching pieces that end up equal merge: painting
    // 0-8 blue turns the gap 3-5, the red 5-6 and the gap 6-8 into a single span 3-8.
    const ApplyCase cases[] = {
        {"foreground over a background span and past it", {span(0, 4, none, C::Blue)}, 2, 6,
         ColorChange::foreground(C::Red),
         {span(0, 2, none, C::Blue), span(2, 4, C::Red, C::Blue), span(4, 6, C::Red, none)}},
        {"clear inside one span cuts it in two", {span(0, 10, C::Red)}, 3, 5, ColorChange::clear(),
         {span(0, 3, C::Red), span(5, 10, C::Red)}},
        {"clear over the whole span removes it", {span(2, 6, C::Red)}, 2, 6, ColorChange::clear(), {}},
        {"clear over a gap adds nothing", {span(0, 2, C::Red)}, 4, 8, ColorChange::clear(), {span(0, 2, C::Red)}},
        {"touching equal colours merge", {span(0, 3, C::Green)}, 3, 5, ColorChange::foreground(C::Green),
         {span(0, 5, C::Green)}},
        {"gap before, between and after spans", {span(2, 3, none, C::Gray), span(5, 6, C::Red)}, 0, 8,
         ColorChange::foreground(C::Blue),
         {span(0, 2, C::Blue), span(2, 3, C::Blue, C::Gray), span(3, 8, C::Blue)}},
        {"background keeps foreground", {span(1, 4, C::Violet)}, 0, 2, ColorChange::background(C::Amber),
         {span(0, 1, none, C::Amber), span(1, 2, C::Violet, C::Amber), span(2, 4, C::Violet)}},
        // A covered part whose new colours are both none stays in the list;
        // gaps of a none colour produce nothing.
        {"removing the only channel keeps a colourless covered piece", {span(2, 6, C::Red)}, 0, 4,
         ColorChange::foreground(none), {span(2, 4, none, none), span(4, 6, C::Red)}},
        {"spans after the range are kept behind the gap", {span(8, 9, C::Red)}, 0, 2,
         ColorChange::foreground(C::Red), {span(0, 2, C::Red), span(8, 9, C::Red)}},
        {"colourless and empty spans outside the range are dropped",
         {span(0, 1, none, none), span(1, 1, C::Red), span(6, 7, C::Gray)}, 2, 3,
         ColorChange::foreground(C::Red), {span(2, 3, C::Red), span(6, 7, C::Gray)}},
        {"empty range changes nothing", {span(0, 4, C::Red)}, 2, 2, ColorChange::foreground(C::Blue),
         {span(0, 4, C::Red)}},
    };
    for (const ApplyCase& c : cases) {
        ColorSpans spans = c.before;
        apply_color_range(spans, c.start, c.end, c.change);
        EXPECT_EQ(spans, c.after) << c.name;
    }
}

TEST(ColorRanges, ColouringInTwoStepsGivesOneSpan) {
    ColorSpans spans;
    // The second call starts where the first one ended, so the merge must also reach a span that
    // lies wholly outside the painted range and only touches it.
    apply_color_range(spans, 0, 3, ColorChange::foreground(C::Red));
    apply_color_range(spans, 3, 5, ColorChange::foreground(C::Red));
    EXPECT_EQ(spans, (ColorSpans{span(0, 5, C::Red)}));
}

TEST(ColorRanges, AssignColorRange) {
    struct Case {
        const char* name;
        ColorSpans before;
        std::uint64_t start, end;
        TextColors colors;
        ColorSpans after;
    };
    // A foreground or background change leaves the other channel alone, but the pair given here
    // replaces both: green with none also removes the gray background on 2-4. An empty pair leaves
    // no span behind, where apply_color_range with a foreground of none keeps a colourless piece.
    const Case cases[] = {
        {"none removes the inside, keeps the outside", {span(0, 4, C::Red), span(6, 10, none, C::Blue)}, 2, 8,
         TextColors{}, {span(0, 2, C::Red), span(8, 10, none, C::Blue)}},
        {"pair replaces both channels and fills gaps", {span(2, 4, C::Red, C::Gray)}, 0, 6,
         TextColors{C::Green, none}, {span(0, 6, C::Green)}},
        {"outside colourless parts are dropped", {span(0, 8, none, none)}, 2, 4, TextColors{C::Red, none},
         {span(2, 4, C::Red)}},
    };
    for (const Case& c : cases) {
        ColorSpans spans = c.before;
        assign_color_range(spans, c.start, c.end, c.colors);
        EXPECT_EQ(spans, c.after) << c.name;
    }
}

TEST(ColorRanges, SliceAndAppend) {
    // Offsets in the result count from the start of the slice: 2-6 cut to 4-10 leaves 4-6, which
    // becomes 0-2.
    EXPECT_EQ(slice_color_spans({span(2, 6, C::Red)}, 4, 10), (ColorSpans{span(0, 2, C::Red)}));
    // The first span is cut to 1-2 and joins the equal 2-4, and the result 1-4 moves to 0-3. The
    // colourless span at 4-5 is dropped.
    EXPECT_EQ(slice_color_spans({span(0, 2, C::Red), span(2, 4, C::Red), span(4, 5, none, none)}, 1, 5),
              (ColorSpans{span(0, 3, C::Red)}));
    // Reversed bounds count as an empty slice and give no spans.
    EXPECT_EQ(slice_color_spans({span(2, 6, C::Red)}, 6, 2), ColorSpans{});

    ColorSpans target{span(0, 3, C::Blue)};
    // The offset 3 is added to each appended span. 0-2 becomes 3-5 and merges with the blue 0-3,
    // and 5-6 becomes 8-9; the empty and the colourless span are left out.
    append_color_spans(target, 3, {span(0, 2, C::Blue), span(2, 2, C::Red), span(4, 5, none, none), span(5, 6, C::Red)});
    EXPECT_EQ(target, (ColorSpans{span(0, 5, C::Blue), span(8, 9, C::Red)}));

    // A hostile offset does not wrap around.
    ColorSpans far;
    // Plain addition would put the start at UINT64_MAX - 1 but wrap the end round to 3. The checks
    // ask for one span whose bounds are in order and leave its exact end open.
    append_color_spans(far, UINT64_MAX - 1, {span(0, 5, C::Red)});
    ASSERT_EQ(far.size(), 1u);
    EXPECT_LE(far[0].range.start, far[0].range.end);
}

TEST(ColorRanges, RemapColorSpans) {
    struct Case {
        const char* name;
        ColorSpans spans;
        const char* old_text;
        const char* new_text;
        // Byte offset in new_text just behind the edit. It settles which reading is meant when the
        // texts alone do not: "aa" to "aaa" with the caret at 2 means that byte 1 is the new one.
        std::uint64_t caret;
        ColorSpans after;
    };
    // Typed text takes the colour of the run that holds the byte at the place of insertion. In
    // "abc" with X typed at 2, a run 0-3 holds byte 2 and grows to 0-4, while a run 0-2 ends there
    // and stays. A replacement is coloured only by a run that held all of the replaced part: "bc"
    // replaced by X under a run 0-2 leaves X plain.
    const Case cases[] = {
        {"typed inside a run takes its colour", {span(0, 3, C::Red)}, "abc", "abXc", 3, {span(0, 4, C::Red)}},
        {"typed after a run stays plain", {span(0, 2, C::Red)}, "abc", "abXc", 3, {span(0, 2, C::Red)}},
        {"typed at a run's first byte takes its colour", {span(1, 3, C::Red)}, "abc", "aXbc", 2,
         {span(1, 4, C::Red)}},
        {"equal neighbours: the inserted part ends at the caret", {span(0, 1, C::Red)}, "aa", "aaa", 2,
         {span(0, 1, C::Red)}},
        {"equal neighbours, run over both", {span(1, 2, C::Red)}, "aa", "aaa", 2, {span(1, 3, C::Red)}},
        {"deletion shifts the suffix", {span(0, 1, C::Red), span(3, 5, C::Blue)}, "abcde", "abde", 2,
         {span(0, 1, C::Red), span(2, 4, C::Blue)}},
        {"replacing a selection past the run's end gives no colour", {span(0, 2, C::Red)}, "abcd", "aXd", 2,
         {span(0, 1, C::Red)}},
        {"same text is a copy", {span(0, 1, none, none)}, "ab", "ab", 1, {span(0, 1, none, none)}},
        // Multi-byte: "é" is two bytes; typing "ü" (two bytes) after it inside a run.
        {"multi-byte insertion inside a run", {span(0, 4, C::Green)}, "\xc3\xa9" "a" "b", "\xc3\xa9\xc3\xbc" "ab", 4,
         {span(0, 6, C::Green)}},
        // Two characters sharing a lead byte: the whole character is replaced,
        // and the run that held it colours its replacement.
        {"shared lead byte is not a common prefix", {span(0, 2, C::Red), span(2, 3, C::Blue)}, "\xc3\xa9x",
         "\xc3\xa8x", 2, {span(0, 2, C::Red), span(2, 3, C::Blue)}},
        {"shared lead byte, run after it", {span(2, 3, C::Blue)}, "\xc3\xa9x", "\xc3\xa8x", 2,
         {span(2, 3, C::Blue)}},
        {"caret beyond the new text", {span(0, 3, C::Red)}, "abc", "abcd", 10, {span(0, 3, C::Red)}},
        {"spans past the old text are cut", {span(0, 100, C::Red)}, "ab", "abc", 3, {span(0, 3, C::Red)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(remap_color_spans(c.spans, c.old_text, c.new_text, c.caret), c.after) << c.name;
    }
    EXPECT_EQ(remap_color_spans({}, "a", "b", 1), ColorSpans{});
}

TEST(ColorRanges, NormalizeHostileSpans) {
    const std::string text = "a\xc3\xa9z";  // a, é (2 bytes), z: boundaries 0 1 3 4
    struct Case {
        const char* name;
        ColorSpans spans;
        ColorSpans after;
    };
    // A span that starts before the end of the last one kept is dropped whole, not trimmed: after
    // 0-3, the span 1-4 goes, while 3-4 only touches and stays. Ends past the text are clipped to
    // 4, so 4-9 becomes empty and is dropped. Colourless spans are kept here, unlike when slicing
    // or appending.
    const Case cases[] = {
        {"in shape stays untouched", {span(0, 1, C::Red), span(1, 3, none, none), span(3, 4, C::Red)},
         {span(0, 1, C::Red), span(1, 3, none, none), span(3, 4, C::Red)}},
        {"past the end is clipped", {span(3, 99, C::Red)}, {span(3, 4, C::Red)}},
        {"beyond the end is dropped", {span(4, 9, C::Red), span(7, 9, C::Red)}, {}},
        {"empty and reversed are dropped", {span(1, 1, C::Red), span(3, 1, C::Blue)}, {}},
        {"off a character boundary is dropped", {span(2, 4, C::Red), span(0, 2, C::Blue), span(0, 1, C::Gray)},
         {span(0, 1, C::Gray)}},
        {"unsorted are sorted", {span(3, 4, C::Red), span(0, 1, C::Blue)}, {span(0, 1, C::Blue), span(3, 4, C::Red)}},
        {"overlaps are dropped", {span(0, 3, C::Red), span(1, 4, C::Blue), span(3, 4, C::Green)},
         {span(0, 3, C::Red), span(3, 4, C::Green)}},
        {"huge offsets", {span(UINT64_MAX - 1, UINT64_MAX, C::Red), span(0, UINT64_MAX, C::Blue)},
         {span(0, 4, C::Blue)}},
    };
    for (const Case& c : cases) {
        ColorSpans spans = c.spans;
        normalize_color_spans(spans, text);
        EXPECT_EQ(spans, c.after) << c.name;
    }
}

TEST(ColorRanges, EditsAfterNormalisingStayInsideTheText) {
    // A hostile block: every edit after normalising keeps spans inside the text.
    Document doc;
    // The text is six bytes long with é at 1-3. By the rules of the table above, 5-2 is reversed
    // and 1-2 ends inside é, so both go; 4-50 is clipped to 4-6, and 0-3 moves to the front.
    doc.blocks.push_back(new_text_block(K::Bullet, "h\xc3\xa9llo", {},
                                        {span(5, 2, C::Red), span(1, 2, C::Red), span(4, 50, C::Blue),
                                         span(0, 3, C::Green)}));
    normalize_document_spans(doc);
    TextBlock& block = *doc.blocks[0].as_text();
    for (const ColorSpan& s : block.colors) {
        EXPECT_LT(s.range.start, s.range.end);
        EXPECT_LE(s.range.end, block.text.size());
        EXPECT_TRUE(is_char_boundary(block.text, s.range.start));
        EXPECT_TRUE(is_char_boundary(block.text, s.range.end));
    }
    const std::string edited = "h\xc3\xa9l!lo";
    // Remapping compares the old text with the new one, so the colours must be renewed before
    // block.text is overwritten. The caret 5 lies just behind the "!" at byte 4.
    block.colors = remap_color_spans(block.colors, block.text, edited, 5);
    block.text = edited;
    for (const ColorSpan& s : block.colors) EXPECT_LE(s.range.end, block.text.size());
    auto split = split_text_block(doc.blocks[0], 3, 3);
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->left.as_text()->text, "h\xc3\xa9");
    EXPECT_EQ(split->right.as_text()->text, "l!lo");
}

TEST(Blocks, SplitTextBlock) {
    struct Case {
        const char* name;
        Block block;
        // The bytes between the two offsets belong to neither part, which is how a selection
        // disappears: "one two" split at 3 and 4 gives "one" and "two". With a mere caret both
        // offsets are equal.
        std::uint64_t left_end, right_start;
        bool has_result;
        // True when the block's text is empty or only white space, Unicode spaces included. The
        // fields from here on have defaults so that a row expecting no result can stop at
        // has_result.
        bool blank = false;
        TextStyle right_style = K::Paragraph;
        BlockFormat right_format = {};
        const char* left_text = "";
        const char* right_text = "";
    };
    const BlockFormat indent2{2, C::Red, C::Blue};
    const BlockFormat indent7{7, none, C::Gray};
    // List styles split at any indent; the heading does so only when indented, and its right part
    // becomes a paragraph. A blank list item steps outwards instead: indent 2 becomes 1 with the
    // colours kept, 7 becomes 4, and without an indent the right part is a paragraph with a
    // default format. The right part of a checked task starts unchecked. Offsets inside a
    // character, past the end or in reverse order give no result.
    const Case cases[] = {
        {"checked task at its end", new_text_block(TextStyle::task(true), "buy milk", {}, {}), 8, 8, true, false,
         TextStyle::task(false), {}, "buy milk", ""},
        {"empty bullet indented 2", new_text_block(K::Bullet, "", indent2, {}), 0, 0, true, true, K::Bullet,
         BlockFormat{1, C::Red, C::Blue}},
        {"empty bullet indented 7 drops to 4", new_text_block(K::Bullet, " ", indent7, {}), 1, 1, true, true,
         K::Bullet, BlockFormat{4, none, C::Gray}, " "},
        {"empty bullet not indented", new_text_block(K::Bullet, "", BlockFormat{0, C::Red, none}, {}), 0, 0, true,
         true, K::Paragraph, {}},
        {"heading not indented", new_text_block(K::Heading1, "Title", {}, {}), 2, 2, false},
        {"heading indented", new_text_block(K::Heading1, "Title", BlockFormat{1, none, none}, {}), 2, 2, true,
         false, K::Paragraph, BlockFormat{1, none, none}, "Ti", "tle"},
        {"numbered keeps style, selection disappears", new_text_block(K::Numbered, "one two", {}, {}), 3, 4, true,
         false, K::Numbered, {}, "one", "two"},
        {"toggle", new_text_block(K::Toggle, "ab", {}, {}), 1, 1, true, false, K::Toggle, {}, "a", "b"},
        {"unicode white space is blank", new_text_block(K::Bullet, "\xe3\x80\x80", {}, {}), 3, 3, true, true,
         K::Paragraph, {}, "\xe3\x80\x80"},
        {"off a character boundary", new_text_block(K::Bullet, "\xc3\xa9", {}, {}), 1, 1, false},
        {"past the end", new_text_block(K::Bullet, "ab", {}, {}), 3, 3, false},
        {"reversed selection", new_text_block(K::Bullet, "abcd", {}, {}), 3, 1, false},
        {"paragraph", new_text_block(K::Paragraph, "ab", {}, {}), 1, 1, false},
    };
    for (const Case& c : cases) {
        const auto result = split_text_block(c.block, c.left_end, c.right_start);
        ASSERT_EQ(result.has_value(), c.has_result) << c.name;
        // Rows without a result carry only default expectations, and reading an empty optional
        // below would be undefined.
        if (!result) continue;
        EXPECT_EQ(result->blank, c.blank) << c.name;
        const TextBlock* left = result->left.as_text();
        const TextBlock* right = result->right.as_text();
        ASSERT_TRUE(left && right) << c.name;
        // The left part keeps the style and format of the source block in every row, the blank
        // ones included; only the right part changes.
        EXPECT_EQ(left->style, c.block.as_text()->style) << c.name;
        EXPECT_EQ(left->format, c.block.as_text()->format) << c.name;
        EXPECT_EQ(left->text, c.left_text) << c.name;
        EXPECT_EQ(right->text, c.right_text) << c.name;
        EXPECT_EQ(right->style, c.right_style) << c.name;
        EXPECT_EQ(right->format, c.right_format) << c.name;
        EXPECT_FALSE(right->code_language) << c.name;
    }
    Attachment image;
    // An image has no text to cut, so even the offsets 0 and 0 give no result.
    EXPECT_FALSE(split_text_block(Block(image), 0, 0));
}

TEST(Blocks, SplitCutsSpansAndKeepsCodeLanguageOnTheLeftOnly) {
    // The literal is in two pieces because c and d are hex digits and would otherwise be read as
    // part of the \xa9 escape. é takes bytes 2-4, so a split at 4 falls between the spans: red
    // stays at 1-4 and blue 4-6 becomes 0-2. The indent of 1 is needed, since code is not a list
    // style.
    Block code = new_text_block(K::Code, "ab\xc3\xa9" "cd", BlockFormat{1, none, none},
                                {span(1, 4, C::Red), span(4, 6, C::Blue)});
    code = set_code_language(code, "rust");
    EXPECT_FALSE(split_text_block(code, 3, 3));  // inside "é"
    const auto result = split_text_block(code, 4, 4);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->left.as_text()->code_language, "rust");
    EXPECT_EQ(result->left.as_text()->colors, (ColorSpans{span(1, 4, C::Red)}));
    EXPECT_EQ(result->right.as_text()->colors, (ColorSpans{span(0, 2, C::Blue)}));
    EXPECT_EQ(result->right.as_text()->style, TextStyle(K::Paragraph));
    EXPECT_FALSE(result->right.as_text()->code_language);
}

TEST(Blocks, CodeLanguageOnlyOnCodeBlocks) {
    Block code = set_code_language(new_text_block(K::Code, "x", {}, {}), "diff");
    EXPECT_EQ(code.as_text()->code_language, "diff");
    EXPECT_FALSE(set_code_language(code, std::nullopt).as_text()->code_language);
    // A language given to a block that is not code is ignored without an error: the quote has none
    // afterwards, and the image comes back equal to the one passed in.
    EXPECT_FALSE(set_code_language(new_text_block(K::Quote, "x", {}, {}), "diff").as_text()->code_language);
    Attachment image;
    EXPECT_EQ(set_code_language(Block(image), "diff"), Block(image));
    EXPECT_FALSE(new_text_block(K::Code, "x", {}, {}).as_text()->code_language);
}

TEST(Blocks, StylesAndListLikeness) {
    // The flag plays no part in comparing bullets, while for tasks it tells a checked one from an
    // unchecked one.
    EXPECT_EQ(TextStyle(K::Bullet, true), TextStyle(K::Bullet));
    EXPECT_NE(TextStyle::task(true), TextStyle::task(false));
    // These four are also the styles that the split table cuts without any indent.
    for (K k : {K::Task, K::Bullet, K::Numbered, K::Toggle}) EXPECT_TRUE(TextStyle(k).is_list_style());
    for (K k : {K::Paragraph, K::Heading1, K::Heading2, K::Heading3, K::Quote, K::Code}) {
        EXPECT_FALSE(TextStyle(k).is_list_style());
    }
}

TEST(Attachments, PathUsesIdAndExtension) {
    std::array<std::uint8_t, 16> bytes{};
    // The bytes run from a0 to af and are all different, so a swapped or missing byte shows in the
    // file name. Their letters also pin the hex digits to lower case.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    Attachment a;
    a.id = Uuid(bytes);
    const std::pair<ImageFormat, const char*> cases[] = {
        {ImageFormat::Png, "png"}, {ImageFormat::Jpeg, "jpg"}, {ImageFormat::WebP, "webp"}, {ImageFormat::Gif, "gif"}};
    for (auto [format, ext] : cases) {
        a.format = format;
        EXPECT_EQ(attachment_path(a, "/data/attachments"),
                  std::filesystem::path("/data/attachments") /
                      (std::string("a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf.") + ext));
    }
}

}  // namespace
}  // namespace model_test
}  // namespace dovu
