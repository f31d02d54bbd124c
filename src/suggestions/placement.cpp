/*
 * Works out the top-left corner of a popup from the row it is anchored to, its own size and the
 * window's size, and keeps a caret's top within its input. It is plain arithmetic with no shared
 * state.
 */
#include "suggestions/placement.hpp"

#include <algorithm>

namespace dovu {

namespace {

double at_least_margin(double v) { return v > kPopupMargin ? v : kPopupMargin; }

double popup_x(double anchor_x, double w, double window_w) {
    // The left limit is applied last, so a popup too wide for the window starts at 6 and overruns
    // on the right. With x 250, width 100 and window width 300 the result is 194.
    return at_least_margin(std::min(anchor_x, window_w - w - kPopupMargin));
}

}  // namespace

PopupPlace place_color_toolbar(PopupAnchor anchor, double w, double h, double window_w, double window_h) {
    const double above = anchor.top - h - kPopupMargin;
    const double y = above >= kPopupMargin
                         ? above
                         : at_least_margin(std::min(anchor.bottom + kPopupMargin, window_h - h - kPopupMargin));
    return {popup_x(anchor.x, w, window_w), y};
}

PopupPlace place_suggestion_list(PopupAnchor anchor, double w, double h, double window_w, double window_h) {
    double y = anchor.bottom + kPopupMargin;
    // An exact fit stays below, because only going past the margin flips it.
    if (y + h > window_h - kPopupMargin) y = at_least_margin(anchor.top - h - kPopupMargin);
    return {popup_x(anchor.x, w, window_w), y};
}

PopupPlace place_comment_suggestions(PopupAnchor caret, double w, double h, double window_w, double window_h) {
    const double above = caret.top - h - kPopupMargin;
    const double y = above >= kPopupMargin
                         ? above
                         : std::max(kPopupMargin, std::min(caret.bottom + kPopupMargin, window_h - h - kPopupMargin));
    const double x = std::max(kPopupMargin, std::min(caret.x - w, window_w - w - kPopupMargin));
    return {x, y};
}

double clamp_caret_top(double caret_top, double caret_height, double input_top, double input_bottom) {
    const double low = input_top + 3;
    const double high = input_bottom - 3 - caret_height;
    return std::max(low, std::min(caret_top, high));
}

}  // namespace dovu
