#include "ui/state/sidebar.hpp"

#include "i18n/i18n.hpp"

namespace dovu::ui {

SidebarList sidebar_list(const std::vector<Note>& notes, const SidebarInput& input) {
    static const std::set<std::filesystem::path> no_paths;
    static const std::set<std::string> no_tags;
    SidebarList list;
    const char* empty_key = nullptr;
    if (auto query = search_query(input.search_text)) {
        list.kind = SidebarList::Kind::Notes;
        list.notes = search_rows(notes, *query, {}, input.selection);
        if (list.notes.empty()) empty_key = "common.no_results";
    } else {
        switch (input.tab) {
            case SidebarTab::Paths:
                list.kind = SidebarList::Kind::Tree;
                list.tree = note_tree_rows(build_path_tree(notes),
                                           input.collapsed_paths ? *input.collapsed_paths : no_paths,
                                           input.selection.path);
                if (list.tree.empty()) empty_key = "ui.no_linked_notes_yet";
                break;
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
            case SidebarTab::Admin:
            case SidebarTab::Settings:
                break;
        }
    }
    if (empty_key != nullptr) list.empty_text = std::string(translate(empty_key));
    return list;
}

SidebarListKey sidebar_list_key(const Store& store, const SidebarInput& input) {
    SidebarListKey key;
    key.language = current_language();
    key.selection = input.selection;
    if (search_query(input.search_text)) {
        key.search_text = std::string(input.search_text);
        key.notes_revision = store.notes_revision();
        key.documents_revision = store.documents_revision();
        return key;
    }
    key.tab = input.tab;
    switch (input.tab) {
        case SidebarTab::Paths:
            key.notes_revision = store.notes_revision();
            if (input.collapsed_paths) key.collapsed_paths = *input.collapsed_paths;
            break;
        case SidebarTab::Favorites: key.notes_revision = store.notes_revision(); break;
        case SidebarTab::Tags:
            key.notes_revision = store.notes_revision();
            key.documents_revision = store.documents_revision();
            if (input.collapsed_tags) key.collapsed_tags = *input.collapsed_tags;
            break;
        case SidebarTab::Admin:
        case SidebarTab::Settings: key.selection = {}; break;
    }
    return key;
}

}  // namespace dovu::ui
