#pragma once
// The search results' rows: notes of the store's list by position, each row
// made from its note when it comes into view.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "store/store.hpp"
#include "ui/panels/note_lists.hpp"
#include "ui/state/sidebar_rows.hpp"

namespace dovu::ui {

// The search results: notes of the store's list by position, in order.
class SearchSidebarRows final : public SidebarRows {
public:
    SearchSidebarRows(const Store& store, std::vector<std::uint32_t> positions, ListSelection selection);
    std::size_t size() const override { return positions_.size(); }
    SidebarRow::Kind kind(std::size_t) const override { return SidebarRow::Kind::Listed; }
    bool in_group(std::size_t) const override { return false; }
    SidebarRow row(std::size_t i) const override;
    std::optional<std::size_t> first_selected() const override;
    bool current() const override;
    bool same_rows(const SidebarRows& other) const override;

private:
    const Store* store_;
    std::uint64_t notes_revision_;
    std::uint64_t documents_revision_;
    std::vector<std::uint32_t> positions_;
    ListSelection selection_;
};

}  // namespace dovu::ui
