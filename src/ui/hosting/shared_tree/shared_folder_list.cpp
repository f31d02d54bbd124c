/*
 * Collects a share's rows into one vector by asking the row source for each index in turn.
 */
#include "ui/hosting/shared_tree/shared_folder_list.hpp"

namespace dovu::ui {

std::vector<SidebarRow> SharedFolderList::all_rows() const {
    std::vector<SidebarRow> out;
    out.reserve(rows->size());
    for (std::size_t i = 0; i < rows->size(); ++i) out.push_back(rows->row(i));
    return out;
}

}  // namespace dovu::ui
