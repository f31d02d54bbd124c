#pragma once
// The Paths tab of the sidebar: the notes as a tree of the folders and files
// they are linked to, and the rows that tree shows. Built anew whenever the
// notes change; nothing here holds on to the store.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/uuid.hpp"
#include "store/store.hpp"

namespace dovu::ui {

// One node: one component of one or more linked paths below its parent's. A
// node is a folder (it has children), a note (the note linked to exactly its
// path), or both.
struct PathNode {
    // The component: a folder's or file's name, or "/" for the root
    // directory (however many separators the path began with). Points into
    // the linked path the node was made for.
    std::string_view key;
    // The node's full path is the first `length` bytes of `source`: the
    // text of the first linked path that passed through it.
    const std::string* source = nullptr;
    std::uint32_t length = 0;
    std::uint32_t parent = 0;             // index of the node above
    const Note* note = nullptr;  // into the list the tree was built from
    // The nodes below, in path order: `child_count` indices from
    // `first_child` on in the tree's list of children (PathTree::children).
    std::uint32_t first_child = 0;
    std::uint32_t child_count = 0;

    std::string_view text() const { return std::string_view(*source).substr(0, length); }
};

// The whole tree: nodes()[0] stands above the top-level nodes (the roots) and
// has no key. Siblings are in path order: component by component, each
// component byte by byte, and at the top a relative path's first name before
// the root directory. The tree points into the notes it was built from,
// which must outlive it and stay unchanged.
class PathTree {
public:
    const std::vector<PathNode>& nodes() const { return nodes_; }
    const PathNode& top() const { return nodes_.front(); }
    bool empty() const { return nodes_.front().child_count == 0; }
    std::span<const std::uint32_t> children(const PathNode& node) const {
        return std::span<const std::uint32_t>(children_).subspan(node.first_child, node.child_count);
    }

private:
    friend PathTree build_path_tree(const std::vector<Note>& notes);
    std::vector<PathNode> nodes_{PathNode{}};
    // Every node's children, one node's after another's: a tree of 100,000
    // notes holds as many nodes, most of them without children, and a list
    // of its own in each would cost each of them its room.
    std::vector<std::uint32_t> children_;
};

// Every linked path of every note, nested under a node for each of its
// ancestors. When two notes are linked to one path the later one is shown.
// Each linked path is split once; paths equal component by component share
// their nodes.
PathTree build_path_tree(const std::vector<Note>& notes);

// One row of the tree while it is walked: views into the tree and the
// notes, valid during the call only.
struct TreeRowView {
    std::string_view path;      // the node's full path as linked (its bytes)
    std::string_view name;      // its last component, or the whole path for a root
    std::size_t depth = 0;
    bool has_children = false;
    bool expanded = false;      // its children follow it (meaningful with children)
    const Note* note = nullptr;  // the note on this row; null for a folder
    bool selected = false;
    std::uint32_t node = 0;     // its index in the tree's nodes
};

// The row's label: its name (invalid UTF-8 replaced), " · " and the note's
// alias when it has one.
std::string tree_row_label(const TreeRowView& row);

// Walks the unfolded part of the tree depth first, parents before their
// children, calling `each` for every row. A row is selected when it holds a
// note and its path is `selected_path` (compared component by component).
template <typename Each>
void for_each_tree_row(const PathTree& tree, const std::set<std::filesystem::path>& collapsed_paths,
                       const std::optional<std::filesystem::path>& selected_path, Each&& each);

// One row of the tree as shown.
struct NoteTreeRow {
    std::string path;            // the node's full path as linked (its bytes): the row's element id
    std::string label;           // last component (or the whole root), " · " and the alias
    std::size_t depth = 0;
    float indent = 0;            // left padding, px
    bool has_children = false;   // shows the fold glyph
    bool expanded = false;       // its children follow it (meaningful with children)
    const Note* note = nullptr;  // the note on this row; null for a folder
    bool selected = false;

    // "▾" unfolded, "▸" folded, empty without children.
    std::string_view glyph() const;
    // "path-note:" and the path for a note row; empty for a folder row.
    std::string note_element_id() const;
};

// The left padding of rows at `depth`: min(depth, 6) × 12 + 5 px.
float tree_indent(std::size_t depth);

// The fold glyph: "▾" unfolded, "▸" folded, empty without children.
std::string_view fold_glyph(bool has_children, bool expanded);

// The rows of the unfolded part of the tree, in the order for_each_tree_row
// gives them.
std::vector<NoteTreeRow> note_tree_rows(const PathTree& tree, const std::set<std::filesystem::path>& collapsed_paths,
                                        const std::optional<std::filesystem::path>& selected_path);

// A click on a folder-only row, and the fold glyph: fold or unfold `path`.
void toggle_collapsed(std::set<std::filesystem::path>& collapsed_paths, const std::filesystem::path& path);

// Unfolds `path` and every ancestor of it, so that a row selected through
// that path can be seen.
void reveal_path(std::set<std::filesystem::path>& collapsed_paths, const std::filesystem::path& path);

// ---- The walk ------------------------------------------------------------------------------

namespace tree_detail {

// The keys of a path's components, as the tree keys its nodes.
std::vector<std::string_view> component_keys(const std::filesystem::path& path);
// Whether the fold set holds the path.
bool folded(const std::set<std::filesystem::path>& collapsed_paths, std::string_view path);
std::string_view row_name(const PathNode& node);

template <typename Each>
void walk(const PathTree& tree, const std::set<std::filesystem::path>& collapsed,
          const std::vector<std::string_view>* selected, const PathNode& level, std::size_t depth, bool on_selected,
          Each& each) {
    for (const std::uint32_t index : tree.children(level)) {
        const PathNode& node = tree.nodes()[index];
        // On the way to the selected path: its ancestor at this depth.
        const bool on_track = on_selected && depth < selected->size() && (*selected)[depth] == node.key;
        TreeRowView row;
        row.path = node.text();
        row.name = row_name(node);
        row.depth = depth;
        row.has_children = node.child_count != 0;
        row.expanded = row.has_children && !folded(collapsed, row.path);
        row.note = node.note;
        row.selected = node.note != nullptr && on_track && depth + 1 == selected->size();
        row.node = index;
        each(static_cast<const TreeRowView&>(row));
        if (row.expanded) walk(tree, collapsed, selected, node, depth + 1, on_track, each);
    }
}

}  // namespace tree_detail

template <typename Each>
void for_each_tree_row(const PathTree& tree, const std::set<std::filesystem::path>& collapsed_paths,
                       const std::optional<std::filesystem::path>& selected_path, Each&& each) {
    std::vector<std::string_view> selected;
    if (selected_path) selected = tree_detail::component_keys(*selected_path);
    tree_detail::walk(tree, collapsed_paths, &selected, tree.top(), 0, selected_path.has_value(), each);
}

}  // namespace dovu::ui
