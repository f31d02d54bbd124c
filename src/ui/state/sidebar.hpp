#pragma once
// What the sidebar's list area shows for the Workspace's state: the note
// tree, a list of notes (search results or favourites) or the tag groups,
// each built anew from the loaded notes by the panels' pure functions.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "i18n/i18n.hpp"
#include "store/store.hpp"
#include "ui/panels/note_lists.hpp"
#include "ui/panels/note_tree.hpp"

namespace dovu::ui {

enum class SidebarTab : std::uint8_t { Paths = 0, Favorites = 1, Tags = 2, Admin = 3, Settings = 4 };

struct SidebarList {
    enum class Kind { Tree, Notes, Tags, None };
    Kind kind = Kind::None;
    std::vector<NoteTreeRow> tree;     // Tree
    std::vector<ListedNoteRow> notes;  // Notes: search results or favourites
    std::vector<TagGroup> tags;        // Tags
    // The translated text shown instead of an empty list; none when the list
    // has rows or the tab shows no list.
    std::optional<std::string> empty_text;
};

struct SidebarInput {
    SidebarTab tab = SidebarTab::Paths;
    std::string_view search_text;  // as typed
    const std::set<std::filesystem::path>* collapsed_paths = nullptr;
    const std::set<std::string>* collapsed_tags = nullptr;
    ListSelection selection;
};

// A non-empty search shows its results whatever the tab; otherwise Paths
// shows the tree, Favorites the favourite notes, Tags the tag groups, and
// the other tabs no note list. Rows point into `notes`.
SidebarList sidebar_list(const std::vector<Note>& notes, const SidebarInput& input);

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

    friend bool operator==(const SidebarListKey&, const SidebarListKey&) = default;
};
SidebarListKey sidebar_list_key(const Store& store, const SidebarInput& input);

}  // namespace dovu::ui
