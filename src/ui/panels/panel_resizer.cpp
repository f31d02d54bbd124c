#include "ui/panels/panel_resizer.hpp"

#include <cmath>

#include "i18n/i18n.hpp"

namespace dovu::ui {

void PanelResizer::press(PanelSide side, float this_width, float other_width, float pointer_x) {
    drag_ = PanelDrag{side, pointer_x, this_width, other_width, false};
}

bool PanelResizer::move(float pointer_x, float window_width, PanelWidths& widths) {
    if (!drag_) return false;
    const float width = dragged_width(*drag_, window_width, pointer_x);
    if (!drag_->active && std::fabs(width - drag_->start_width) < kDragStartThreshold) return false;
    drag_->active = true;
    (drag_->side == PanelSide::Left ? widths.left : widths.right) = width;
    widths.last_resized = drag_->side;
    return true;
}

PanelResizer::Released PanelResizer::release(bool left_button, const PanelWidths& widths) {
    Released out;
    if (!left_button || !drag_) return out;
    const bool was_active = drag_->active;
    drag_.reset();
    if (!was_active) return out;
    out.ended = true;
    if (auto written = writer_(widths); !written) {
        out.error = translate_with("panels.could_not_save_the_panel_widths", {{"error", written.error().one_line()}});
    } else {
        out.written = true;
    }
    return out;
}

}  // namespace dovu::ui
