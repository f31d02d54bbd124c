#include "ui/window_size.hpp"

#include <algorithm>
#include <cmath>

#include "i18n/i18n.hpp"

namespace dovu::ui {

Result<WindowSize> load_window_size(const Store& store) {
    auto stored = get_setting(store, kWindowSizeKey);
    DOVU_TRY(stored);
    return window_size_or_default(*stored);
}

WindowSize initial_window_bounds(WindowSize saved, std::optional<WindowSize> display) {
    if (!display) return saved;
    const float display_width = std::max(display->width, kMinimumWindowSize.width);
    const float display_height = std::max(display->height, kMinimumWindowSize.height);
    return WindowSize{std::min(saved.width, display_width), std::min(saved.height, display_height)};
}

Status store_window_size(float width, float height, Store& store) {
    return put_setting(store, kWindowSizeKey, write_window_size(WindowSize{width, height}));
}

bool WindowSizeTracker::track(bool normal_state, float width, float height) {
    if (!normal_state) return false;
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return false;
    WindowSize next{std::max(width, kMinimumWindowSize.width), std::max(height, kMinimumWindowSize.height)};
    if (next == held_) return false;
    held_ = next;
    dirty_ = true;
    return true;
}

void WindowSizeTracker::save_if_changed(const std::function<Status(WindowSize)>& write, std::ostream& errors) {
    if (!dirty_) return;
    if (auto written = write(held_); !written) {
        errors << translate_with("ui.could_not_save_the_window_size", {{"error", written.error().one_line()}})
               << '\n';
        errors.flush();
        return;
    }
    dirty_ = false;
}

}  // namespace dovu::ui
