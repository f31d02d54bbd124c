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

// One row of the sidebar's list as drawn: plain values that own what they
// show, so two lists can be compared, an unchanged list is not built again,
// and the widgets of the rows in view are made from them at any time.
struct SidebarRow {
    // SharedTree and SharedListed: the joined share's folder tree and its
    // listed notes (search results).
    enum class Kind : std::uint8_t { Tree, Listed, TagHeader, SharedTree, SharedListed };
    Kind kind = Kind::Tree;
    bool favorite = false;
    bool holds_note = false;    // tree rows: a note is linked here (weight 500, the menu)
    bool has_children = false;  // tree rows: shows the fold glyph
    bool expanded = false;      // tree rows with children: unfolded
    bool selected = false;
    bool in_group = false;  // a listed note inside a tag group
    float indent = 0;       // tree rows: left padding in px
    std::optional<Uuid> note_id;
    std::string title;  // label, title or the tag header's text
    std::string path;   // the path's bytes: what a click opens, or the folder a click folds
    std::optional<std::string> icon;
    std::optional<std::string> tag;
    // Shared rows: the relative path a click opens or folds (none for a
    // listed note without a path, which opens nothing).
    std::optional<std::vector<std::string>> segments;
    // Shared rows with a context menu: the local copy's path (its bytes).
    std::optional<std::string> location;

    // The row's own id: the path as shown (tree), the note id (listed), or
    // "toggle-tag" (a tag group's header).
    std::string element_id() const;
    // The id of what wraps it: "path-note:" and the path as shown for a tree
    // row with a note, "listed-note:" and the note id, "tag-group:" and the
    // tag, "shared-location:" and the local path as shown for a shared row
    // with a context menu; empty for a folder row and other shared rows.
    std::string wrapper_id() const;
    // The fold glyph of a tree row with children.
    std::string_view glyph() const { return fold_glyph(has_children, expanded); }

    friend bool operator==(const SidebarRow&, const SidebarRow&) = default;
};

// The rows as drawn, in order; texts are moved over.
std::vector<SidebarRow> tree_sidebar_rows(const PathTree& tree, const std::set<std::filesystem::path>& collapsed_paths,
                                          const std::optional<std::filesystem::path>& selected_path);
std::vector<SidebarRow> listed_sidebar_rows(std::vector<ListedNoteRow> rows);
std::vector<SidebarRow> tag_sidebar_rows(std::vector<TagGroup> groups);

struct SidebarList {
    enum class Kind { Tree, Notes, Tags, None };
    Kind kind = Kind::None;
    std::vector<NoteTreeRow> tree;     // Tree
    std::vector<ListedNoteRow> notes;  // Notes: search results or favourites
    std::vector<TagGroup> tags;        // Tags
    // With SidebarInput::drawn: the rows as drawn, instead of the lists above.
    std::vector<SidebarRow> rows;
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
    // The rows as the sidebar draws them (SidebarList::rows), made straight
    // from the tree for the Paths tab.
    bool drawn = false;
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
