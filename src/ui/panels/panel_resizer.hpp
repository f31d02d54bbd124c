#pragma once
// The drag of the resize handles between the side panels and the centre
// column, from press to release, and the write of the widths it leaves.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "error/error.hpp"
#include "records/settings_values.hpp"
#include "ui/panels/layout.hpp"

namespace dovu::ui {

// The drag of the two resize handles from press to release, over the
// Workspace's panel widths. Only the release of an active drag writes them.
class PanelResizer {
public:
    // Writes "panel-widths"; replaced in tests.
    using Writer = std::function<Status(const PanelWidths&)>;
    explicit PanelResizer(Writer writer) : writer_(std::move(writer)) {}

    // Left-button press on a handle: replaces any earlier drag.
    void press(PanelSide side, float this_width, float other_width, float pointer_x);
    // A pointer move while the button is held. True when `widths` changed
    // (the view is to be laid out again): the first change must reach the
    // start threshold; after it every step applies.
    bool move(float pointer_x, float window_width, PanelWidths& widths);
    // A button release. Anything but the left button leaves the drag as it is.
    // The left button ends it; an active drag then writes `widths`. A failed
    // write gives the "panels.could_not_save_the_panel_widths" text.
    struct Released {
        bool ended = false;    // a drag ended (the view is to be drawn again)
        bool written = false;  // "panel-widths" was written
        std::optional<std::string> error;
    };
    Released release(bool left_button, const PanelWidths& widths);

    const std::optional<PanelDrag>& drag() const { return drag_; }
    // Whether the handle of `side` is being dragged (drawn highlighted).
    bool active(PanelSide side) const { return drag_ && drag_->active && drag_->side == side; }

private:
    Writer writer_;
    std::optional<PanelDrag> drag_;
};

}  // namespace dovu::ui
