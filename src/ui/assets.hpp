#pragma once
// The program's icon images: six line icons on a 24 × 24 view box, stroked
// in the current colour, built into the program.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovu::ui {

class Assets {
public:
    // The paths beginning with `prefix` (byte-wise; "" lists all), in the
    // order bell, check, chevron-right, chevron-down, search, comment.
    static std::vector<std::string> list(std::string_view prefix);
    // The bytes of the entry whose path is exactly `path`; none otherwise.
    // The bytes live for the whole run.
    static std::optional<std::string_view> load(std::string_view path);
};

// The program's own icon (an SVG document), shown by its window and
// installed for the desktop's launchers; not one of the six assets above.
std::string_view app_icon_svg();

}  // namespace dovu::ui
