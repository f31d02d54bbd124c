#pragma once
// What the sidebar's list area shows for the Workspace's state: the note
// tree, a list of notes (search results or favourites) or the tag groups,
// each built anew from the loaded notes by the panels' pure functions.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "i18n/i18n.hpp"
#include "store/store.hpp"
#include "ui/panels/note_lists.hpp"
#include "ui/panels/note_tree.hpp"
#include "ui/state/made_sidebar_rows.hpp"
#include "ui/state/note_index.hpp"
#include "ui/state/search_sidebar_rows.hpp"
#include "ui/state/sidebar_row.hpp"
#include "ui/state/sidebar_rows.hpp"
#include "ui/state/tag_sidebar_rows.hpp"
#include "ui/state/tree_sidebar_rows.hpp"

namespace dovu::ui {

enum class SidebarTab : std::uint8_t { Paths = 0, Favorites = 1, Tags = 2, Admin = 3, Settings = 4 };

struct SidebarList {
    enum class Kind { Tree, Notes, Tags, None };
    Kind kind = Kind::None;
    std::vector<NoteTreeRow> tree;     // Tree
    std::vector<ListedNoteRow> notes;  // Notes: search results or favourites
    std::vector<TagGroup> tags;        // Tags
    // With SidebarInput::drawn: the rows as drawn, instead of the lists above.
    std::vector<SidebarRow> rows;
    // From sidebar_rows: the rows as drawn, made as they come into view.
    std::shared_ptr<const SidebarRows> drawn;
    // The translated text shown instead of an empty list; none when the list
    // has rows or the tab shows no list.
    std::optional<std::string> empty_text;
};

// A note of the joined share in one tag group of the Tags tab: the tag, how
// often the note holds it, the key its title sorts by (lower-cased) and its
// row (Kind::SharedListed, inside the group).
struct SharedTagEntry {
    std::string tag;
    std::size_t count = 0;
    std::string title_key;
    SidebarRow row;
    friend bool operator==(const SharedTagEntry&, const SharedTagEntry&) = default;
};

struct SidebarInput {
    SidebarTab tab = SidebarTab::Paths;
    std::string_view search_text;  // as typed
    const std::set<std::filesystem::path>* collapsed_paths = nullptr;
    const std::set<std::string>* collapsed_tags = nullptr;
    ListSelection selection;
    // The rows as the sidebar draws them (SidebarList::rows), made straight
    // from the tree for the Paths tab.
    bool drawn = false;
    // While searching: the notes with a comment that holds the query.
    const std::unordered_set<Uuid>* comment_matches = nullptr;
    // The Tags tab while a share is joined: its notes' tags.
    const std::vector<SharedTagEntry>* shared_tags = nullptr;
};

// A non-empty search shows its results whatever the tab; otherwise Paths
// shows the tree, Favorites the favourite notes, Tags the tag groups, and
// the other tabs no note list. Rows point into `notes`.
SidebarList sidebar_list(const std::vector<Note>& notes, const SidebarInput& input);

// The same list as the sidebar draws it (SidebarList::drawn), the search
// results and the tag groups read from `index`. `made_tree`, when given, is
// the tree of the store's notes as they are now, made beforehand (the
// Paths tab then does not make it again).
SidebarList sidebar_rows(const Store& store, NoteIndex& index, const SidebarInput& input,
                         std::shared_ptr<const PathTree> made_tree = nullptr);

// Everything the list for an input is made from, as far as that list reads
// it: the store's change counters (the documents' only for the lists that
// look into documents), the tab, the search text, the folds, the selection
// and the language of the texts. Equal keys give equal lists, so a list is
// made again only when its key changed.
struct SidebarListKey {
    std::uint64_t notes_revision = 0;
    std::uint64_t documents_revision = 0;
    SidebarTab tab = SidebarTab::Paths;
    std::string search_text;
    std::set<std::filesystem::path> collapsed_paths;
    std::set<std::string> collapsed_tags;
    ListSelection selection;
    Language language = Language::English;
    std::unordered_set<Uuid> comment_matches;
    std::vector<SharedTagEntry> shared_tags;

    friend bool operator==(const SidebarListKey&, const SidebarListKey&) = default;
};
SidebarListKey sidebar_list_key(const Store& store, const SidebarInput& input);

}  // namespace dovu::ui
