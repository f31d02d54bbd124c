/*
 * Builds the sidebar's list in two forms: sidebar_list fills plain vectors, while sidebar_rows
 * hands back a row source in `drawn`. Both ask search_query first and look at the tab only when
 * there is no query. sidebar_rows has its own sources for search, Paths and Tags and falls back on
 * sidebar_list for the other tabs. sidebar_list_key follows the same branches and records what
 * each one reads, so a branch that starts reading another input needs that input in the key too.
 */
#include "ui/state/sidebar.hpp"

#include <algorithm>
#include <map>

#include "i18n/i18n.hpp"
#include "sharing/shared_folder.hpp"
#include "store/paths.hpp"
#include "unicode/unicode.hpp"
#include "utf8/utf8.hpp"

namespace dovu::ui {

// ---- The list for the Workspace's state ------------------------------------------------------

SidebarList sidebar_list(const std::vector<Note>& notes, const SidebarInput& input) {
    // These empty sets stand in for a null fold pointer, so null means nothing is folded. Being
    // static, they can be bound by reference below without copying the caller's set.
    static const std::set<std::filesystem::path> no_paths;
    static const std::set<std::string> no_tags;
    SidebarList list;
    const char* empty_key = nullptr;
    if (auto query = search_query(input.search_text)) {
        list.kind = SidebarList::Kind::Notes;
        static const std::unordered_set<Uuid> none;
        list.notes = search_rows(notes, *query, input.comment_matches ? *input.comment_matches : none, input.selection);
        if (list.notes.empty()) empty_key = "common.no_results";
    } else {
        switch (input.tab) {
            case SidebarTab::Paths: {
                list.kind = SidebarList::Kind::Tree;
                const PathTree tree = build_path_tree(notes);
                const auto& collapsed = input.collapsed_paths ? *input.collapsed_paths : no_paths;
                // A drawn Paths list goes straight into `rows` and leaves `tree` empty, which is
                // why the conversion after the switch has nothing to do for Kind::Tree.
                if (input.drawn) list.rows = tree_sidebar_rows(tree, collapsed, input.selection.path);
                else list.tree = note_tree_rows(tree, collapsed, input.selection.path);
                if (tree.empty()) empty_key = "ui.no_linked_notes_yet";
                break;
            }
            case SidebarTab::Favorites:
                list.kind = SidebarList::Kind::Notes;
                list.notes = favorite_rows(notes, input.selection);
                if (list.notes.empty()) empty_key = "ui.no_favorites_yet";
                break;
            case SidebarTab::Tags:
                list.kind = SidebarList::Kind::Tags;
                list.tags = tag_groups(collect_tags(notes), input.collapsed_tags ? *input.collapsed_tags : no_tags,
                                       input.selection);
                if (list.tags.empty()) empty_key = "ui.type_tag_in_a_note_to_add_a";
                break;
            // These tabs keep Kind::None and no empty key, so the caller gets neither rows nor a
            // text.
            case SidebarTab::Admin:
            case SidebarTab::Settings:
                break;
        }
    }
    // This moves the lists away, so the tests for an empty list have to come before it.
    if (input.drawn) {
        switch (list.kind) {
            case SidebarList::Kind::Notes: list.rows = listed_sidebar_rows(std::move(list.notes)); break;
            case SidebarList::Kind::Tags: list.rows = tag_sidebar_rows(std::move(list.tags)); break;
            case SidebarList::Kind::Tree:
            case SidebarList::Kind::None: break;
        }
        list.notes.clear();
        list.tags.clear();
    }
    if (empty_key != nullptr) list.empty_text = std::string(translate(empty_key));
    return list;
}

namespace {

// The Tags tab with the joined share's notes: the local groups and the
// share's tags merged by tag in byte order; inside a group the local and the
// shared notes interleaved by title, equal titles in collected order (the
// local notes first).
std::vector<SidebarRow> tag_rows_with_share(const std::vector<Note>& notes, const IndexedTagGroups& groups,
                                            const std::vector<SharedTagEntry>& shared,
                                            const std::set<std::string>& collapsed, const ListSelection& selection) {
    // The map sorts the share's tags by bytes, the order the merge below relies on for `groups` as
    // well. It holds pointers into `shared`, which outlives the call.
    std::map<std::string, std::vector<const SharedTagEntry*>> shared_by_tag;
    for (const SharedTagEntry& entry : shared) shared_by_tag[entry.tag].push_back(&entry);
    std::vector<SidebarRow> out;
    auto local = groups.begin();
    auto other = shared_by_tag.begin();
    while (local != groups.end() || other != shared_by_tag.end()) {
        // A merge step takes the smaller tag, or both sides when the tags are equal. With local a,
        // c and shared b, c the steps are a (local), b (shared), c (both). At least one flag is
        // true in each step, so the loop always advances.
        const bool take_local = local != groups.end() && (other == shared_by_tag.end() || local->tag <= other->first);
        const bool take_shared = other != shared_by_tag.end() && (local == groups.end() || other->first <= local->tag);
        const std::string& tag = take_local ? local->tag : other->first;
        TagGroup header;
        header.tag = tag;
        header.folded = collapsed.contains(tag);
        // The total is summed before the fold is looked at, so a folded group still counts the
        // notes it hides.
        if (take_local) header.total += local->total;
        if (take_shared)
            for (const SharedTagEntry* entry : other->second) header.total += entry->count;
        SidebarRow head;
        head.kind = SidebarRow::Kind::TagHeader;
        head.title = header.header();
        head.tag = tag;
        out.push_back(std::move(head));
        if (!header.folded) {
            std::vector<std::pair<std::string, SidebarRow>> entries;
            if (take_local) {
                for (const auto& [position, count] : local->notes) {
                    // `position` indexes `notes` unchecked, so the groups must come from this same
                    // vector in its present order.
                    ListedNoteRow listed = listed_note_row(notes[position], selection, tag);
                    // The key has to be taken first, because listed_sidebar_row moves the title
                    // out of `listed`.
                    std::string key = unicode::to_lower(listed.title);
                    entries.emplace_back(std::move(key), listed_sidebar_row(listed, true));
                }
            }
            if (take_shared)
                for (const SharedTagEntry* entry : other->second) entries.emplace_back(entry->title_key, entry->row);
            // Local entries were added first, and only a stable sort keeps them ahead of shared
            // ones with the same key. Local "Beta" and "alpha" with a shared "alpha" come out as
            // local alpha, shared alpha, Beta.
            std::stable_sort(entries.begin(), entries.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto& [key, row] : entries) out.push_back(std::move(row));
        }
        // `tag` refers to the current group, so the iterators move on only after its last use. A
        // tag held by both sides advances both, otherwise it would get a second header.
        if (take_local) ++local;
        if (take_shared) ++other;
    }
    return out;
}

}  // namespace

SidebarList sidebar_rows(const Store& store, NoteIndex& index, const SidebarInput& input,
                         std::shared_ptr<const PathTree> made_tree) {
    static const std::set<std::string> no_tags;
    const std::vector<Note>& notes = store.notes();
    SidebarList list;
    const char* empty_key = nullptr;
    if (auto query = search_query(input.search_text)) {
        list.kind = SidebarList::Kind::Notes;
        static const std::unordered_set<Uuid> none;
        auto rows = std::make_shared<SearchSidebarRows>(
            store, index.search(notes, *query, input.comment_matches ? *input.comment_matches : none), input.selection);
        // The size is read before `rows` is moved into the list, since the pointer is null
        // afterwards.
        if (rows->size() == 0) empty_key = "common.no_results";
        list.drawn = std::move(rows);
    } else if (input.tab == SidebarTab::Paths) {
        static const std::set<std::filesystem::path> no_paths;
        list.kind = SidebarList::Kind::Tree;
        // Without a tree from the caller it is built here from the store's current notes; a tree
        // that was passed in is used as it is.
        if (!made_tree) made_tree = std::make_shared<const PathTree>(build_path_tree(notes));
        auto rows = std::make_shared<TreeSidebarRows>(store, std::move(made_tree),
                                                      input.collapsed_paths ? *input.collapsed_paths : no_paths,
                                                      input.selection.path);
        // The question is whether the tree itself is empty, not how many rows the folds leave
        // visible.
        if (rows->empty_tree()) empty_key = "ui.no_linked_notes_yet";
        list.drawn = std::move(rows);
    } else if (input.tab == SidebarTab::Tags && input.shared_tags != nullptr && !input.shared_tags->empty()) {
        // No empty text is needed here: each shared entry's tag yields a header, so a non-empty
        // share gives at least one row. An empty share takes the next branch instead.
        list.kind = SidebarList::Kind::Tags;
        auto rows = std::make_shared<MadeSidebarRows>(
            tag_rows_with_share(notes, *index.tag_groups(notes), *input.shared_tags,
                                input.collapsed_tags ? *input.collapsed_tags : no_tags, input.selection));
        list.drawn = std::move(rows);
    } else if (input.tab == SidebarTab::Tags) {
        list.kind = SidebarList::Kind::Tags;
        auto rows = std::make_shared<TagSidebarRows>(store, index.tag_groups(notes),
                                                     input.collapsed_tags ? *input.collapsed_tags : no_tags,
                                                     input.selection);
        if (rows->size() == 0) empty_key = "ui.type_tag_in_a_note_to_add_a";
        list.drawn = std::move(rows);
    } else {
        // Favorites, Admin and Settings arrive here. The copy lets `drawn` be switched on without
        // touching the caller's input, and sidebar_list has already set any empty text, hence the
        // early return.
        SidebarInput drawn = input;
        drawn.drawn = true;
        list = sidebar_list(notes, drawn);
        list.drawn = std::make_shared<MadeSidebarRows>(std::move(list.rows));
        // Clearing makes sure the rows are found only in `drawn`, whatever state the move left the
        // vector in.
        list.rows.clear();
        return list;
    }
    if (empty_key != nullptr) list.empty_text = std::string(translate(empty_key));
    return list;
}

// Fields the shown list does not read keep their defaults, so folding a tag while Paths is open
// leaves the key equal and the list is not made again.
SidebarListKey sidebar_list_key(const Store& store, const SidebarInput& input) {
    SidebarListKey key;
    key.language = current_language();
    key.selection = input.selection;
    // The tab is left out while searching because the results do not depend on it: switching tabs
    // during a search keeps the key equal.
    if (search_query(input.search_text)) {
        key.search_text = std::string(input.search_text);
        key.notes_revision = store.notes_revision();
        key.documents_revision = store.documents_revision();
        if (input.comment_matches) key.comment_matches = *input.comment_matches;
        return key;
    }
    key.tab = input.tab;
    switch (input.tab) {
        case SidebarTab::Paths:
            key.notes_revision = store.notes_revision();
            // A null pointer and an empty set give the same key, just as they give the same list.
            // The set is copied, so the key still holds the old folds after the caller changes its
            // own.
            if (input.collapsed_paths) key.collapsed_paths = *input.collapsed_paths;
            break;
        case SidebarTab::Favorites: key.notes_revision = store.notes_revision(); break;
        case SidebarTab::Tags:
            key.notes_revision = store.notes_revision();
            key.documents_revision = store.documents_revision();
            if (input.collapsed_tags) key.collapsed_tags = *input.collapsed_tags;
            if (input.shared_tags) key.shared_tags = *input.shared_tags;
            break;
        case SidebarTab::Admin:
        // Nothing selectable is listed on these tabs, so the selection is dropped and choosing
        // another note does not change the key.
        case SidebarTab::Settings: key.selection = {}; break;
    }
    return key;
}

}  // namespace dovu::ui
