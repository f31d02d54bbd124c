// Where Tab goes through the rows of the note, and F6 through the window's
// regions, decided without a window.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/focus_moves.hpp"

using namespace dovu::ui;

namespace {

std::string show(std::optional<FocusStop> stop) {
    return stop ? std::to_string(stop->row) + "." + std::to_string(stop->stop) : std::string("out");
}

struct StepCase {
    const char* what;
    std::vector<std::size_t> stops;  // per row
    std::optional<FocusStop> from;
    bool forward;
    std::optional<FocusStop> expected;
};

TEST(StepFocus, WalksTheRowsStopsInOrderAndLeavesAtTheEnds) {
    const std::vector<StepCase> cases = {
        {"enter forwards at the first stop", {2, 1}, std::nullopt, true, FocusStop{0, 0}},
        {"enter backwards at the last stop", {2, 3}, std::nullopt, false, FocusStop{1, 2}},
        {"next stop of the same row", {3}, FocusStop{0, 1}, true, FocusStop{0, 2}},
        {"previous stop of the same row", {3}, FocusStop{0, 2}, false, FocusStop{0, 1}},
        {"from a row's last stop to the next row's first", {2, 2}, FocusStop{0, 1}, true, FocusStop{1, 0}},
        {"from a row's first stop to the previous row's last", {2, 3}, FocusStop{1, 0}, false, FocusStop{0, 1}},
        {"rows without stops are passed by forwards", {1, 0, 0, 2}, FocusStop{0, 0}, true, FocusStop{3, 0}},
        {"rows without stops are passed by backwards", {2, 0, 0, 1}, FocusStop{3, 0}, false, FocusStop{0, 1}},
        {"entering passes by empty rows", {0, 0, 1, 0}, std::nullopt, true, FocusStop{2, 0}},
        {"entering backwards passes by empty rows", {0, 1, 0, 0}, std::nullopt, false, FocusStop{1, 0}},
        {"past the last stop the move leaves", {1, 2}, FocusStop{1, 1}, true, std::nullopt},
        {"before the first stop the move leaves", {1, 2}, FocusStop{0, 0}, false, std::nullopt},
        {"trailing empty rows: leaves", {1, 0, 0}, FocusStop{0, 0}, true, std::nullopt},
        {"a list without stops is left at once", {0, 0}, std::nullopt, true, std::nullopt},
        {"an empty list is left at once", {}, std::nullopt, false, std::nullopt},
        {"from past a row's end, forwards: the next row", {2, 1}, FocusStop{0, 5}, true, FocusStop{1, 0}},
        {"from past a row's end, backwards: its last stop", {2, 1}, FocusStop{0, 5}, false, FocusStop{0, 1}},
        {"from a row that is gone: entering again", {1, 1}, FocusStop{7, 0}, true, FocusStop{0, 0}},
    };
    for (const StepCase& c : cases) {
        const auto stops = [&](std::size_t row) { return c.stops.at(row); };
        EXPECT_EQ(show(step_focus(c.stops.size(), stops, c.from, c.forward)), show(c.expected)) << c.what;
    }
}

// Only the rows the walk passes are asked for their stops: a long note's
// rows far away are not counted (each count may make a row's widgets).
TEST(StepFocus, AsksOnlyForTheRowsItPasses) {
    std::vector<std::size_t> asked;
    const auto stops = [&](std::size_t row) {
        asked.push_back(row);
        return row == 3 ? std::size_t{1} : std::size_t{0};
    };
    EXPECT_EQ(show(step_focus(100000, stops, FocusStop{1, 0}, true)), "3.0");
    EXPECT_EQ(asked, (std::vector<std::size_t>{1, 2, 3}));
}

struct RegionCase {
    const char* what;
    std::vector<Region> shown;
    std::optional<Region> current;
    bool forward;
    std::optional<Region> expected;
};

std::string show(std::optional<Region> region) {
    if (!region) return "none";
    switch (*region) {
        case Region::Sidebar: return "sidebar";
        case Region::Note: return "note";
        case Region::RightPanel: return "right panel";
        case Region::Page: return "page";
    }
    return "?";
}

TEST(NextRegion, CyclesThroughTheRegionsShown) {
    using R = Region;
    const std::vector<R> all = {R::Sidebar, R::Note, R::RightPanel, R::Page};
    const std::vector<RegionCase> cases = {
        {"sidebar to note", all, R::Sidebar, true, R::Note},
        {"note to right panel", all, R::Note, true, R::RightPanel},
        {"the last wraps to the first", all, R::Page, true, R::Sidebar},
        {"backwards from the first wraps to the last", all, R::Sidebar, false, R::Page},
        {"backwards from the right panel to the note", all, R::RightPanel, false, R::Note},
        {"a hidden right panel is passed by", {R::Sidebar, R::Note}, R::Note, true, R::Sidebar},
        {"the settings page after the sidebar", {R::Sidebar, R::Page}, R::Sidebar, true, R::Page},
        {"from no region, forwards: the first", all, std::nullopt, true, R::Sidebar},
        {"from no region, backwards: the last", {R::Sidebar, R::Note}, std::nullopt, false, R::Note},
        {"from a region just hidden, forwards: the one after it", {R::Sidebar, R::Page}, R::Note, true, R::Page},
        {"from a region just hidden, backwards: the one before it", {R::Sidebar, R::Page}, R::RightPanel, false,
         R::Sidebar},
        {"from a hidden last region, forwards: wraps", {R::Sidebar, R::Note}, R::Page, true, R::Sidebar},
        {"from a hidden first region, backwards: wraps", {R::Note, R::Page}, R::Sidebar, false, R::Page},
        {"one region, in it: nowhere else to go", {R::Sidebar}, R::Sidebar, true, std::nullopt},
        {"one region, from outside: that one", {R::Sidebar}, std::nullopt, false, R::Sidebar},
        {"nothing shown", {}, R::Note, true, std::nullopt},
    };
    for (const RegionCase& c : cases)
        EXPECT_EQ(show(next_region(c.shown, c.current, c.forward)), show(c.expected)) << c.what;
}

}  // namespace
