#pragma once
// What the sidebar shows while the joined share's folder is in front: the
// share's name above the tree, the rows (made as they come into view), or the
// text shown in their place.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/state/sidebar.hpp"

namespace dovu::ui {

// What the sidebar shows while the joined share's folder is in front.
struct SharedFolderList {
    std::optional<std::string> header;  // the share's name above the tree
    // The rows, each made when it comes into view; never null.
    std::shared_ptr<const SidebarRows> rows = std::make_shared<MadeSidebarRows>(std::vector<SidebarRow>{});
    std::optional<std::string> empty_text;  // shown instead of rows
    bool empty_is_error = false;

    // Every row made at once (for tests and small lists).
    std::vector<SidebarRow> all_rows() const;
};

}  // namespace dovu::ui
