#pragma once
// The sidebar's rows of a joined share: the rows of a built tree in drawing
// order with their folds, each made when it comes into view, and the row of
// a listed note outside the tree (search results, tag groups).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "i18n/i18n.hpp"
#include "json/uuid.hpp"
#include "records/sharing_records.hpp"
#include "ui/hosting/shared_tree/shared_tree.hpp"
#include "ui/state/sidebar.hpp"

namespace dovu::ui {

// Indentation of a tree row at `depth`, in px (the local note tree's too).
float shared_tree_indent(std::size_t depth);

// What the sidebar's shared rows are drawn from.
struct SharedRowsInput {
    const Directory* directory = nullptr;
    const std::set<SharedPath>* collapsed = nullptr;  // folded nodes, by relative path
    // The open shared note: its path and its id, when one is open.
    std::optional<SharedPath> open_path;
    std::optional<Uuid> open_note_id;
    // The guest's own copy of the shared folder, when it gave one.
    std::optional<std::filesystem::path> folder;
};

// The rows of a built tree as the sidebar draws them: which nodes show
// (a fold hides a subtree), each row made from its node when it comes into
// view.
class SharedTreeRows final : public SidebarRows {
public:
    SharedTreeRows(std::shared_ptr<const SharedTree> tree, const SharedRowsInput& input);
    std::size_t size() const override { return shown_.size(); }
    SidebarRow::Kind kind(std::size_t) const override { return SidebarRow::Kind::SharedTree; }
    bool in_group(std::size_t) const override { return false; }
    SidebarRow row(std::size_t i) const override;
    std::optional<std::size_t> first_selected() const override { return selected_row_; }
    bool same_rows(const SidebarRows& other) const override;

    const std::shared_ptr<const SharedTree>& tree() const { return tree_; }

private:
    bool folded(std::uint32_t node) const;

    std::shared_ptr<const SharedTree> tree_;
    std::vector<std::uint32_t> shown_;   // the nodes of the rows, in order
    std::vector<std::uint32_t> folded_;  // folded nodes, sorted
    std::optional<std::uint32_t> selected_node_;
    std::optional<std::size_t> selected_row_;
    std::optional<std::filesystem::path> folder_;
    Language language_;  // of the shared folder's own row
};

// The tree's rows in drawing order (Kind::SharedTree), all made at once;
// empty when no listed path is valid.
std::vector<SidebarRow> shared_tree_rows(const SharedRowsInput& input);

// The row of one listed note (Kind::SharedListed): titled as the host names
// it, opening its first path; with `tag` inside that tag's group.
SidebarRow listed_share_row(const SharedRowsInput& input, const Summary& summary,
                            const std::optional<std::string>& tag);

// The entries of the share's listed notes, listing order, each note's tags
// in tag order; a note the store also holds is left out with all its tags.
std::vector<SharedTagEntry> shared_tag_entries(const Store& store, const SharedRowsInput& input);

// Search results in display order: by title lower-cased, ties in the
// order the host sent them.
std::vector<const Summary*> sorted_search_results(const std::vector<Summary>& notes);

// Where the context menu's "Open" goes for a row at `segments`: the
// guest's folder with each segment appended; none without a folder or for
// a path that is not a valid shared path.
std::optional<std::filesystem::path> shared_location(const std::optional<std::filesystem::path>& folder,
                                                     const SharedPath& segments);

}  // namespace dovu::ui
