#include "ui/assets.hpp"

#include <array>
#include <utility>

#include "error/embedded.hpp"

DOVU_EMBEDDED(dovu_icon_bell)
DOVU_EMBEDDED(dovu_icon_check)
DOVU_EMBEDDED(dovu_icon_chevron_right)
DOVU_EMBEDDED(dovu_icon_chevron_down)
DOVU_EMBEDDED(dovu_icon_search)
DOVU_EMBEDDED(dovu_icon_comment)
DOVU_EMBEDDED(dovu_app_icon)

namespace dovu::ui {

namespace {

using Entry = std::pair<std::string_view, std::string_view (*)()>;

const std::array<Entry, 6>& entries() {
    static const std::array<Entry, 6> all = {{
        {"icons/bell.svg", &dovu_icon_bell_view},
        {"icons/check.svg", &dovu_icon_check_view},
        {"icons/chevron-right.svg", &dovu_icon_chevron_right_view},
        {"icons/chevron-down.svg", &dovu_icon_chevron_down_view},
        {"icons/search.svg", &dovu_icon_search_view},
        {"icons/comment.svg", &dovu_icon_comment_view},
    }};
    return all;
}

}  // namespace

std::vector<std::string> Assets::list(std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& [path, bytes] : entries())
        if (path.starts_with(prefix)) out.emplace_back(path);
    return out;
}

std::optional<std::string_view> Assets::load(std::string_view path) {
    for (const auto& [entry_path, bytes] : entries())
        if (entry_path == path) return bytes();
    return std::nullopt;
}

std::string_view app_icon_svg() { return dovu_app_icon_view(); }

}  // namespace dovu::ui
