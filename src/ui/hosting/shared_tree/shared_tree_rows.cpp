/*
 * Turns a built tree, and listed notes outside it, into the row values the sidebar draws. The
 * SharedTreeRows constructor resolves folds and the open path to node numbers and works out once
 * which nodes show; row() then makes a single row from that list, so scrolling needs no new walk.
 * same_rows() compares what the constructor stored to tell whether two sets draw alike. The free
 * functions further down make rows straight from a note summary and share shared_location() with
 * the tree rows.
 */
#include "ui/hosting/shared_tree/shared_tree_rows.hpp"

#include <algorithm>
#include <utility>

#include "sharing/shared_folder.hpp"
#include "ui/panels/note_tree.hpp"
#include "unicode/unicode.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

float shared_tree_indent(std::size_t depth) { return tree_indent(depth); }

std::optional<fs::path> shared_location(const std::optional<fs::path>& folder, const SharedPath& segments) {
    // The check comes before any joining: `/=` with an absolute segment replaces the path built so
    // far, so the result would no longer lie in the folder.
    if (!folder || !sharing::validate_shared_path(segments)) return std::nullopt;
    fs::path local = *folder;
    for (const std::string& segment : segments) local /= segment;
    return local;
}

SharedTreeRows::SharedTreeRows(std::shared_ptr<const SharedTree> tree, const SharedRowsInput& input)
    : tree_(std::move(tree)), folder_(input.folder), language_(current_language()) {
    if (!tree_ || tree_->empty()) return;
    const SharedTree& t = *tree_;
    if (input.collapsed != nullptr) {
        // A fold whose path is not in this tree finds no node and is dropped here, so the set of
        // folds may outlast the listing it was made on.
        for (const SharedPath& folded : *input.collapsed)
            if (auto node = t.find(folded)) folded_.push_back(*node);
        // folded() does a binary search, which needs ascending node numbers.
        std::sort(folded_.begin(), folded_.end());
        folded_.erase(std::unique(folded_.begin(), folded_.end()), folded_.end());
    }
    if (input.open_path) selected_node_ = t.find(*input.open_path);
    // The root's own row only when a note is linked to the shared folder
    // itself; its children show whatever its fold says.
    if (t.note(0) != nullptr) shown_.push_back(0);
    const auto n = static_cast<std::uint32_t>(t.size());
    // A folded node keeps its own row and the walk jumps past its subtree: folded node 3 with
    // subtree end 7 adds 3 and goes on at 7, while unfolded it goes on at 4. Starting at 1 keeps
    // the root's fold from hiding anything.
    for (std::uint32_t node = 1; node < n;) {
        shown_.push_back(node);
        node = t.has_children(node) && folded(node) ? t.subtree_end(node) : node + 1;
    }
    if (selected_node_) {
        // An open note inside a folded subtree has no row, so selected_row_ stays empty while
        // selected_node_ still holds the node.
        const auto at = std::find(shown_.begin(), shown_.end(), *selected_node_);
        if (at != shown_.end()) selected_row_ = static_cast<std::size_t>(at - shown_.begin());
    }
}

bool SharedTreeRows::folded(std::uint32_t node) const {
    return std::binary_search(folded_.begin(), folded_.end(), node);
}

// `i` counts shown rows, not nodes, and must be below size().
SidebarRow SharedTreeRows::row(std::size_t i) const {
    const SharedTree& t = *tree_;
    const std::uint32_t node = shown_[i];
    const bool root = node == 0;
    SidebarRow row;
    row.kind = SidebarRow::Kind::SharedTree;
    row.title = root ? std::string(translate("sharing.shared_folder_note")) : std::string(t.segment(node));
    row.has_children = t.has_children(node);
    row.expanded = !folded(node);
    // The root's row and the top-level entries share one indentation.
    row.indent = shared_tree_indent(root ? 0 : t.depth(node) - 1);
    row.selected = selected_node_ == node;
    row.segments = t.relative_path(node);
    if (const SharedTree::ListedNote* listed = t.note(node)) {
        if (listed->alias) row.title += " \u00B7 " + *listed->alias;
        row.holds_note = true;
        row.note_id = listed->id;
        row.icon = listed->icon;
        if (auto local = shared_location(folder_, *row.segments)) row.location = local->string();
    }
    return row;
}

bool SharedTreeRows::same_rows(const SidebarRows& other) const {
    const auto* o = dynamic_cast<const SharedTreeRows*>(&other);
    // The tree is compared by pointer, so a rebuilt tree counts as different even with equal
    // content. The language counts because the root's title is translated when its row is made.
    return o != nullptr && o->tree_ == tree_ && o->shown_ == shown_ && o->folded_ == folded_ &&
           o->selected_node_ == selected_node_ && o->folder_ == folder_ && o->language_ == language_;
}

std::vector<SidebarRow> shared_tree_rows(const SharedRowsInput& input) {
    std::vector<SidebarRow> rows;
    if (input.directory == nullptr) return rows;
    const SharedTreeRows made(std::make_shared<const SharedTree>(SharedTree::build(*input.directory)), input);
    rows.reserve(made.size());
    for (std::size_t i = 0; i < made.size(); ++i) rows.push_back(made.row(i));
    return rows;
}

SidebarRow listed_share_row(const SharedRowsInput& input, const Summary& summary,
                            const std::optional<std::string>& tag) {
    SidebarRow row;
    row.kind = SidebarRow::Kind::SharedListed;
    row.title = sharing::shared_note_title(summary);
    row.icon = summary.icon;
    row.favorite = summary.favorite;
    row.holds_note = true;
    row.note_id = summary.id;
    // Selected by id, where the tree rows go by path, so the row is marked whichever of the note's
    // paths is open.
    row.selected = input.open_note_id && *input.open_note_id == summary.id;
    row.tag = tag;
    if (!summary.paths.empty()) {
        row.segments = summary.paths.front();
        if (auto local = shared_location(input.folder, summary.paths.front())) row.location = local->string();
    }
    return row;
}

std::vector<SharedTagEntry> shared_tag_entries(const Store& store, const SharedRowsInput& input) {
    std::vector<SharedTagEntry> out;
    if (input.directory == nullptr) return out;
    for (const Summary& summary : input.directory->notes) {
        if (summary.tags.empty() || note_by_id(store, summary.id) != nullptr) continue;
        // Made once per note, since the entries of all its tags carry the same key.
        const std::string title_key = unicode::to_lower(sharing::shared_note_title(summary));
        for (const auto& [tag, count] : summary.tags) {
            SharedTagEntry entry;
            entry.tag = tag;
            entry.count = static_cast<std::size_t>(count);
            entry.title_key = title_key;
            entry.row = listed_share_row(input, summary, tag);
            entry.row.in_group = true;
            out.push_back(std::move(entry));
        }
    }
    return out;
}

// The result points into `notes`, which must outlive it and not be resized meanwhile.
std::vector<const Summary*> sorted_search_results(const std::vector<Summary>& notes) {
    std::vector<std::pair<std::string, const Summary*>> keyed;
    keyed.reserve(notes.size());
    // Titles are lower-cased once here instead of in each comparison of the sort.
    for (const Summary& summary : notes) keyed.emplace_back(unicode::to_lower(sharing::shared_note_title(summary)), &summary);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return shared_segment_less(a.first, b.first); });
    std::vector<const Summary*> out;
    out.reserve(keyed.size());
    for (const auto& [key, summary] : keyed) out.push_back(summary);
    return out;
}

}  // namespace dovu::ui
