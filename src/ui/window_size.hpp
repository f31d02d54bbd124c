#pragma once
// The size of the one window: reading the saved size, the first size on the
// display, writing it, and following resizes so that the size is written
// once a burst of resizes has ended.

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>

#include "error/error.hpp"
#include "records/settings_values.hpp"
#include "store/store.hpp"

namespace dovu::ui {

// Written 220 ms after the last resize.
inline constexpr std::chrono::milliseconds kWindowSizeSaveDelay{220};

// The saved "window-size": a store error is returned; a missing, unreadable
// or unusable value gives 1060 × 720; otherwise each side raised to at least
// 680 × 440.
Result<WindowSize> load_window_size(const Store& store);

// The first window size: each side the smaller of the saved side and the
// display's side, where the display counts as at least 680 × 440; without a
// known display the saved size unchanged.
WindowSize initial_window_bounds(WindowSize saved, std::optional<WindowSize> display);

// Writes the compact WindowSize JSON under "window-size".
Status store_window_size(float width, float height, Store& store);

// The held size, whether it differs from the stored one, and the rules for
// recording a resize. Timing is the caller's: `track` says when to (re)start
// the delayed save.
class WindowSizeTracker {
public:
    explicit WindowSizeTracker(WindowSize held) : held_(held) {}

    // Records a new content size. Nothing is recorded while the window is not
    // in its normal state (maximized, full screen, minimized) or for a size
    // that is not finite and above zero; sides are raised to the minimum.
    // True when the held size changed: the delayed save is to start anew.
    bool track(bool normal_state, float width, float height);

    // Writes the held size when it changed since the last write. A failure
    // prints "ui.could_not_save_the_window_size" to `errors` and keeps the
    // size marked as changed.
    void save_if_changed(const std::function<Status(WindowSize)>& write, std::ostream& errors);

    WindowSize held() const { return held_; }
    bool dirty() const { return dirty_; }

private:
    WindowSize held_;
    bool dirty_ = false;
};

}  // namespace dovu::ui
