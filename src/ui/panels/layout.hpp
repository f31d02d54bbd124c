#pragma once
// The widths of the two side panels for one window width, and the drag of the
// resize handles between the panels and the centre column.

#include <functional>
#include <optional>
#include <string>

#include "error/error.hpp"
#include "records/settings_values.hpp"
#include "store/store.hpp"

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

// A width change smaller than this at the start of a drag is jitter.
inline constexpr float kDragStartThreshold = 0.5f;
inline constexpr float kSidebarMinimum = 160.0f;
inline constexpr float kRightPanelMinimum = 126.0f;

// The handle held down: what the press saw.
struct PanelDrag {
    PanelSide side = PanelSide::Left;
    float start_x = 0;       // pointer x at the press, window coordinates
    float start_width = 0;   // the pressed panel's width as laid out
    float other_width = 0;   // the other panel's width as laid out, 0 when hidden
    bool active = false;     // a step has changed the width
};

// The width a drag to `pointer_x` gives in a window `window_width` wide:
// the pointer's travel added (sidebar) or taken away (right panel), limited
// to the panel's minimum and to what leaves the centre column its 320 px.
float dragged_width(const PanelDrag& drag, float window_width, float pointer_x);

// Writes the widths as compact JSON under "panel-widths".
Status store_panel_widths(const PanelWidths& widths, Store& store);

}  // namespace dovu::ui
