/*
 * Keeps a compact record for each visible tree row (node index, depth, fold and selection) and
 * makes the full row from the shared tree on demand. The folds and the selection are fixed at
 * construction, so a change to either needs a new object, while current() tells only whether the
 * notes have changed.
 */
#include "ui/state/tree_sidebar_rows.hpp"

#include <algorithm>
#include <utility>

namespace dovu::ui {

TreeSidebarRows::TreeSidebarRows(const Store& store, std::shared_ptr<const PathTree> tree,
                                 const std::set<std::filesystem::path>& collapsed_paths,
                                 const std::optional<std::filesystem::path>& selected_path)
    : store_(&store), notes_revision_(store.notes_revision()), tree_(std::move(tree)) {
    // One less than the node count is the most reserved; the tree must have at least one node, or
    // the unsigned subtraction wraps.
    shown_.reserve(tree_->nodes().size() - 1);
    for_each_tree_row(*tree_, collapsed_paths, selected_path, [&](const TreeRowView& view) {
        shown_.push_back(Shown{view.node, static_cast<std::uint32_t>(view.depth), view.expanded, view.selected});
    });
    // Nodes under folded folders get no entry, so much of the reserved space may be unused.
    shown_.shrink_to_fit();
}

bool TreeSidebarRows::current() const { return store_->notes_revision() == notes_revision_; }

SidebarRow TreeSidebarRows::row(std::size_t i) const {
    const Shown& shown = shown_[i];
    const PathNode& node = tree_->nodes()[shown.node];
    TreeRowView view;
    view.path = node.text();
    view.name = tree_detail::row_name(node);
    view.depth = shown.depth;
    view.has_children = node.child_count != 0;
    view.expanded = shown.expanded;
    // This points into the store's notes, so a row may be made only while current() holds.
    view.note = node.note;
    view.selected = shown.selected;
    view.node = shown.node;
    return tree_sidebar_row(view);
}

std::optional<std::size_t> TreeSidebarRows::first_selected() const {
    const auto at = std::find_if(shown_.begin(), shown_.end(), [](const Shown& s) { return s.selected; });
    if (at == shown_.end()) return std::nullopt;
    return static_cast<std::size_t>(at - shown_.begin());
}

bool TreeSidebarRows::same_rows(const SidebarRows& other) const {
    // The rows show what the notes' revision covers; the folds and the
    // selection are in what is shown.
    const auto* tree = dynamic_cast<const TreeSidebarRows*>(&other);
    // The tree pointers are not compared: node indexes are matched under the same store and notes
    // revision.
    return tree != nullptr && tree->store_ == store_ && tree->notes_revision_ == notes_revision_ &&
           tree->shown_ == shown_;
}

}  // namespace dovu::ui
