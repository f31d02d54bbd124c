#pragma once
// The rows of the sidebar's list as drawn, each made when it comes into view.

#include <cstddef>
#include <optional>

#include "ui/state/sidebar_row.hpp"

namespace dovu::ui {

// The rows of the list as drawn, each made when it comes into view: how
// many there are, each one's kind (which fixes its height) and place in a
// tag group, and the row itself.
class SidebarRows {
public:
    virtual ~SidebarRows() = default;
    virtual std::size_t size() const = 0;
    virtual SidebarRow::Kind kind(std::size_t i) const = 0;
    // A listed note inside a tag group.
    virtual bool in_group(std::size_t i) const = 0;
    // Row `i` (below size()), while current().
    virtual SidebarRow row(std::size_t i) const = 0;
    // The first selected row, if any.
    virtual std::optional<std::size_t> first_selected() const = 0;
    // Whether the rows can still be made: what they are made from (the
    // store's notes) has not changed since.
    virtual bool current() const { return true; }
    // Whether `other` gives the same rows; false when that is not known
    // without making them.
    virtual bool same_rows(const SidebarRows& other) const = 0;
};

}  // namespace dovu::ui
