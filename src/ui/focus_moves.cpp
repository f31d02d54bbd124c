/*
 * Computes focus moves by index arithmetic over rows and regions, with no widget involved. The two
 * moves end differently: a step through rows runs off the list and returns none, while a step
 * through regions wraps around.
 */
#include "ui/focus_moves.hpp"

#include <algorithm>

namespace dovu::ui {

std::optional<FocusStop> step_focus(std::size_t rows, const std::function<std::size_t(std::size_t)>& stops,
                                    std::optional<FocusStop> from, bool forward) {
    if (rows == 0) return std::nullopt;
    // A row that is gone counts as no start, so the move enters the list from its end in that
    // direction.
    if (from && from->row >= rows) from.reset();
    if (forward) {
        std::size_t row = 0;
        if (from) {
            const std::size_t count = stops(from->row);
            if (from->stop + 1 < count) return FocusStop{from->row, from->stop + 1};
            row = from->row + 1;
        }
        for (; row < rows; ++row)
            if (const std::size_t count = stops(row); count > 0) return FocusStop{row, 0};
        return std::nullopt;
    }
    std::size_t row = rows;
    if (from) {
        const std::size_t count = stops(from->row);
        // A stop past the row's end stands after its last one.
        const std::size_t at = std::min(from->stop, count);
        // In a row of 2 stops, a stale stop 5 is cut to 2 and the move lands on stop 1.
        if (at > 0) return FocusStop{from->row, at - 1};
        row = from->row;
    }
    while (row > 0) {
        --row;
        if (const std::size_t count = stops(row); count > 0) return FocusStop{row, count - 1};
    }
    return std::nullopt;
}

std::optional<Region> next_region(std::span<const Region> shown, std::optional<Region> current, bool forward) {
    if (shown.empty()) return std::nullopt;
    if (current) {
        const auto at = std::find(shown.begin(), shown.end(), *current);
        if (at != shown.end()) {
            if (shown.size() == 1) return std::nullopt;
            const std::size_t i = static_cast<std::size_t>(at - shown.begin());
            const std::size_t n = shown.size();
            // Adding n before subtracting keeps the unsigned index from wrapping below zero: from
            // 0 of 3, backwards gives 2.
            return shown[forward ? (i + 1) % n : (i + n - 1) % n];
        }
        // Not shown (any more): the neighbours by the regions' order.
        if (forward) {
            // This relies on the enum's order matching F6 order. With Sidebar and Page shown and
            // Note gone, forward finds Page and backward Sidebar.
            for (Region r : shown)
                if (r > *current) return r;
            return shown.front();
        }
        for (auto r = shown.rbegin(); r != shown.rend(); ++r)
            if (*r < *current) return *r;
        return shown.back();
    }
    return forward ? shown.front() : shown.back();
}

}  // namespace dovu::ui
