#pragma once
// The joined share's folder as the sidebar shows it: the tree built from the
// host's listing (every valid path of every listed note), its rows in order
// with their folds, and the row of a listed note outside the tree (search
// results, tag groups). Plain functions of their inputs, rebuilt for every
// drawing; nothing here looks at files or the network.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/uuid.hpp"
#include "records/sharing_records.hpp"
#include "ui/state/sidebar.hpp"

namespace dovu::ui {

// A note's path in the shared folder: its segments.
using SharedPath = std::vector<std::string>;

// Paths compared segment by segment, each segment by its bytes: case
// matters, characters sort by code point (also those beyond the BMP, which
// UTF-16 order would put before some BMP ones), and a segment that begins
// another sorts first ("beta" < "beta.md" < "gamma").
struct SharedPathLess {
    bool operator()(const SharedPath& a, const SharedPath& b) const;
};

// The first segment of every full path in the tree; the root's full path
// is this segment alone.
inline constexpr std::string_view kSharedRootSegment = "shared";

// One node: its children by full path, and the listed note whose path ends
// here (a node can have both: a note linked to a folder that holds others).
struct SharedTreeNode {
    std::map<SharedPath, SharedTreeNode, SharedPathLess> children;
    std::optional<Uuid> note;
};
using SharedTreeLevel = std::map<SharedPath, SharedTreeNode, SharedPathLess>;

// The top level of the tree: its one entry, when present, is the root
// ("shared"). Paths that are not valid shared paths are left out silently;
// of two notes listed with the same path the later one wins.
SharedTreeLevel build_shared_tree(const Directory& directory);

// Indentation of a tree row at `depth`, in px (the local note tree's too).
float shared_tree_indent(std::size_t depth);

// The row id of a tree node: "shared:" and the segments joined with "/",
// "shared:." for the shared folder itself.
std::string shared_tree_row_id(const SharedPath& segments);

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

// The tree's rows in drawing order (Kind::SharedTree); empty when no listed
// path is valid.
std::vector<SidebarRow> shared_tree_rows(const SharedRowsInput& input);

// The row of one listed note (Kind::SharedListed): titled as the host names
// it, opening its first path; with `tag` inside that tag's group.
SidebarRow listed_share_row(const SharedRowsInput& input, const Summary& summary,
                            const std::optional<std::string>& tag);

// Search results in display order: by title lower-cased, ties in the
// order the host sent them.
std::vector<const Summary*> sorted_search_results(const std::vector<Summary>& notes);

// Where the context menu's "Open" goes for a row at `segments`: the
// guest's folder with each segment appended; none without a folder or for
// a path that is not a valid shared path.
std::optional<std::filesystem::path> shared_location(const std::optional<std::filesystem::path>& folder,
                                                     const SharedPath& segments);

}  // namespace dovu::ui
