/*
 * Lays the tag groups out as one flat list of rows without building them: the constructor records
 * where each group starts and whether it is folded, and a row is made only when asked for. The
 * lookups by row number go through place(), which turns the number into a group and a position in
 * it. The groups hold indexes into the store's notes, so row() and first_selected() rely on the
 * revisions checked by current().
 */
#include "ui/state/tag_sidebar_rows.hpp"

#include <algorithm>
#include <utility>

namespace dovu::ui {

TagSidebarRows::TagSidebarRows(const Store& store, std::shared_ptr<const IndexedTagGroups> groups,
                               const std::set<std::string>& collapsed_tags, ListSelection selection)
    : store_(&store),
      notes_revision_(store.notes_revision()),
      documents_revision_(store.documents_revision()),
      groups_(std::move(groups)),
      selection_(std::move(selection)) {
    folded_.reserve(groups_->size());
    starts_.reserve(groups_->size() + 1);
    std::size_t row = 0;
    for (const IndexedTagGroup& group : *groups_) {
        starts_.push_back(row);
        const bool folded = collapsed_tags.contains(group.tag);
        folded_.push_back(folded);
        row += 1 + (folded ? 0 : group.notes.size());
    }
    // The end mark makes size() the last element. Groups of 3 notes, 2 notes (folded) and 1 note
    // give 0, 4, 5, 7.
    starts_.push_back(row);
}

std::pair<std::size_t, std::size_t> TagSidebarRows::place(std::size_t i) const {
    // The end mark is left out of the search, so the last group is found for its own rows. With
    // starts 0, 4, 5, 7, row 2 gives group 0, place 2, and row 5 gives group 2, place 0. A row not
    // below size() would yield a place past the group's notes.
    const auto after = std::upper_bound(starts_.begin(), starts_.end() - 1, i);
    const std::size_t group = static_cast<std::size_t>(after - starts_.begin()) - 1;
    return {group, i - starts_[group]};
}

SidebarRow::Kind TagSidebarRows::kind(std::size_t i) const {
    return place(i).second == 0 ? SidebarRow::Kind::TagHeader : SidebarRow::Kind::Listed;
}

bool TagSidebarRows::current() const {
    return store_->notes_revision() == notes_revision_ && store_->documents_revision() == documents_revision_;
}

SidebarRow TagSidebarRows::row(std::size_t i) const {
    const auto [g, at] = place(i);
    const IndexedTagGroup& group = (*groups_)[g];
    if (at == 0) {
        TagGroup header;
        header.tag = group.tag;
        header.total = group.total;
        header.folded = folded_[g];
        SidebarRow row;
        row.kind = SidebarRow::Kind::TagHeader;
        row.title = header.header();
        row.tag = group.tag;
        return row;
    }
    // Place 0 is the header, so place 1 is the group's first note.
    ListedNoteRow listed = listed_note_row(store_->notes()[group.notes[at - 1].first], selection_, group.tag);
    return listed_sidebar_row(listed, true);
}

std::optional<std::size_t> TagSidebarRows::first_selected() const {
    if (!selection_.path || !selection_.note_id) return std::nullopt;
    const std::vector<Note>& notes = store_->notes();
    for (std::size_t g = 0; g < groups_->size(); ++g) {
        if (folded_[g]) continue;
        const auto& entries = (*groups_)[g].notes;
        for (std::size_t j = 0; j < entries.size(); ++j) {
            // The 1 skips the group's header; notes in folded groups have no row and were passed
            // over.
            if (selected_in_list(notes[entries[j].first], selection_)) return starts_[g] + 1 + j;
        }
    }
    return std::nullopt;
}

bool TagSidebarRows::same_rows(const SidebarRows& other) const {
    const auto* tags = dynamic_cast<const TagSidebarRows*>(&other);
    // Groups are compared by pointer, so equal groups built separately count as different, which
    // costs only a rebuild.
    return tags != nullptr && tags->store_ == store_ && tags->notes_revision_ == notes_revision_ &&
           tags->groups_ == groups_ && tags->folded_ == folded_ && tags->selection_ == selection_;
}

}  // namespace dovu::ui
