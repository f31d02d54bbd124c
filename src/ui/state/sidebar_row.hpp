#pragma once
// One row of the sidebar's list as drawn, its ids, and the rows of the
// panels' lists (the note tree, listed notes, tag groups) as drawn.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/uuid.hpp"
#include "store/store.hpp"
#include "ui/panels/note_lists.hpp"
#include "ui/panels/note_tree.hpp"

namespace dovu::ui {

// The row id of a node of the joined share's tree: "shared:" and the segments joined with "/",
// "shared:." for the shared folder itself.
std::string shared_tree_row_id(const std::vector<std::string>& segments);

// One row of the sidebar's list as drawn: plain values that own what they
// show, so two lists can be compared, an unchanged list is not built again,
// and the widgets of the rows in view are made from them at any time.
struct SidebarRow {
    // SharedTree and SharedListed: the joined share's folder tree and its
    // listed notes (search results).
    enum class Kind : std::uint8_t { Tree, Listed, TagHeader, SharedTree, SharedListed };
    Kind kind = Kind::Tree;
    bool favorite = false;
    bool holds_note = false;    // tree rows: a note is linked here (weight 500, the menu)
    bool has_children = false;  // tree rows: shows the fold glyph
    bool expanded = false;      // tree rows with children: unfolded
    bool selected = false;
    bool in_group = false;  // a listed note inside a tag group
    float indent = 0;       // tree rows: left padding in px
    std::optional<Uuid> note_id;
    std::string title;  // label, title or the tag header's text
    std::string path;   // the path's bytes: what a click opens, or the folder a click folds
    std::optional<std::string> icon;
    std::optional<std::string> tag;
    // Shared rows: the relative path a click opens or folds (none for a
    // listed note without a path, which opens nothing).
    std::optional<std::vector<std::string>> segments;
    // Shared rows with a context menu: the local copy's path (its bytes).
    std::optional<std::string> location;

    // The row's own id: the path as shown (tree), the note id (listed), or
    // "toggle-tag" (a tag group's header).
    std::string element_id() const;
    // The id of what wraps it: "path-note:" and the path as shown for a tree
    // row with a note, "listed-note:" and the note id, "tag-group:" and the
    // tag, "shared-location:" and the local path as shown for a shared row
    // with a context menu; empty for a folder row and other shared rows.
    std::string wrapper_id() const;
    // The fold glyph of a tree row with children.
    std::string_view glyph() const { return fold_glyph(has_children, expanded); }

    friend bool operator==(const SidebarRow&, const SidebarRow&) = default;
};

// The rows as drawn, in order; texts are moved over.
std::vector<SidebarRow> tree_sidebar_rows(const PathTree& tree, const std::set<std::filesystem::path>& collapsed_paths,
                                          const std::optional<std::filesystem::path>& selected_path);
std::vector<SidebarRow> listed_sidebar_rows(std::vector<ListedNoteRow> rows);
std::vector<SidebarRow> tag_sidebar_rows(std::vector<TagGroup> groups);

// The row of a tree node as drawn.
SidebarRow tree_sidebar_row(const TreeRowView& view);
// The row of a listed note as drawn (inside a tag group or not); its texts
// are moved over.
SidebarRow listed_sidebar_row(ListedNoteRow& listed, bool in_group);
// Whether the note is the selected one of a list.
bool selected_in_list(const Note& note, const ListSelection& selection);

}  // namespace dovu::ui
