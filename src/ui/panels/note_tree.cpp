#include "ui/panels/note_tree.hpp"

#include <algorithm>

#include "store/paths.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

namespace {

// The path and its ancestors, outermost first; empty paths left out.
std::vector<fs::path> ancestors_from_root(const fs::path& path) {
    std::vector<fs::path> out;
    fs::path current = path;
    while (!current.empty()) {
        out.push_back(current);
        fs::path parent = current.parent_path();
        if (parent == current) break;  // a root is its own parent
        current = std::move(parent);
    }
    std::reverse(out.begin(), out.end());
    return out;
}

std::string node_label(const fs::path& path, const Note* note) {
    const fs::path last = path.filename();
    std::string label = display_path(last.empty() ? path : last);
    if (note && note->alias) {
        label += " \xC2\xB7 ";
        label += *note->alias;
    }
    return label;
}

void append_rows(const PathTree& level, std::size_t depth, const std::set<fs::path>& collapsed,
                 const std::optional<fs::path>& selected, std::vector<NoteTreeRow>& out) {
    for (const auto& [path, node] : level) {
        NoteTreeRow row;
        row.path = path;
        row.label = node_label(path, node.note);
        row.depth = depth;
        row.indent = tree_indent(depth);
        row.has_children = !node.children.empty();
        row.expanded = row.has_children && !collapsed.contains(path);
        row.note = node.note;
        row.selected = node.note && selected && *selected == path;
        const bool expanded = row.expanded;
        out.push_back(std::move(row));
        if (expanded) append_rows(node.children, depth + 1, collapsed, selected, out);
    }
}

}  // namespace

PathTree build_path_tree(const std::vector<Note>& notes) {
    PathTree tree;
    for (const Note& note : notes) {
        for (const fs::path& linked : note.paths) {
            PathTree* level = &tree;
            PathNode* node = nullptr;
            for (fs::path& ancestor : ancestors_from_root(linked)) {
                node = &(*level)[std::move(ancestor)];
                level = &node->children;
            }
            if (node) node->note = &note;
        }
    }
    return tree;
}

float tree_indent(std::size_t depth) { return static_cast<float>(std::min<std::size_t>(depth, 6) * 12 + 5); }

std::string_view NoteTreeRow::glyph() const {
    if (!has_children) return {};
    return expanded ? "\xE2\x96\xBE" : "\xE2\x96\xB8";  // ▾ ▸
}

std::string NoteTreeRow::note_element_id() const {
    if (!note) return {};
    return "path-note:" + display_path(path);
}

std::vector<NoteTreeRow> note_tree_rows(const PathTree& tree, const std::set<fs::path>& collapsed_paths,
                                        const std::optional<fs::path>& selected_path) {
    std::vector<NoteTreeRow> rows;
    append_rows(tree, 0, collapsed_paths, selected_path, rows);
    return rows;
}

void toggle_collapsed(std::set<fs::path>& collapsed_paths, const fs::path& path) {
    if (collapsed_paths.erase(path) == 0) collapsed_paths.insert(path);
}

void reveal_path(std::set<fs::path>& collapsed_paths, const fs::path& path) {
    for (const fs::path& ancestor : ancestors_from_root(path)) collapsed_paths.erase(ancestor);
}

}  // namespace dovu::ui
