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
#include "ui/state/note_index.hpp"

namespace dovu::ui {

enum class SidebarTab : std::uint8_t { Paths = 0, Favorites = 1, Tags = 2, Admin = 3, Settings = 4 };

// The row id of a node of the joined share's tree: "shared:" and the segments joined with "/",
// "shared:." for the shared folder itself.
std::string shared_tree_row_id(const std::vector<std::string>& segments);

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

// The Paths tab: the rows of the unfolded part of the tree, depth first.
class TreeSidebarRows final : public SidebarRows {
public:
    TreeSidebarRows(const Store& store, std::shared_ptr<const PathTree> tree,
                    const std::set<std::filesystem::path>& collapsed_paths,
                    const std::optional<std::filesystem::path>& selected_path);
    std::size_t size() const override { return shown_.size(); }
    SidebarRow::Kind kind(std::size_t) const override { return SidebarRow::Kind::Tree; }
    bool in_group(std::size_t) const override { return false; }
    SidebarRow row(std::size_t i) const override;
    std::optional<std::size_t> first_selected() const override;
    bool current() const override;
    bool same_rows(const SidebarRows& other) const override;
    bool empty_tree() const { return tree_->empty(); }

private:
    struct Shown {
        std::uint32_t node = 0;
        std::uint32_t depth = 0;
        bool expanded = false;
        bool selected = false;
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    const Store* store_;
    std::uint64_t notes_revision_;
    // Points into the store's notes, which stay as they are while the
    // notes' revision does; shared with the lists made after this one for
    // the same notes.
    std::shared_ptr<const PathTree> tree_;
    std::vector<Shown> shown_;
};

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
