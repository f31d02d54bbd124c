#include "ui/state/made_sidebar_rows.hpp"

#include <algorithm>

namespace dovu::ui {

std::optional<std::size_t> MadeSidebarRows::first_selected() const {
    const auto at = std::find_if(rows_.begin(), rows_.end(), [](const SidebarRow& r) { return r.selected; });
    if (at == rows_.end()) return std::nullopt;
    return static_cast<std::size_t>(at - rows_.begin());
}

bool MadeSidebarRows::same_rows(const SidebarRows& other) const {
    const auto* made = dynamic_cast<const MadeSidebarRows*>(&other);
    return made != nullptr && made->rows_ == rows_;
}

}  // namespace dovu::ui
