// What a joining window makes of a host's listing: the reply read as a guest
// reads it, the shared folder's tree built from it and the rows the sidebar
// draws (some folders folded, a note open). The tree must hold every valid
// listed path, in order, stay within a small multiple of the reply's size,
// and every row it makes must name a valid path; a listing beyond the
// tree's limits is refused, never half drawn. Outside the sanitizers the
// process's address space is limited as well.

#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <set>

#include "fuzz/fuzz.hpp"
#include "records/messages.hpp"
#include "sharing/shared_folder.hpp"
#include "ui/hosting/shared_tree/shared_tree_rows.hpp"

namespace {

using namespace dovu;
using namespace dovu::ui;

// At most this many listed paths and rows are looked at per input.
constexpr std::size_t kChecked = 2000;

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

void check_rows(const SharedTree& tree, const SharedRowsInput& input) {
    const SharedTreeRows rows(std::make_shared<const SharedTree>(tree), input);
    FUZZ_CHECK(rows.size() <= tree.size(), "no more rows than nodes");
    std::optional<SharedPath> previous;
    const std::size_t n = rows.size();
    for (std::size_t i = 0; i < n; i = (i == kChecked / 2 && n > kChecked) ? n - kChecked / 2 : i + 1) {
        const SidebarRow row = rows.row(i);
        FUZZ_CHECK(row.segments.has_value(), "a tree row has a path");
        FUZZ_CHECK(static_cast<bool>(sharing::validate_shared_path(*row.segments)), "a row's path is valid");
        FUZZ_CHECK(row.element_id() == shared_tree_row_id(*row.segments), "a row's id names its path");
        FUZZ_CHECK(!row.title.empty(), "a row has a label");
        // Depth first with siblings in name order is the order of the paths.
        if (previous) FUZZ_CHECK(SharedPathLess{}(*previous, *row.segments), "rows in path order");
        previous = row.segments;
        const auto found = tree.find(*row.segments);
        FUZZ_CHECK(found.has_value(), "a row's node is found by its path");
        FUZZ_CHECK(tree.relative_path(*found) == *row.segments, "a node's path leads back to it");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!sanitized()) {
        // A tree that grows beyond the input's size by more than a small
        // multiple would fail here long before it took the machine.
        struct rlimit limit{};
        limit.rlim_cur = limit.rlim_max = std::size_t{2} << 30;
        (void)::setrlimit(RLIMIT_AS, &limit);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto reply = read_reply(dovu::fuzz::bytes_of(data, size));
    if (!reply) return 0;
    const auto* listing = std::get_if<reply::Directory>(&*reply);
    if (listing == nullptr) return 0;
    const Directory& directory = listing->directory;

    const SharedTree tree = SharedTree::build(directory);
    FUZZ_CHECK(shared_listing_fingerprint(directory) == shared_listing_fingerprint(directory),
               "a listing's fingerprint is its own");
    FUZZ_CHECK(tree.size() <= kMaxSharedTreeNodes, "the tree stays within its limit");
    // The nodes the valid listed paths need: the root and each distinct
    // prefix. Within the limit the tree holds exactly these (unless the
    // build's work ran out first); beyond it the listing is refused.
    std::set<SharedPath> prefixes;
    bool some_valid = false;
    for (const Summary& summary : directory.notes) {
        for (const auto& path : summary.paths) {
            if (!sharing::validate_shared_path(path)) continue;
            some_valid = true;
            for (std::size_t n = 1; n <= path.size(); ++n) prefixes.emplace(path.begin(), path.begin() + n);
        }
        if (prefixes.size() > kMaxSharedTreeNodes) break;
    }
    const std::size_t needed = some_valid ? prefixes.size() + 1 : 0;
    if (needed > kMaxSharedTreeNodes) FUZZ_CHECK(tree.too_large(), "a listing beyond the node limit is refused");
    if (!tree.too_large()) FUZZ_CHECK(tree.size() == needed, "the tree holds the root and each valid prefix");
    FUZZ_CHECK(tree.bytes() <= 16 * size + (std::size_t{1} << 20), "the tree costs a small multiple of the reply");
    if (tree.too_large()) {
        FUZZ_CHECK(tree.empty(), "a listing too large is not half drawn");
        return 0;
    }
    // Every valid listed path is in the tree, with a note at its node.
    std::size_t checked = 0;
    bool any_valid = false;
    for (const Summary& summary : directory.notes) {
        for (const auto& path : summary.paths) {
            if (checked++ >= kChecked) break;
            const bool valid = static_cast<bool>(sharing::validate_shared_path(path));
            any_valid = any_valid || valid;
            const auto node = tree.find(path);
            FUZZ_CHECK(!valid || (node && tree.note(*node) != nullptr), "a valid listed path has its node and note");
        }
    }
    FUZZ_CHECK(!any_valid || !tree.empty(), "a valid path makes a tree");
    for (std::uint32_t n = 1; n < tree.size() && n < kChecked; ++n) {
        FUZZ_CHECK(tree.parent(n) < n, "a parent comes before its children");
        FUZZ_CHECK(tree.subtree_end(n) <= tree.subtree_end(tree.parent(n)), "a subtree lies inside its parent's");
        FUZZ_CHECK(sharing::is_valid_shared_segment(tree.segment(n)), "every node's segment is valid");
    }

    // Drawn unfolded, then with every other folder folded and the first
    // listed path open.
    SharedRowsInput input;
    input.directory = &directory;
    input.folder = std::filesystem::path("/shared copy");
    check_rows(tree, input);
    std::set<SharedPath> collapsed;
    for (std::uint32_t n = 0; n < tree.size() && collapsed.size() < 64; n += 2)
        if (tree.has_children(n)) collapsed.insert(tree.relative_path(n));
    input.collapsed = &collapsed;
    for (const Summary& summary : directory.notes) {
        if (!summary.paths.empty()) {
            input.open_path = summary.paths.front();
            input.open_note_id = summary.id;
            break;
        }
    }
    check_rows(tree, input);
    return 0;
}
