/*
 * Turns tree views, listed notes and tag groups into the flat rows the sidebar draws, and derives
 * element ids from a finished row. The functions for whole lists go through those for a single
 * row. Listed rows and groups give up their strings by move, whereas tree views and notes are
 * copied from.
 */
#include "ui/state/sidebar_row.hpp"

#include <utility>

#include "store/paths.hpp"
#include "utf8/utf8.hpp"

namespace dovu::ui {

// Joins the segments with slashes: "a" and "b" give "shared:a/b", and no segments give "shared:.".
std::string shared_tree_row_id(const std::vector<std::string>& segments) {
    if (segments.empty()) return "shared:.";
    std::string id = "shared:";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) id += '/';
        id += segments[i];
    }
    return id;
}

// Tree and SharedTree ids pass through utf8::to_valid, so bytes that are not UTF-8 do not reach
// the id. Tag headers all share one id; wrapper_id tells them apart by tag.
std::string SidebarRow::element_id() const {
    switch (kind) {
        case Kind::Tree: return utf8::to_valid(path);
        case Kind::Listed: return note_id ? note_id->to_string() : std::string();
        case Kind::TagHeader: return "toggle-tag";
        case Kind::SharedTree: return utf8::to_valid(shared_tree_row_id(segments.value_or(std::vector<std::string>{})));
        case Kind::SharedListed: return "listed-share:" + (note_id ? note_id->to_string() : std::string());
    }
    return {};
}

// An empty result means the row has no wrapper id, as for a tree row without a note or a shared
// row without a location.
std::string SidebarRow::wrapper_id() const {
    switch (kind) {
        case Kind::Tree: return holds_note ? "path-note:" + element_id() : std::string();
        case Kind::Listed: return "listed-note:" + element_id();
        case Kind::TagHeader: return "tag-group:" + tag.value_or(std::string());
        case Kind::SharedTree:
        case Kind::SharedListed:
            return location ? "shared-location:" + display_path(std::filesystem::path(*location)) : std::string();
    }
    return {};
}

namespace {

// A null note leaves the icon, favourite mark and id at the row's defaults.
void take_note(SidebarRow& row, const Note* note) {
    if (note == nullptr) return;
    row.icon = note->icon;
    row.favorite = note->favorite;
    row.note_id = note->id;
}

}  // namespace

SidebarRow tree_sidebar_row(const TreeRowView& view) {
    SidebarRow row;
    row.kind = SidebarRow::Kind::Tree;
    row.title = tree_row_label(view);
    row.holds_note = view.note != nullptr;
    take_note(row, view.note);
    row.has_children = view.has_children;
    row.expanded = view.expanded;
    row.indent = tree_indent(view.depth);
    row.selected = view.selected;
    row.path.assign(view.path);
    return row;
}

std::vector<SidebarRow> tree_sidebar_rows(const PathTree& tree, const std::set<std::filesystem::path>& collapsed_paths,
                                          const std::optional<std::filesystem::path>& selected_path) {
    std::vector<SidebarRow> out;
    // Folds can only lower the number of rows. The subtraction is unsigned, so the tree must have
    // at least one node.
    out.reserve(tree.nodes().size() - 1);
    for_each_tree_row(tree, collapsed_paths, selected_path,
                      [&](const TreeRowView& view) { out.push_back(tree_sidebar_row(view)); });
    return out;
}

// Empties `r` of its title, path and tag, so a caller that still needs them must read them first.
SidebarRow listed_sidebar_row(ListedNoteRow& r, bool in_group) {
    SidebarRow row;
    row.kind = SidebarRow::Kind::Listed;
    row.title = std::move(r.title);
    row.holds_note = true;
    take_note(row, r.note);
    row.selected = r.selected;
    row.in_group = in_group;
    row.path = std::move(r.path);
    row.tag = std::move(r.tag);
    return row;
}

// A selection without a path marks nothing, even when its note id matches.
bool selected_in_list(const Note& note, const ListSelection& selection) {
    return selection.path && selection.note_id == note.id;
}

std::vector<SidebarRow> listed_sidebar_rows(std::vector<ListedNoteRow> rows) {
    std::vector<SidebarRow> out;
    out.reserve(rows.size());
    for (ListedNoteRow& r : rows) out.push_back(listed_sidebar_row(r, false));
    return out;
}

std::vector<SidebarRow> tag_sidebar_rows(std::vector<TagGroup> groups) {
    // One header for each group plus its rows: two groups with 2 and 3 rows reserve 7.
    std::size_t count = groups.size();
    for (const TagGroup& g : groups) count += g.rows.size();
    std::vector<SidebarRow> out;
    out.reserve(count);
    for (TagGroup& g : groups) {
        // This reference is good only until `out` grows again, so the header is completed before
        // its rows are added.
        SidebarRow& header = out.emplace_back();
        header.kind = SidebarRow::Kind::TagHeader;
        // The title is made before the next line moves the tag out of the group.
        header.title = g.header();
        header.tag = std::move(g.tag);
        for (ListedNoteRow& r : g.rows) out.push_back(listed_sidebar_row(r, true));
    }
    return out;
}

}  // namespace dovu::ui
