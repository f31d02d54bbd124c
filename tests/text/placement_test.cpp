// Where the suggestion lists and the colour toolbar open in the window.

#include "suggestions/placement.hpp"
#include "suggestions/suggestions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dovu;

namespace {

struct Case {
    const char* name;
    PopupAnchor anchor;
    double w, h;
    PopupPlace expected;
};

// A window of 800 × 600 throughout.
constexpr double kW = 800;
constexpr double kH = 600;

TEST(Placement, SuggestionListBelowUnlessItReachesTheBottom) {
    const std::vector<Case> cases = {
        {"below the caret row", {100, 200, 224}, 200, 150, {100, 230}},
        {"above when the bottom is near", {100, 500, 524}, 200, 150, {100, 344}},
        {"never above the top margin", {100, 40, 64}, 200, 580, {100, 6}},
        {"kept inside the right edge", {700, 200, 224}, 200, 150, {594, 230}},
        {"kept inside the left edge", {2, 200, 224}, 200, 150, {6, 230}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(place_suggestion_list(c.anchor, c.w, c.h, kW, kH), c.expected) << c.name;
}

TEST(Placement, ColourToolbarAboveUnlessThereIsNoRoom) {
    const std::vector<Case> cases = {
        {"above the selection", {50, 200, 224}, 260, 38, {50, 156}},
        {"below when no room above", {50, 20, 44}, 260, 69, {50, 50}},
        {"below, lifted off the bottom", {50, 20, 580}, 260, 69, {50, 525}},
        {"right edge", {780, 200, 224}, 260, 38, {534, 156}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(place_color_toolbar(c.anchor, c.w, c.h, kW, kH), c.expected) << c.name;
}

TEST(Placement, CommentListEndsAtTheCaretAndStaysInside) {
    const std::vector<Case> cases = {
        {"above, right edge at the caret", {300, 200, 220}, 200, 100, {100, 94}},
        {"below when the top is near", {300, 50, 70}, 200, 100, {100, 76}},
        {"below, moved up from the bottom", {300, 50, 560}, 200, 100, {100, 494}},
        {"near the left edge", {50, 200, 220}, 200, 100, {6, 94}},
        {"near the right edge", {900, 200, 220}, 200, 100, {594, 94}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(place_comment_suggestions(c.anchor, c.w, c.h, kW, kH), c.expected) << c.name;
    EXPECT_EQ(clamp_caret_top(0, 18, 10, 100), 13);
    EXPECT_EQ(clamp_caret_top(90, 18, 10, 100), 79);
    EXPECT_EQ(clamp_caret_top(40, 18, 10, 20), 13);  // crossing limits: the lower one wins
}

}  // namespace

namespace {

// Lines of a monospaced text: 10 px per byte, 20 px high.
double x_at(const std::vector<VisualLine>& lines, size_t line, size_t offset) {
    return 10.0 * static_cast<double>(offset - lines[line].start);
}

TEST(MentionRects, OneRectanglePerVisualLineTheTokenTouches) {
    const std::string text = "see #project-plan and @kim";
    const auto highlights = mention_highlights(text);
    ASSERT_EQ(highlights.size(), 2u);
    // Wrapped after "see #proj" (9 bytes) and after "ect-plan and " (22 bytes).
    const std::vector<VisualLine> lines = {{0, 9, 0, 20}, {9, 22, 20, 20}, {22, 26, 40, 20}};
    const auto rects = mention_highlight_rects(highlights, lines, [&](size_t l, size_t o) { return x_at(lines, l, o); });
    const std::vector<HighlightRect> expected = {
        {40, 1.5, 50, 17, kTagHighlightOpacity},       // "#proj" to the line's end
        {0, 21.5, 80, 17, kTagHighlightOpacity},       // "ect-plan" from the line's start
        {0, 41.5, 40, 17, kMentionHighlightOpacity},   // "@kim", the stronger fill
    };
    EXPECT_EQ(rects, expected);
    // A line too low for the insets keeps a rectangle of 1 px.
    const std::vector<VisualLine> thin = {{0, 26, 0, 2}};
    const auto flat = mention_highlight_rects(highlights, thin, [&](size_t l, size_t o) { return x_at(thin, l, o); });
    ASSERT_EQ(flat.size(), 2u);
    EXPECT_EQ(flat[0].height, 1);
}

}  // namespace
