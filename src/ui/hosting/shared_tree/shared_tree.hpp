#pragma once
// The joined share's folder as the sidebar shows it: the tree built from the
// host's listing (every valid path of every listed note), its rows in order
// with their folds, and the row of a listed note outside the tree (search
// results, tag groups). Nothing here looks at files or the network.
//
// The listing comes from the host, which may send anything up to a frame's
// size, so the tree is built to cost about what the listing does:
// - every node holds its own segment (once, in one buffer of the tree) and
//   knows its children; no node holds its path, so a path of depth d costs
//   d segments, not d² of them;
// - the nodes are kept in drawing order, and a row is made only when the
//   sidebar shows it (rows in view), from the node;
// - a listing that needs more nodes, or more work, than the sidebar can
//   show is not drawn at all: the tree says it was too large and the
//   sidebar says so in its place.
// The tree is made once per listing and kept while the listing stays the
// same (`shared_listing_fingerprint`).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/uuid.hpp"
#include "records/sharing_records.hpp"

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

// The most nodes (rows, when everything is unfolded) a tree holds. The
// sidebar places its rows in one scrolled widget, which Qt cannot make
// taller than 16,777,215 px: at the tree row's 31 px that is about 540,000
// rows, and fewer with a larger font. 200,000 leaves room for rows twice as
// tall and is twice the largest folder we measure (100,000 notes); a
// listing beyond it is beyond what a person browses by scrolling.
inline constexpr std::size_t kMaxSharedTreeNodes = 200'000;
// The most work one build does, counted as the segments of every listed
// path looked at plus one per path and per listed note: about what a build
// of 100,000 notes twenty folders deep costs, and well under the 100 ms a
// window may stall. The host sends what it likes; this bounds the time.
inline constexpr std::size_t kMaxSharedTreeWork = 4'000'000;

// The built tree: nodes in drawing order (depth first, siblings in name
// order), node 0 the shared folder itself ("shared").
class SharedTree {
public:
    static constexpr std::uint32_t npos = 0xFFFF'FFFF;

    // Paths that are not valid shared paths are left out silently; of two
    // notes listed with the same path the later one wins. A listing beyond
    // the limits above gives an empty tree that says it was too large.
    static SharedTree build(const Directory& directory);

    // No node: no listed path is valid, or the listing was too large.
    bool empty() const { return nodes_.empty(); }
    bool too_large() const { return too_large_; }
    std::size_t size() const { return nodes_.size(); }

    // Node `n`'s own segment (empty for the root).
    std::string_view segment(std::uint32_t n) const {
        return std::string_view(text_).substr(nodes_[n].segment_offset, nodes_[n].segment_size);
    }
    std::uint32_t parent(std::uint32_t n) const { return nodes_[n].parent; }
    // Its segments below the shared folder (0 for the root).
    std::uint32_t depth(std::uint32_t n) const { return nodes_[n].depth; }
    // One past the last node of its subtree.
    std::uint32_t subtree_end(std::uint32_t n) const { return nodes_[n].end; }
    bool has_children(std::uint32_t n) const { return nodes_[n].end > n + 1; }
    // The node's relative path, made on demand.
    SharedPath relative_path(std::uint32_t n) const;
    // The node at a relative path, if there is one.
    std::optional<std::uint32_t> find(const SharedPath& segments) const;

    // The listed note whose path ends here, as the first listed note with
    // its id names it.
    struct ListedNote {
        Uuid id;
        std::optional<std::string> alias;
        std::optional<std::string> icon;
    };
    const ListedNote* note(std::uint32_t n) const {
        return nodes_[n].note == npos ? nullptr : &notes_[nodes_[n].note];
    }

    // About how many bytes the tree holds.
    std::size_t bytes() const;
    // How much of the listing the build looked at, in the units of
    // kMaxSharedTreeWork (about the listing's segments).
    std::size_t listing_work() const { return work_; }

private:
    struct Node {
        std::uint32_t segment_offset = 0;
        std::uint16_t segment_size = 0;
        std::uint16_t depth = 0;
        std::uint32_t parent = npos;
        std::uint32_t end = 0;
        std::uint32_t note = npos;
        std::uint32_t first_child = 0;  // into children_
        std::uint32_t child_count = 0;
    };
    friend class SharedTreeBuilder;

    std::string text_;  // every node's segment, once
    std::vector<Node> nodes_;
    std::vector<std::uint32_t> children_;  // each node's children, in order
    std::vector<ListedNote> notes_;
    std::size_t work_ = 0;
    bool too_large_ = false;
};

// What a tree is built from, as far as a tree reads it (ids, paths,
// aliases, icons; not tags or flags), and no further than a build goes:
// equal fingerprints give the same tree, so the tree is kept while it stays.
std::uint64_t shared_listing_fingerprint(const Directory& directory);

// Bytes compared as unsigned values, whatever the signedness of char: the
// order of a path's segments in the tree, and of search results by title.
bool shared_segment_less(const std::string& a, const std::string& b);

}  // namespace dovu::ui
