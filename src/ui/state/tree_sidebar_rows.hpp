#pragma once
// The Paths tab's rows: the unfolded part of the note tree, depth first,
// each row made from its node when it comes into view.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "store/store.hpp"
#include "ui/panels/note_tree.hpp"
#include "ui/state/sidebar_rows.hpp"

namespace dovu::ui {

// The Paths tab: the rows of the unfolded part of the tree, depth first.
class TreeSidebarRows final : public SidebarRows {
public:
    TreeSidebarRows(const Store& store, std::shared_ptr<const PathTree> tree,
                    const std::set<std::filesystem::path>& collapsed_paths,
                    const std::optional<std::filesystem::path>& selected_path);
    std::size_t size() const override { return shown_.size(); }
    SidebarRow::Kind kind(std::size_t) const override { return SidebarRow::Kind::Tree; }
    bool in_group(std::size_t) const override { return false; }
    SidebarRow row(std::size_t i) const override;
    std::optional<std::size_t> first_selected() const override;
    bool current() const override;
    bool same_rows(const SidebarRows& other) const override;
    bool empty_tree() const { return tree_->empty(); }

private:
    struct Shown {
        std::uint32_t node = 0;
        std::uint32_t depth = 0;
        bool expanded = false;
        bool selected = false;
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    const Store* store_;
    std::uint64_t notes_revision_;
    // Points into the store's notes, which stay as they are while the
    // notes' revision does; shared with the lists made after this one for
    // the same notes.
    std::shared_ptr<const PathTree> tree_;
    std::vector<Shown> shown_;
};

}  // namespace dovu::ui
