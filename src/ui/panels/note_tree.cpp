#include "ui/panels/note_tree.hpp"

#include <algorithm>
#include <bit>
#include <functional>

#include "jobs/parallel.hpp"
#include "utf8/utf8.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

namespace {

// The key of a root directory: no name holds a separator, so it cannot be
// mistaken for one.
constexpr std::string_view kRootKey = "/";

// Calls `each(key, end)` for every component of `path`, outermost first:
// the component's key and where the ancestor ending with it ends in the
// path's text. Exactly the components iterating the path gives, and the
// ancestors `parent_path` walks through: "/x//y/" gives "/" (ending at 1),
// "x" (2), "y" (5) and "" (6, the trailing separator); a path of
// separators only is the root alone, ending after all of them. Read from
// the text in place: the path's own iterator makes a path per component.
template <typename Each>
void for_each_component(std::string_view text, Each&& each) {
    const std::size_t size = text.size();
    if (size == 0) return;
    std::size_t cursor = 0;
    if (text.front() == '/') {
        // The root directory: every spelling of it is the same node.
        if (text.find_first_not_of('/') == std::string_view::npos) {
            each(kRootKey, size);
            return;
        }
        each(kRootKey, std::size_t{1});
        cursor = text.find_first_not_of('/');
    }
    while (true) {
        const std::size_t end = std::min(text.find('/', cursor), size);
        each(std::string_view(text.data() + cursor, end - cursor), end);
        if (end == size) return;
        cursor = text.find_first_not_of('/', end);
        if (cursor == std::string_view::npos) {
            // A trailing separator: an empty last name.
            each(std::string_view(text.data() + size, 0), size);
            return;
        }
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

// The nodes by (parent, key): open addressing over a power-of-two table of
// node indices (0, the top node, marks a free slot, as it is nobody's child).
class NodeIndex {
public:
    explicit NodeIndex(std::size_t expected) : slots_(std::bit_ceil(std::max<std::size_t>(16, expected * 2))) {}

    // The node below `parent` with `key`, made by `make` when there is none.
    template <typename Make>
    std::uint32_t find_or_add(std::vector<PathNode>& nodes, std::uint32_t parent, std::string_view key, Make&& make) {
        const std::size_t hash = hash_of(parent, key);
        std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const std::uint32_t found = slots_[at];
            if (found == 0) break;
            if (nodes[found].parent == parent && nodes[found].key == key) return found;
        }
        const std::uint32_t made = make();
        if ((++count_) * 2 > slots_.size()) {
            grow(nodes);
            mask = slots_.size() - 1;
        }
        place(made, hash);
        return made;
    }

private:
    static std::size_t hash_of(std::uint32_t parent, std::string_view key) {
        return std::hash<std::string_view>{}(key) ^ (static_cast<std::size_t>(parent) * 0x9E3779B97F4A7C15ull);
    }
    void place(std::uint32_t node, std::size_t hash) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = hash & mask;
        while (slots_[at] != 0) at = (at + 1) & mask;
        slots_[at] = node;
    }
    void grow(const std::vector<PathNode>& nodes) {
        std::vector<std::uint32_t> old(slots_.size() * 2, 0);
        old.swap(slots_);
        for (const std::uint32_t node : old)
            if (node != 0) place(node, hash_of(nodes[node].parent, nodes[node].key));
    }

    std::vector<std::uint32_t> slots_;
    std::size_t count_ = 0;
};

// Children below which one thread sorts them all: starting helpers costs
// more than it saves.
constexpr std::size_t kParallelSortChildren = std::size_t{1} << 15;
// Parents one thread takes at a time while sorting on several.
constexpr std::size_t kSortPiece = 16;

// Puts every node's children in key order. The sort compares the keys'
// first eight bytes held next to the index, zeros padding a shorter key
// (with equal heads, the shorter of two keys is a prefix of the longer),
// and reads the rest of a key only when the heads are equal; children that
// came in order (a list made from sorted paths) are only checked. Each
// node's children are sorted on their own, so a large tree's parents are
// shared out among a few threads: each writes only the lists of the parents
// it took and reads the keys, which stay as they are.
void sort_children(const std::vector<PathNode>& nodes, std::vector<std::uint32_t>& all_children) {
    struct Entry {
        std::uint64_t head;
        std::uint32_t node;
    };
    auto head_of = [](std::string_view key) {
        std::uint64_t head = 0;
        for (std::size_t i = 0; i < 8; ++i)
            head = (head << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
        return head;
    };
    auto sort_one = [&](const PathNode& node, std::vector<Entry>& entries) {
        const std::span<std::uint32_t> children(all_children.data() + node.first_child, node.child_count);
        auto in_order = [&](std::uint32_t a, std::uint32_t b) { return key_less(nodes[a].key, nodes[b].key); };
        if (std::is_sorted(children.begin(), children.end(), in_order)) return;
        entries.clear();
        for (const std::uint32_t child : children) entries.push_back({head_of(nodes[child].key), child});
        std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
            const std::string_view ka = nodes[a.node].key;
            const std::string_view kb = nodes[b.node].key;
            const bool a_root = ka == kRootKey;
            const bool b_root = kb == kRootKey;
            if (a_root != b_root) return b_root;
            if (a.head != b.head) return a.head < b.head;
            return ka.size() > 8 && kb.size() > 8 ? ka.substr(8) < kb.substr(8) : ka.size() < kb.size();
        });
        for (std::size_t i = 0; i < entries.size(); ++i) children[i] = entries[i].node;
    };
    std::vector<std::uint32_t> parents;
    std::size_t children = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].child_count < 2) continue;
        parents.push_back(static_cast<std::uint32_t>(i));
        children += nodes[i].child_count;
    }
    if (children < kParallelSortChildren) {
        std::vector<Entry> entries;
        for (const std::uint32_t parent : parents) sort_one(nodes[parent], entries);
        return;
    }
    jobs::parallel_for_ranges(parents.size(), kSortPiece, 4, [&](std::size_t begin, std::size_t end) {
        std::vector<Entry> entries;
        for (std::size_t i = begin; i < end; ++i) sort_one(nodes[parents[i]], entries);
    });
}

}  // namespace

namespace {

// One linked path as the tree's build reads it: its text and where it and
// its note stand.
struct GatheredPath {
    const std::string* path;
    const Note* note;
};

// Notes per piece of the list that one thread gathers.
constexpr std::size_t kGatherPiece = 8192;

// Every linked path of `notes`, in order. The notes, their lists of paths and
// the paths lie all over the heap: the reads that find them are what a long
// list costs, so the pieces of a long list are read on several threads at
// once, each touching the texts for the build that follows.
std::vector<GatheredPath> gather_linked_paths(const std::vector<Note>& notes) {
    auto gather = [&notes](std::size_t begin, std::size_t end, std::vector<GatheredPath>& out) {
        for (std::size_t i = begin; i < end; ++i) {
            const Note& note = notes[i];
            for (const dovu::LinkedPath& path : note.paths) {
                out.push_back({&path.string(), &note});
                __builtin_prefetch(path.string().data());
            }
        }
    };
    std::vector<GatheredPath> all;
    const std::size_t pieces = (notes.size() + kGatherPiece - 1) / kGatherPiece;
    if (pieces < 2) {
        all.reserve(notes.size());
        gather(0, notes.size(), all);
        return all;
    }
    std::vector<std::vector<GatheredPath>> gathered(pieces);
    jobs::parallel_for(pieces, 4, [&](std::size_t piece) {
        const std::size_t begin = piece * kGatherPiece;
        const std::size_t end = std::min(notes.size(), begin + kGatherPiece);
        gathered[piece].reserve(end - begin);
        gather(begin, end, gathered[piece]);
    });
    std::size_t total = 0;
    for (const auto& piece : gathered) total += piece.size();
    all.reserve(total);
    for (const auto& piece : gathered) all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

}  // namespace

PathTree build_path_tree(const std::vector<Note>& notes) {
    PathTree tree;
    std::vector<PathNode>& nodes = tree.nodes_;
    const std::vector<GatheredPath> linked = gather_linked_paths(notes);
    nodes.reserve(linked.size() + linked.size() / 8 + 16);
    NodeIndex index(linked.size() + linked.size() / 8 + 16);

    // The previous path's nodes by depth: neighbours in the list often
    // share their folders, which are then found without a lookup.
    std::vector<std::string_view> previous_keys;
    std::vector<std::uint32_t> previous_nodes;
    std::vector<std::string_view> keys;
    std::vector<std::uint32_t> chain;
    constexpr std::size_t kAhead = 8;
    for (std::size_t at = 0; at < linked.size(); ++at) {
        if (at + kAhead < linked.size()) __builtin_prefetch(linked[at + kAhead].path->data());
        const std::string& path = *linked[at].path;
        keys.clear();
        chain.clear();
        std::uint32_t parent = 0;
        bool same_so_far = true;
        for_each_component(path, [&](std::string_view key, std::size_t end) {
            const std::size_t depth = keys.size();
            same_so_far = same_so_far && depth < previous_keys.size() && previous_keys[depth] == key;
            const std::uint32_t node =
                same_so_far ? previous_nodes[depth] : index.find_or_add(nodes, parent, key, [&] {
                    const auto made = static_cast<std::uint32_t>(nodes.size());
                    PathNode& added = nodes.emplace_back();
                    added.key = key;
                    added.source = &path;
                    added.length = static_cast<std::uint32_t>(end);
                    added.parent = parent;
                    return made;
                });
            keys.push_back(key);
            chain.push_back(node);
            parent = node;
        });
        if (parent != 0) nodes[parent].note = linked[at].note;
        std::swap(previous_keys, keys);
        std::swap(previous_nodes, chain);
    }
    // Each node's children in the order they were made, one node's after
    // another's, then sorted.
    for (std::size_t i = 1; i < nodes.size(); ++i) ++nodes[nodes[i].parent].child_count;
    std::uint32_t next = 0;
    for (PathNode& node : nodes) {
        node.first_child = next;
        next += node.child_count;
        node.child_count = 0;
    }
    tree.children_.resize(next);
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        PathNode& parent = nodes[nodes[i].parent];
        tree.children_[parent.first_child + parent.child_count++] = static_cast<std::uint32_t>(i);
    }
    sort_children(nodes, tree.children_);
    return tree;
}

namespace tree_detail {

std::vector<std::string_view> component_keys(const fs::path& path) {
    std::vector<std::string_view> keys;
    for_each_component(path.native(), [&](std::string_view key, std::size_t) { keys.push_back(key); });
    return keys;
}

bool folded(const std::set<fs::path>& collapsed_paths, std::string_view path) {
    return !collapsed_paths.empty() && collapsed_paths.contains(fs::path(path));
}

std::string_view row_name(const PathNode& node) {
    // A root, or a path that ends in a separator, has no last name: the
    // whole path stands for it.
    return node.key.empty() || node.key == kRootKey ? node.text() : node.key;
}

}  // namespace tree_detail

std::string tree_row_label(const TreeRowView& row) {
    std::string label = utf8::to_valid(row.name);
    if (row.note && row.note->alias) {
        label += " \xC2\xB7 ";
        label += *row.note->alias;
    }
    return label;
}

float tree_indent(std::size_t depth) { return static_cast<float>(std::min<std::size_t>(depth, 6) * 12 + 5); }

std::string_view fold_glyph(bool has_children, bool expanded) {
    if (!has_children) return {};
    return expanded ? "\xE2\x96\xBE" : "\xE2\x96\xB8";  // ▾ ▸
}

std::string_view NoteTreeRow::glyph() const { return fold_glyph(has_children, expanded); }

std::string NoteTreeRow::note_element_id() const {
    if (!note) return {};
    return "path-note:" + utf8::to_valid(path);
}

std::vector<NoteTreeRow> note_tree_rows(const PathTree& tree, const std::set<fs::path>& collapsed_paths,
                                        const std::optional<fs::path>& selected_path) {
    std::vector<NoteTreeRow> rows;
    rows.reserve(tree.nodes().size() - 1);
    for_each_tree_row(tree, collapsed_paths, selected_path, [&](const TreeRowView& view) {
        NoteTreeRow& row = rows.emplace_back();
        row.path.assign(view.path);
        row.label = tree_row_label(view);
        row.depth = view.depth;
        row.indent = tree_indent(view.depth);
        row.has_children = view.has_children;
        row.expanded = view.expanded;
        row.note = view.note;
        row.selected = view.selected;
    });
    return rows;
}

void toggle_collapsed(std::set<fs::path>& collapsed_paths, const fs::path& path) {
    if (collapsed_paths.erase(path) == 0) collapsed_paths.insert(path);
}

void reveal_path(std::set<fs::path>& collapsed_paths, const fs::path& path) {
    if (collapsed_paths.empty()) return;
    for_each_component(path.native(), [&](std::string_view, std::size_t end) {
        collapsed_paths.erase(fs::path(path.native().substr(0, end)));
    });
}

}  // namespace dovu::ui
