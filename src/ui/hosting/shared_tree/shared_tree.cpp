#include "ui/hosting/shared_tree/shared_tree.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "sharing/shared_folder.hpp"

namespace dovu::ui {

bool shared_segment_less(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    if (const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n); c != 0) return c < 0;
    return a.size() < b.size();
}

bool SharedPathLess::operator()(const SharedPath& a, const SharedPath& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), shared_segment_less);
}

// ---- Building ------------------------------------------------------------------------------------

namespace {

constexpr std::uint32_t npos = SharedTree::npos;

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

// Open addressing over 32-bit values (node or note indexes), each slot with
// the value's hash, so that growing never hashes a key again. Only for the
// time of one build.
class IndexTable {
public:
    explicit IndexTable(std::size_t expected) {
        std::size_t size = 16;
        while (size < expected * 2) size *= 2;
        slots_.assign(size, Slot{});
    }

    // The value whose key `same(value)` says is the one, or npos.
    template <class Same>
    std::uint32_t find(std::uint64_t hash, Same same) const {
        const std::size_t mask = slots_.size() - 1;
        const auto h32 = static_cast<std::uint32_t>(hash);
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.value == npos) return npos;
            if (slot.hash == h32 && same(slot.value)) return slot.value;
        }
    }

    // For a key not in the table.
    void insert(std::uint64_t hash, std::uint32_t value) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        place(static_cast<std::uint32_t>(hash), hash, value);
        ++count_;
    }

private:
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t value = npos;
    };

    void place(std::uint32_t h32, std::uint64_t hash, std::uint32_t value) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = hash & mask;
        while (slots_[i].value != npos) i = (i + 1) & mask;
        slots_[i] = Slot{h32, value};
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2, Slot{});
        old.swap(slots_);
        // Only the low 32 bits are kept: they are the bits that place a
        // value in any table of up to 2^32 slots.
        for (const Slot& slot : old)
            if (slot.value != npos) place(slot.hash, slot.hash, slot.value);
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

std::uint64_t segment_hash(std::uint32_t parent, std::string_view segment) {
    return mix(std::hash<std::string_view>{}(segment) ^ (std::uint64_t{parent} * 0x9E3779B97F4A7C15ull));
}

// The work a build and a fingerprint count, so that both stop at the same
// place of a listing: one per listed note, one per path and one per segment.
class WorkBudget {
public:
    bool take(std::size_t units) {
        used_ += units;
        return used_ <= kMaxSharedTreeWork;
    }
    std::size_t used() const { return used_; }

private:
    std::size_t used_ = 0;
};

}  // namespace

class SharedTreeBuilder {
public:
    explicit SharedTreeBuilder(const Directory& directory)
        : directory_(directory), by_parent_(std::min<std::size_t>(directory.notes.size() * 2 + 16, kMaxSharedTreeNodes)) {}

    SharedTree run() {
        // The root, "shared": kept only when some path is valid.
        nodes_.push_back(Building{});
        bool any = false;
        for (std::size_t k = 0; k < directory_.notes.size(); ++k) {
            const Summary& summary = directory_.notes[k];
            if (!budget_.take(1)) return too_large();
            for (const std::vector<std::string>& path : summary.paths) {
                if (!budget_.take(1 + path.size())) return too_large();
                const std::optional<bool> added = add(path, static_cast<std::uint32_t>(k));
                if (!added) return too_large();
                any = any || *added;
            }
        }
        if (!any) {
            SharedTree none;
            none.work_ = budget_.used();
            return none;
        }
        return finish();
    }

private:
    struct Building {
        std::uint32_t parent = npos;
        std::uint32_t segment_offset = 0;
        std::uint16_t segment_size = 0;
        std::uint16_t depth = 0;
        std::uint32_t note = npos;  // the listed note whose path ends here, by index
    };

    std::string_view segment_of(const Building& node) const {
        return std::string_view(tree_.text_).substr(node.segment_offset, node.segment_size);
    }

    // For every node with a note: the first listed note with that note's
    // id, which names its rows (one look-up per listed note); npos for the
    // others.
    std::vector<std::uint32_t> first_listed() const {
        IndexTable ids(nodes_.size());
        std::vector<std::uint32_t> wanted;  // by entry of `ids`: a listed note with the id
        std::vector<std::uint32_t> first;   // by entry: the first listed note with the id
        auto entry_of = [&](const Uuid& id) {
            return ids.find(mix(std::hash<Uuid>{}(id)),
                            [&](std::uint32_t e) { return directory_.notes[wanted[e]].id == id; });
        };
        std::vector<std::uint32_t> by_node(nodes_.size(), npos);
        for (std::size_t b = 0; b < nodes_.size(); ++b) {
            if (nodes_[b].note == npos) continue;
            const Uuid& id = directory_.notes[nodes_[b].note].id;
            std::uint32_t e = entry_of(id);
            if (e == npos) {
                e = static_cast<std::uint32_t>(wanted.size());
                ids.insert(mix(std::hash<Uuid>{}(id)), e);
                wanted.push_back(nodes_[b].note);
                first.push_back(npos);
            }
            by_node[b] = e;
        }
        for (std::uint32_t k = 0; k <= last_note_ && !wanted.empty(); ++k) {
            const std::uint32_t e = entry_of(directory_.notes[k].id);
            if (e != npos && first[e] == npos) first[e] = k;
        }
        for (std::uint32_t& e : by_node)
            if (e != npos) e = first[e];
        return by_node;
    }

    std::uint32_t child(std::uint32_t parent, std::string_view segment) const {
        return by_parent_.find(segment_hash(parent, segment), [&](std::uint32_t at) {
            return nodes_[at].parent == parent && segment_of(nodes_[at]) == segment;
        });
    }

    // Puts the path into the tree: true when it was valid, false when it was
    // left out, none when the tree would grow beyond its limit.
    std::optional<bool> add(const std::vector<std::string>& path, std::uint32_t note) {
        if (path.size() > sharing::kMaxPathSegments) return false;
        // Along the nodes there already are (their segments were checked
        // when they were made), then every segment still to come is checked
        // before any node is made for it.
        std::uint32_t node = 0;
        std::size_t i = 0;
        for (; i < path.size(); ++i) {
            const std::string& segment = path[i];
            if (segment.empty() || segment.size() > sharing::kMaxSegmentBytes) return false;
            const std::uint32_t next = child(node, segment);
            if (next == npos) break;
            node = next;
        }
        for (std::size_t j = i; j < path.size(); ++j)
            if (!sharing::is_valid_shared_segment(path[j])) return false;
        if (nodes_.size() + (path.size() - i) > kMaxSharedTreeNodes) return std::nullopt;
        for (; i < path.size(); ++i) {
            const std::string& segment = path[i];
            Building made;
            made.parent = node;
            made.segment_offset = static_cast<std::uint32_t>(tree_.text_.size());
            made.segment_size = static_cast<std::uint16_t>(segment.size());
            made.depth = static_cast<std::uint16_t>(i + 1);
            tree_.text_ += segment;
            const auto at = static_cast<std::uint32_t>(nodes_.size());
            nodes_.push_back(made);
            by_parent_.insert(segment_hash(node, segment), at);
            node = at;
        }
        nodes_[node].note = note;
        last_note_ = std::max(last_note_, note);
        return true;
    }

    SharedTree too_large() {
        SharedTree refused;
        refused.too_large_ = true;
        refused.work_ = budget_.used();
        return refused;
    }

    // The nodes in drawing order, each with its children in name order.
    SharedTree finish() {
        const std::size_t n = nodes_.size();
        // Every node's children, grouped by parent, then put in name order.
        std::vector<std::uint32_t> starts(n + 1, 0);
        for (std::size_t b = 1; b < n; ++b) ++starts[nodes_[b].parent + 1];
        for (std::size_t b = 0; b < n; ++b) starts[b + 1] += starts[b];
        std::vector<std::uint32_t> kids(n > 0 ? n - 1 : 0);
        {
            std::vector<std::uint32_t> fill(starts.begin(), starts.end() - 1);
            for (std::size_t b = 1; b < n; ++b) kids[fill[nodes_[b].parent]++] = static_cast<std::uint32_t>(b);
        }
        for (std::size_t b = 0; b < n; ++b) {
            std::sort(kids.begin() + starts[b], kids.begin() + starts[b + 1], [&](std::uint32_t x, std::uint32_t y) {
                // Bytes as unsigned values (char_traits<char> compares so).
                return segment_of(nodes_[x]) < segment_of(nodes_[y]);
            });
        }
        // Depth first from the root: the drawing order.
        std::vector<std::uint32_t> order;
        order.reserve(n);
        std::vector<std::uint32_t> final_of(n, npos);
        std::vector<std::uint32_t> stack{0};
        while (!stack.empty()) {
            const std::uint32_t b = stack.back();
            stack.pop_back();
            final_of[b] = static_cast<std::uint32_t>(order.size());
            order.push_back(b);
            for (std::uint32_t k = starts[b + 1]; k > starts[b]; --k) stack.push_back(kids[k - 1]);
        }
        SharedTree& tree = tree_;
        tree.nodes_.resize(n);
        tree.children_.reserve(kids.size());
        const std::vector<std::uint32_t> first_of = first_listed();
        std::vector<std::uint32_t> note_of(std::size_t{last_note_} + 1, npos);  // first listed -> entry of notes_
        for (std::size_t f = 0; f < n; ++f) {
            const Building& b = nodes_[order[f]];
            SharedTree::Node& node = tree.nodes_[f];
            node.segment_offset = b.segment_offset;
            node.segment_size = b.segment_size;
            node.depth = b.depth;
            node.parent = b.parent == npos ? npos : final_of[b.parent];
            node.first_child = static_cast<std::uint32_t>(tree.children_.size());
            node.child_count = starts[order[f] + 1] - starts[order[f]];
            for (std::uint32_t k = starts[order[f]]; k < starts[order[f] + 1]; ++k)
                tree.children_.push_back(final_of[kids[k]]);
            if (b.note != npos) {
                const std::uint32_t first_index = first_of[order[f]];
                if (note_of[first_index] == npos) {
                    note_of[first_index] = static_cast<std::uint32_t>(tree.notes_.size());
                    const Summary& first = directory_.notes[first_index];
                    tree.notes_.push_back(SharedTree::ListedNote{first.id, first.alias, first.icon});
                }
                node.note = note_of[first_index];
            }
        }
        // A subtree ends where its last child's does.
        for (std::size_t f = n; f-- > 0;) {
            SharedTree::Node& node = tree.nodes_[f];
            node.end = node.child_count == 0 ? static_cast<std::uint32_t>(f + 1)
                                             : tree.nodes_[tree.children_[node.first_child + node.child_count - 1]].end;
        }
        tree.text_.shrink_to_fit();
        tree.work_ = budget_.used();
        return std::move(tree_);
    }

    const Directory& directory_;
    SharedTree tree_;
    std::vector<Building> nodes_;
    IndexTable by_parent_;
    WorkBudget budget_;
    std::uint32_t last_note_ = 0;  // the last listed note that ends at a node
};

SharedTree SharedTree::build(const Directory& directory) { return SharedTreeBuilder(directory).run(); }

SharedPath SharedTree::relative_path(std::uint32_t n) const {
    SharedPath path(nodes_[n].depth);
    for (std::uint32_t at = n; nodes_[at].parent != npos; at = nodes_[at].parent)
        path[nodes_[at].depth - 1].assign(segment(at));
    return path;
}

std::optional<std::uint32_t> SharedTree::find(const SharedPath& segments) const {
    if (nodes_.empty()) return std::nullopt;
    std::uint32_t node = 0;
    for (const std::string& wanted : segments) {
        const Node& at = nodes_[node];
        const auto first = children_.begin() + at.first_child;
        const auto last = first + at.child_count;
        const auto found = std::lower_bound(first, last, std::string_view(wanted),
                                            [&](std::uint32_t c, std::string_view s) { return segment(c) < s; });
        if (found == last || segment(*found) != wanted) return std::nullopt;
        node = *found;
    }
    return node;
}

std::size_t SharedTree::bytes() const {
    std::size_t total = text_.capacity() + nodes_.capacity() * sizeof(Node) +
                        children_.capacity() * sizeof(std::uint32_t) + notes_.capacity() * sizeof(ListedNote);
    for (const ListedNote& note : notes_) {
        if (note.alias) total += note.alias->capacity();
        if (note.icon) total += note.icon->capacity();
    }
    return total;
}

std::uint64_t shared_listing_fingerprint(const Directory& directory) {
    std::uint64_t h = mix(directory.notes.size() + 1);
    auto add = [&h](std::uint64_t value) { h = mix(h ^ value) + 0x9E3779B97F4A7C15ull; };
    auto add_text = [&](const std::optional<std::string>& text) {
        add(text ? std::hash<std::string_view>{}(*text) ^ text->size() : 0x5bd1e995u);
    };
    WorkBudget budget;
    for (const Summary& summary : directory.notes) {
        if (!budget.take(1)) break;
        add(std::hash<Uuid>{}(summary.id));
        add_text(summary.alias);
        add_text(summary.icon);
        add(summary.paths.size());
        bool stopped = false;
        for (const std::vector<std::string>& path : summary.paths) {
            if (!budget.take(1 + path.size())) {
                stopped = true;
                break;
            }
            add(path.size());
            for (const std::string& segment : path) add(std::hash<std::string_view>{}(segment) + segment.size());
        }
        if (stopped) break;
    }
    return h;
}

}  // namespace dovu::ui
