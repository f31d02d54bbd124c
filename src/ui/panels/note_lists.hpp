#pragma once
// The sidebar's note lists other than the tree: the tag groups of the Tags
// tab, the favourites, and the search results, all made of listed-note rows
// and ordered by one title rule. Built anew for every render.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "json/uuid.hpp"
#include "store/store.hpp"

namespace dovu::ui {

// The selected local note as the lists see it.
struct ListSelection {
    std::optional<std::filesystem::path> path;
    std::optional<Uuid> note_id;
    friend bool operator==(const ListSelection&, const ListSelection&) = default;
};

// The sort key of a listed item: its title lower-cased, then its position in
// the list as collected, so equal titles keep that order. Keys compare their
// text byte by byte.
struct TitleSortKey {
    std::string text;
    std::size_t position = 0;
    friend auto operator<=>(const TitleSortKey&, const TitleSortKey&) = default;
};
TitleSortKey title_sort_key(std::string_view title, std::size_t position);

// The positions of `titles` in title order (each key computed once).
std::vector<std::size_t> title_order(const std::vector<std::string>& titles);

// One row of a note list.
struct ListedNoteRow {
    const Note* note = nullptr;
    std::string path;            // the note's first linked path (its bytes), what a click opens
    std::string title;           // its title through that path
    bool selected = false;       // the selected note, whichever of its paths shows it
    std::optional<std::string> tag;  // the group's tag, revealed on a click

    // The row's own id (the note id, 36 characters) and its menu wrapper's.
    std::string element_id() const;
    std::string menu_element_id() const;  // "listed-note:" and the note id
};

// The title of a note shown through one of its paths: its alias when it has
// one (even an empty one); else the path's last component (invalid UTF-8
// replaced); else the whole path.
std::string note_title(const Note& note, std::string_view path);
// The same from the note's alias (none when it has none).
std::string note_title(std::optional<std::string_view> alias, std::string_view path);

// The title of a note in a list: its title through its first linked path.
std::string listed_note_title(const Note& note);
ListedNoteRow listed_note_row(const Note& note, const ListSelection& selection,
                              std::optional<std::string> tag = std::nullopt);

// ---- Tags ------------------------------------------------------------------------

// One note that holds a tag, and how often.
struct TagEntry {
    const Note* note = nullptr;
    std::size_t count = 0;
};
// Tag (lower-cased) -> its entries in store order; tags in byte order.
using TagMap = std::map<std::string, std::vector<TagEntry>>;

// The tags of every note's document. The map points into `notes`.
TagMap collect_tags(const std::vector<Note>& notes);

// One group of the Tags tab.
struct TagGroup {
    std::string tag;
    std::size_t total = 0;  // occurrences over all its notes
    bool folded = false;
    std::vector<ListedNoteRow> rows;  // by title; empty when folded

    std::string element_id() const;  // "tag-group:" and the tag
    std::string header() const;      // "▾ #tag (total)", "▸" when folded
};
std::vector<TagGroup> tag_groups(const TagMap& tags, const std::set<std::string>& collapsed_tags,
                                 const ListSelection& selection);

// The header's click: fold or unfold the group.
void toggle_collapsed_tag(std::set<std::string>& collapsed_tags, const std::string& tag);

// ---- Favourites and search --------------------------------------------------------------

// Every favourite note, in store order.
std::vector<ListedNoteRow> favorite_rows(const std::vector<Note>& notes, const ListSelection& selection);

// The search input's text as a query: trimmed of white space and lower-cased;
// none when nothing is left (the tab's own list shows then).
std::optional<std::string> search_query(std::string_view input_text);

// The notes that match `query` (from `search_query`) by alias, linked path or
// text, or whose id is among `comment_matches` (notes with a matching
// comment), ordered by title.
std::vector<ListedNoteRow> search_rows(const std::vector<Note>& notes, std::string_view query,
                                       const std::unordered_set<Uuid>& comment_matches,
                                       const ListSelection& selection);

}  // namespace dovu::ui
