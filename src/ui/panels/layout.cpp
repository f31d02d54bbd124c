#include "ui/panels/layout.hpp"

#include <algorithm>
#include <cmath>


namespace dovu::ui {

namespace {

float limit(float value, float low, float high) { return std::min(std::max(value, low), high); }

constexpr float kSidebarMin = kSidebarMinimum, kRightMin = kRightPanelMinimum;
constexpr float kCentreMinimum = 320;

}  // namespace

SideWidths side_widths(float w, const PanelWidths& stored, bool right_panel_shown, bool share_joined) {
    const bool narrow = w < kNarrowWindowWidth;
    const float left = stored.left.value_or(narrow ? (share_joined ? 216.0f : 192.0f) : 264.0f);
    const float right = stored.right.value_or(narrow ? 142.0f : 212.0f);
    SideWidths out;
    if (!right_panel_shown) {
        out.left = limit(left, kSidebarMin, std::max(w - 327.0f, kSidebarMin));
        return out;
    }
    const float avail = std::max(w - 334.0f, kSidebarMin + kRightMin);
    if (stored.last_resized == PanelSide::Right) {
        out.right = limit(right, kRightMin, avail - kSidebarMin);
        out.left = limit(left, kSidebarMin, avail - out.right);
    } else {
        out.left = limit(left, kSidebarMin, avail - kRightMin);
        out.right = limit(right, kRightMin, avail - out.left);
    }
    return out;
}

float dragged_width(const PanelDrag& drag, float window_width, float pointer_x) {
    const float low = drag.side == PanelSide::Left ? kSidebarMin : kRightMin;
    const float handles = drag.other_width > 0 ? drag.other_width + 2 * kResizeHandleWidth : kResizeHandleWidth;
    const float high = std::max(window_width - kCentreMinimum - handles, low);
    const float travel = pointer_x - drag.start_x;
    const float wanted = drag.side == PanelSide::Left ? drag.start_width + travel : drag.start_width - travel;
    return limit(wanted, low, high);
}

Status store_panel_widths(const PanelWidths& widths, Store& store) {
    return put_setting(store, kPanelWidthsKey, write_panel_widths(widths));
}

}  // namespace dovu::ui
