#pragma once
// Sidebar rows made in full beforehand.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "ui/state/sidebar_rows.hpp"

namespace dovu::ui {

// Rows made in full beforehand.
class MadeSidebarRows final : public SidebarRows {
public:
    explicit MadeSidebarRows(std::vector<SidebarRow> rows) : rows_(std::move(rows)) {}
    std::size_t size() const override { return rows_.size(); }
    SidebarRow::Kind kind(std::size_t i) const override { return rows_[i].kind; }
    bool in_group(std::size_t i) const override { return rows_[i].in_group; }
    SidebarRow row(std::size_t i) const override { return rows_[i]; }
    std::optional<std::size_t> first_selected() const override;
    bool same_rows(const SidebarRows& other) const override;
    const std::vector<SidebarRow>& rows() const { return rows_; }

private:
    std::vector<SidebarRow> rows_;
};

}  // namespace dovu::ui
