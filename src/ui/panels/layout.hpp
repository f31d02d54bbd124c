#pragma once
// The widths of the two side panels for one window width.

#include "records/settings_values.hpp"

namespace dovu::ui {

inline constexpr float kResizeHandleWidth = 7.0f;
inline constexpr float kNarrowWindowWidth = 940.0f;
inline constexpr float kContentMaxWidth = 820.0f;

struct SideWidths {
    float left = 0;
    float right = 0;  // 0 when the right panel is not shown
};

// The sidebar and right-panel widths for a content width `window_width`:
// stored widths, else the defaults of a narrow or wide window, limited so the
// centre column keeps its room; the panel dragged last is limited first.
SideWidths side_widths(float window_width, const PanelWidths& stored, bool right_panel_shown, bool share_joined);

}  // namespace dovu::ui
