// The colours of a block's characters (span over syntax over block colour),
// the bytes an edit changed, and the highlighter a Code block keeps.

#include <gtest/gtest.h>

#include "editor/colored_input/colored_runs.hpp"
#include "editor/colored_input/highlight_cache.hpp"
#include "theme/theme.hpp"

using namespace dovu;
using namespace dovu::editor;
using dovu::code::HighlightRun;

namespace {

constexpr std::uint32_t kBlock = 0x101010;
constexpr std::uint32_t kKeyword = 0xaa0000;
constexpr std::uint32_t kString = 0x00aa00;

ColorSpan span(std::uint64_t start, std::uint64_t end, std::optional<PaletteColor> fg,
               std::optional<PaletteColor> bg = std::nullopt) {
    return ColorSpan{Range{start, end}, TextColors{fg, bg}};
}

std::uint32_t fg(PaletteColor c) { return text_palette_rgb(c, false, false); }
std::uint32_t bg(PaletteColor c) { return text_palette_rgb(c, false, true); }

}  // namespace

TEST(ColoredRuns, SpanOverSyntaxOverBlockColour) {
    // "return x;" with "return" a keyword and "x;" plain.
    const std::string text = "return x;";
    const std::vector<HighlightRun> syntax{{0, 6, kKeyword}, {6, 9, std::nullopt}};
    struct Case {
        const char* what;
        ColorSpans spans;
        std::vector<ColoredRun> expected;
    };
    const Case cases[] = {
        {"no spans: syntax, then the block colour", {}, {{0, 6, kKeyword, {}}, {6, 9, kBlock, {}}}},
        {"a text colour over the keyword wins",
         {span(0, 3, PaletteColor::Red)},
         {{0, 3, fg(PaletteColor::Red), {}}, {3, 6, kKeyword, {}}, {6, 9, kBlock, {}}}},
        {"a background alone keeps the syntax and block colours",
         {span(4, 8, std::nullopt, PaletteColor::Amber)},
         {{0, 4, kKeyword, {}},
          {4, 6, kKeyword, bg(PaletteColor::Amber)},
          {6, 8, kBlock, bg(PaletteColor::Amber)},
          {8, 9, kBlock, {}}}},
        {"a span over plain text colours it",
         {span(7, 8, PaletteColor::Blue, PaletteColor::Gray)},
         {{0, 6, kKeyword, {}}, {6, 7, kBlock, {}}, {7, 8, fg(PaletteColor::Blue), bg(PaletteColor::Gray)}, {8, 9, kBlock, {}}}},
        {"of two overlapping spans the earlier keeps the overlap",
         {span(0, 4, PaletteColor::Green), span(2, 6, PaletteColor::Violet)},
         {{0, 4, fg(PaletteColor::Green), {}}, {4, 6, fg(PaletteColor::Violet), {}}, {6, 9, kBlock, {}}}},
        {"a span past the text is cut at its end",
         {span(6, 400, PaletteColor::Red)},
         {{0, 6, kKeyword, {}}, {6, 9, fg(PaletteColor::Red), {}}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(colored_runs(text, 0, text.size(), syntax, c.spans, kBlock, false), c.expected) << c.what;
    }
}

TEST(ColoredRuns, RangesOffCharacterBoundariesAreIgnored) {
    const std::string text = "\xed\x95\x9c\"a\"";  // 한"a"
    // A span that ends inside the Korean letter and a syntax run that starts there.
    const std::vector<HighlightRun> syntax{{1, 6, kString}};
    const std::vector<ColoredRun> expected{{0, 6, kBlock, {}}};
    EXPECT_EQ(colored_runs(text, 0, text.size(), syntax, {span(0, 2, PaletteColor::Red)}, kBlock, false), expected);
    // A row in the middle of the text gets only its own bytes.
    const std::vector<HighlightRun> whole{{3, 6, kString}};
    const std::vector<ColoredRun> row{{3, 5, kString, {}}};
    EXPECT_EQ(colored_runs(text, 3, 5, whole, {}, kBlock, false), row);
    EXPECT_TRUE(colored_runs(text, 4, 4, whole, {}, kBlock, false).empty());
}

TEST(ChangedBytes, OneEditBetweenTwoTexts) {
    struct Case {
        const char* before;
        const char* after;
        ChangedBytes expected;
    };
    const Case cases[] = {
        {"int x;", "int xy;", {5, 5, 6}},
        {"int xy;", "int x;", {5, 6, 5}},
        {"aaa", "aaaa", {3, 3, 4}},  // the suffix never reaches into the prefix
        {"abc", "abc", {3, 3, 3}},
        {"", "new", {0, 0, 3}},
        {"old", "", {0, 3, 0}},
        {"a(b)c", "a[b]c", {1, 4, 4}},
    };
    for (const Case& c : cases) EXPECT_EQ(changed_bytes(c.before, c.after), c.expected) << c.before << " → " << c.after;
}

#ifdef DOVU_HAVE_GRAMMARS

TEST(HighlightCache, FollowsTextAndLanguage) {
    HighlightCache cache(ManualClock().clock());
    EXPECT_FALSE(cache.update(std::nullopt, "def f(): pass"));
    EXPECT_EQ(cache.highlighter(), nullptr);
    EXPECT_TRUE(cache.update(std::string("Python"), "def f(): pass"));
    ASSERT_NE(cache.highlighter(), nullptr);
    const auto* first = cache.highlighter();
    // The same text costs nothing; an edit is followed by the same highlighter.
    const auto revision = cache.revision();
    EXPECT_FALSE(cache.update(std::string("py"), "def f(): pass"));
    EXPECT_EQ(cache.revision(), revision);
    EXPECT_TRUE(cache.update(std::string("py"), "def g(): pass"));
    EXPECT_EQ(cache.highlighter(), first);
    EXPECT_EQ(cache.highlighter()->text(), "def g(): pass");
    const auto keyword = cache.highlighter()->runs(0, 3, code::SyntaxTheme::Light);
    ASSERT_FALSE(keyword.empty());
    EXPECT_TRUE(keyword.front().color.has_value());
    // Plain text drops it; back to python builds a new one over the whole text.
    EXPECT_TRUE(cache.update(std::string("text"), "def g(): pass"));
    EXPECT_EQ(cache.highlighter(), nullptr);
    EXPECT_TRUE(cache.update(std::string("python"), "def h(): pass"));
    ASSERT_NE(cache.highlighter(), nullptr);
    EXPECT_EQ(cache.highlighter()->text(), "def h(): pass");
    // Another language replaces it.
    EXPECT_TRUE(cache.update(std::string("c++"), "int x;"));
    EXPECT_EQ(cache.highlighter()->grammar(), "cpp");
}

#endif
