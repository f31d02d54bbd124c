#pragma once
// The Paths tab of the sidebar: the notes as a tree of the folders and files
// they are linked to, and the rows that tree shows. Built anew for every
// render; nothing here holds on to the store.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/uuid.hpp"
#include "store/store.hpp"

namespace dovu::ui {

// One node: keyed in its parent by its full path. A node is a folder (it has
// children), a note (the note linked to exactly this path), or both.
struct PathNode {
    std::map<std::filesystem::path, PathNode> children;
    const Note* note = nullptr;  // into the list the tree was built from
};

// The top-level nodes (roots), in path order: component by component, each
// component byte by byte.
using PathTree = std::map<std::filesystem::path, PathNode>;

// Every linked path of every note, nested under a node for each of its
// ancestors. When two notes are linked to one path the later one is shown.
// The tree points into `notes`, which must outlive it.
PathTree build_path_tree(const std::vector<Note>& notes);

// One row of the tree as shown.
struct NoteTreeRow {
    std::filesystem::path path;  // the node's full path: the row's element id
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

// The rows of the unfolded part of the tree, depth first, parents before
// their children. A row is selected when it holds a note and its path is
// `selected_path`.
std::vector<NoteTreeRow> note_tree_rows(const PathTree& tree, const std::set<std::filesystem::path>& collapsed_paths,
                                        const std::optional<std::filesystem::path>& selected_path);

// A click on a folder-only row, and the fold glyph: fold or unfold `path`.
void toggle_collapsed(std::set<std::filesystem::path>& collapsed_paths, const std::filesystem::path& path);

// Unfolds `path` and every ancestor of it, so that a row selected through
// that path can be seen.
void reveal_path(std::set<std::filesystem::path>& collapsed_paths, const std::filesystem::path& path);

}  // namespace dovu::ui
