#pragma once
// Where the floating lists and the colour toolbar go, in window coordinates:
// beside the caret or the selected text, kept 6 px inside the window.

namespace dovu {

struct PopupPlace {
    double x = 0;
    double y = 0;
    friend bool operator==(const PopupPlace&, const PopupPlace&) = default;
};

// The line piece a popup is anchored to: x, and the top and bottom of its row.
struct PopupAnchor {
    double x = 0;
    double top = 0;
    double bottom = 0;
};

inline constexpr double kPopupMargin = 6;

// The colour toolbar (w × h): above the anchor row, below it when there is
// no room above.
PopupPlace place_color_toolbar(PopupAnchor anchor, double w, double h, double window_w, double window_h);

// The editor's suggestion list: below the caret row, above it when it would
// reach past the window's bottom.
PopupPlace place_suggestion_list(PopupAnchor anchor, double w, double h, double window_w, double window_h);

// The comment box's list: above the caret when it stays 6 px below the
// window's top, else below it, moved up to stay 6 px above the bottom; its
// right edge at the caret's x, kept inside the window.
PopupPlace place_comment_suggestions(PopupAnchor caret, double w, double h, double window_w, double window_h);

// The caret's top kept between input top + 3 and input bottom − 3 − caret
// height (the lower limit wins when these cross).
double clamp_caret_top(double caret_top, double caret_height, double input_top, double input_bottom);

}  // namespace dovu
