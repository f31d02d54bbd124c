#pragma once
// The Tags tab's rows: each group's header, then, unless it is folded, its
// notes, each row made when it comes into view.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/store.hpp"
#include "ui/panels/note_lists.hpp"
#include "ui/state/note_index.hpp"
#include "ui/state/sidebar_rows.hpp"

namespace dovu::ui {

// The Tags tab: each group's header, then, unless it is folded, its notes.
class TagSidebarRows final : public SidebarRows {
public:
    TagSidebarRows(const Store& store, std::shared_ptr<const IndexedTagGroups> groups,
                   const std::set<std::string>& collapsed_tags, ListSelection selection);
    std::size_t size() const override { return starts_.empty() ? 0 : starts_.back(); }
    SidebarRow::Kind kind(std::size_t i) const override;
    bool in_group(std::size_t i) const override { return kind(i) == SidebarRow::Kind::Listed; }
    SidebarRow row(std::size_t i) const override;
    std::optional<std::size_t> first_selected() const override;
    bool current() const override;
    bool same_rows(const SidebarRows& other) const override;

private:
    // The group of row i and the row's place in it (0 the header).
    std::pair<std::size_t, std::size_t> place(std::size_t i) const;

    const Store* store_;
    std::uint64_t notes_revision_;
    std::uint64_t documents_revision_;
    std::shared_ptr<const IndexedTagGroups> groups_;
    std::vector<bool> folded_;
    // starts_[g] is the row of group g's header; the last element the count.
    std::vector<std::size_t> starts_;
    ListSelection selection_;
};

}  // namespace dovu::ui
