#include "ui/panels/layout.hpp"

#include <algorithm>

namespace dovu::ui {

namespace {

float limit(float value, float low, float high) { return std::min(std::max(value, low), high); }

constexpr float kSidebarMin = 160, kRightMin = 126;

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

}  // namespace dovu::ui
