#include "ui/state/search_sidebar_rows.hpp"

#include <utility>

namespace dovu::ui {

SearchSidebarRows::SearchSidebarRows(const Store& store, std::vector<std::uint32_t> positions, ListSelection selection)
    : store_(&store),
      notes_revision_(store.notes_revision()),
      documents_revision_(store.documents_revision()),
      positions_(std::move(positions)),
      selection_(std::move(selection)) {}

bool SearchSidebarRows::current() const {
    return store_->notes_revision() == notes_revision_ && store_->documents_revision() == documents_revision_;
}

SidebarRow SearchSidebarRows::row(std::size_t i) const {
    ListedNoteRow listed = listed_note_row(store_->notes()[positions_[i]], selection_);
    return listed_sidebar_row(listed, false);
}

std::optional<std::size_t> SearchSidebarRows::first_selected() const {
    if (!selection_.path || !selection_.note_id) return std::nullopt;
    for (std::size_t i = 0; i < positions_.size(); ++i) {
        if (selected_in_list(store_->notes()[positions_[i]], selection_)) return i;
    }
    return std::nullopt;
}

bool SearchSidebarRows::same_rows(const SidebarRows& other) const {
    // The rows show what the notes' revision covers: titles, paths, icons, flags.
    const auto* search = dynamic_cast<const SearchSidebarRows*>(&other);
    return search != nullptr && search->store_ == store_ && search->notes_revision_ == notes_revision_ &&
           search->selection_ == selection_ && search->positions_ == positions_;
}

}  // namespace dovu::ui
