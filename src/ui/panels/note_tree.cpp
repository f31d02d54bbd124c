#include "ui/panels/note_tree.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "store/paths.hpp"
#include "utf8/utf8.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

namespace {

// The key of a root directory: no name holds a separator, so it cannot be
// mistaken for one.
constexpr std::string_view kRootKey = "/";

// Calls `each(key, end)` for every component of `path`, outermost first:
// the component's key and where the ancestor ending with it ends in the
// path's text. Exactly the ancestors `parent_path` walks through: "/x//y/"
// gives "/" (ending at 1), "x" (4), "y" (7) and "" (8, the trailing
// separator).
template <typename Each>
void for_each_component(const fs::path& path, Each&& each) {
    const std::string& text = path.native();
    std::size_t cursor = 0;
    bool first = true;
    for (const fs::path& component : path) {
        const std::string& name = component.native();
        if (first && !name.empty() && name.front() == '/') {
            // The root directory: its text is the separators fs::path keeps
            // for it; every spelling of it is the same node.
            cursor = name.size();
            each(kRootKey, cursor);
        } else {
            while (cursor < text.size() && text[cursor] == '/') ++cursor;
            const std::string_view key(text.data() + cursor, name.size());
            cursor += name.size();
            each(key, cursor);
        }
        first = false;
    }
}

// Siblings' order: byte by byte, and a root directory after every relative
// name (at the top, where both meet, as fs::path orders them).
bool key_less(std::string_view a, std::string_view b) {
    const bool a_root = a == kRootKey;
    const bool b_root = b == kRootKey;
    if (a_root != b_root) return b_root;
    return a < b;
}

struct ChildKey {
    std::uint32_t parent;
    std::string_view key;
    friend bool operator==(const ChildKey&, const ChildKey&) = default;
};

struct ChildKeyHash {
    std::size_t operator()(const ChildKey& k) const noexcept {
        return std::hash<std::string_view>{}(k.key) ^ (static_cast<std::size_t>(k.parent) * 0x9E3779B97F4A7C15ull);
    }
};

std::string node_label(const PathNode& node) {
    // A root, or a path that ends in a separator, has no last name: the
    // whole path stands for it.
    const bool whole = node.key.empty() || node.key == kRootKey;
    std::string label = utf8::to_valid(whole ? node.text() : node.key);
    if (node.note && node.note->alias) {
        label += " \xC2\xB7 ";
        label += *node.note->alias;
    }
    return label;
}

struct RowContext {
    const PathTree& tree;
    const std::set<fs::path>& collapsed;
    // The selected path's keys, when one is selected.
    const std::vector<std::string_view>* selected;
    std::vector<NoteTreeRow>& out;
};

// `on_selected`: the level's parent is the selected path's ancestor at
// depth - 1 (always true at the top when a path is selected).
void append_rows(const RowContext& c, const PathNode& level, std::size_t depth, bool on_selected) {
    const auto& nodes = c.tree.nodes();
    for (const std::uint32_t index : level.children) {
        const PathNode& node = nodes[index];
        const bool on_track = on_selected && depth < c.selected->size() && (*c.selected)[depth] == node.key;
        NoteTreeRow row;
        row.path.assign(node.text());
        row.label = node_label(node);
        row.depth = depth;
        row.indent = tree_indent(depth);
        row.has_children = !node.children.empty();
        row.expanded = row.has_children && (c.collapsed.empty() || !c.collapsed.contains(fs::path(row.path)));
        row.note = node.note;
        row.selected = node.note && on_track && depth + 1 == c.selected->size();
        const bool expanded = row.expanded;
        c.out.push_back(std::move(row));
        if (expanded) append_rows(c, node, depth + 1, on_track);
    }
}

}  // namespace

PathTree build_path_tree(const std::vector<Note>& notes) {
    PathTree tree;
    std::vector<PathNode>& nodes = tree.nodes_;
    std::size_t linked = 0;
    for (const Note& note : notes) linked += note.paths.size();
    nodes.reserve(linked + linked / 8 + 16);
    std::unordered_map<ChildKey, std::uint32_t, ChildKeyHash> index;
    index.reserve(linked + linked / 8 + 16);

    // The previous path's nodes by depth: neighbours in the list mostly
    // share their folders, which are then found without a lookup.
    std::vector<std::string_view> previous_keys;
    std::vector<std::uint32_t> previous_nodes;
    std::vector<std::string_view> keys;
    std::vector<std::uint32_t> chain;
    for (const Note& note : notes) {
        for (const fs::path& path : note.paths) {
            keys.clear();
            chain.clear();
            std::uint32_t parent = 0;
            bool same_so_far = true;
            for_each_component(path, [&](std::string_view key, std::size_t end) {
                const std::size_t depth = keys.size();
                std::uint32_t node = 0;
                same_so_far = same_so_far && depth < previous_keys.size() && previous_keys[depth] == key;
                if (same_so_far) {
                    node = previous_nodes[depth];
                } else {
                    auto [at, inserted] = index.try_emplace(ChildKey{parent, key}, 0);
                    if (inserted) {
                        at->second = static_cast<std::uint32_t>(nodes.size());
                        PathNode made;
                        made.key = key;
                        made.source = &path;
                        made.length = end;
                        nodes.push_back(std::move(made));
                        nodes[parent].children.push_back(at->second);
                    }
                    node = at->second;
                }
                keys.push_back(key);
                chain.push_back(node);
                parent = node;
            });
            if (parent != 0) nodes[parent].note = &note;
            std::swap(previous_keys, keys);
            std::swap(previous_nodes, chain);
        }
    }
    for (PathNode& node : nodes) {
        if (node.children.size() < 2) continue;
        std::sort(node.children.begin(), node.children.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return key_less(nodes[a].key, nodes[b].key); });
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
    return "path-note:" + utf8::to_valid(path);
}

std::vector<NoteTreeRow> note_tree_rows(const PathTree& tree, const std::set<fs::path>& collapsed_paths,
                                        const std::optional<fs::path>& selected_path) {
    std::vector<NoteTreeRow> rows;
    rows.reserve(tree.nodes().size() - 1);
    std::vector<std::string_view> selected;
    if (selected_path) for_each_component(*selected_path, [&](std::string_view key, std::size_t) { selected.push_back(key); });
    const RowContext context{tree, collapsed_paths, &selected, rows};
    append_rows(context, tree.top(), 0, selected_path.has_value());
    return rows;
}

void toggle_collapsed(std::set<fs::path>& collapsed_paths, const fs::path& path) {
    if (collapsed_paths.erase(path) == 0) collapsed_paths.insert(path);
}

void reveal_path(std::set<fs::path>& collapsed_paths, const fs::path& path) {
    if (collapsed_paths.empty()) return;
    for_each_component(path, [&](std::string_view, std::size_t end) {
        collapsed_paths.erase(fs::path(path.native().substr(0, end)));
    });
}

}  // namespace dovu::ui
