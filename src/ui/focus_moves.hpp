#pragma once
// Where the keyboard focus goes when it moves by a key that is not typing:
// Tab and Ctrl+Tab through the rows of a long list whose rows only have
// widgets near the screen, and F6 between the window's regions. Both are
// decided here from plain facts, so the widgets only ask and obey.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>

namespace dovu::ui {

// A place in a list of rows, each with its own focus stops in order.
struct FocusStop {
    std::size_t row = 0;
    std::size_t stop = 0;
    friend bool operator==(const FocusStop&, const FocusStop&) = default;
};

// The stop a move forwards (Tab) or backwards (Shift+Tab) reaches from
// `from` in a list of `rows` rows, row r holding `stops(r)` stops. Without
// `from` the move enters the list: forwards at its first stop, backwards at
// its last. Rows without stops are passed by. None means the move leaves
// the list (past its last stop forwards, before its first backwards).
// A `from` whose stop lies beyond its row's count stands at that row's end.
std::optional<FocusStop> step_focus(std::size_t rows, const std::function<std::size_t(std::size_t)>& stops,
                                    std::optional<FocusStop> from, bool forward);

// The window's regions in the order F6 visits them.
enum class Region { Sidebar, Note, RightPanel, Page };

// The region F6 (forward) or Shift+F6 moves to from `current` among the
// regions shown now, given in F6 order; it wraps around. From no region, or
// one no longer shown, forward goes to the first shown region after where
// `current` stands in the order (the first of all without one), backward to
// the one before it. None when no region is shown, or when the only one
// shown is `current` itself.
std::optional<Region> next_region(std::span<const Region> shown, std::optional<Region> current, bool forward);

}  // namespace dovu::ui
