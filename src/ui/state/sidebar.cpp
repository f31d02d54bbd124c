#include "ui/state/sidebar.hpp"

#include <algorithm>
#include <map>

#include "i18n/i18n.hpp"
#include "sharing/shared_folder.hpp"
#include "store/paths.hpp"
#include "unicode/unicode.hpp"
#include "utf8/utf8.hpp"

namespace dovu::ui {

// ---- Rows as drawn ------------------------------------------------------------------------------

std::string shared_tree_row_id(const std::vector<std::string>& segments) {
    if (segments.empty()) return "shared:.";
    std::string id = "shared:";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) id += '/';
        id += segments[i];
    }
    return id;
}

std::string SidebarRow::element_id() const {
    switch (kind) {
        case Kind::Tree: return utf8::to_valid(path);
        case Kind::Listed: return note_id ? note_id->to_string() : std::string();
        case Kind::TagHeader: return "toggle-tag";
        case Kind::SharedTree: return utf8::to_valid(shared_tree_row_id(segments.value_or(std::vector<std::string>{})));
        case Kind::SharedListed: return "listed-share:" + (note_id ? note_id->to_string() : std::string());
    }
    return {};
}

std::string SidebarRow::wrapper_id() const {
    switch (kind) {
        case Kind::Tree: return holds_note ? "path-note:" + element_id() : std::string();
        case Kind::Listed: return "listed-note:" + element_id();
        case Kind::TagHeader: return "tag-group:" + tag.value_or(std::string());
        case Kind::SharedTree:
        case Kind::SharedListed:
            return location ? "shared-location:" + display_path(std::filesystem::path(*location)) : std::string();
    }
    return {};
}

namespace {

void take_note(SidebarRow& row, const Note* note) {
    if (note == nullptr) return;
    row.icon = note->icon;
    row.favorite = note->favorite;
    row.note_id = note->id;
}

SidebarRow tree_sidebar_row(const TreeRowView& view) {
    SidebarRow row;
    row.kind = SidebarRow::Kind::Tree;
    row.title = tree_row_label(view);
    row.holds_note = view.note != nullptr;
    take_note(row, view.note);
    row.has_children = view.has_children;
    row.expanded = view.expanded;
    row.indent = tree_indent(view.depth);
    row.selected = view.selected;
    row.path.assign(view.path);
    return row;
}

}  // namespace

std::vector<SidebarRow> tree_sidebar_rows(const PathTree& tree, const std::set<std::filesystem::path>& collapsed_paths,
                                          const std::optional<std::filesystem::path>& selected_path) {
    std::vector<SidebarRow> out;
    out.reserve(tree.nodes().size() - 1);
    for_each_tree_row(tree, collapsed_paths, selected_path,
                      [&](const TreeRowView& view) { out.push_back(tree_sidebar_row(view)); });
    return out;
}

namespace {

SidebarRow listed_row(ListedNoteRow& r, bool in_group) {
    SidebarRow row;
    row.kind = SidebarRow::Kind::Listed;
    row.title = std::move(r.title);
    row.holds_note = true;
    take_note(row, r.note);
    row.selected = r.selected;
    row.in_group = in_group;
    row.path = std::move(r.path);
    row.tag = std::move(r.tag);
    return row;
}

}  // namespace

std::vector<SidebarRow> listed_sidebar_rows(std::vector<ListedNoteRow> rows) {
    std::vector<SidebarRow> out;
    out.reserve(rows.size());
    for (ListedNoteRow& r : rows) out.push_back(listed_row(r, false));
    return out;
}

std::vector<SidebarRow> tag_sidebar_rows(std::vector<TagGroup> groups) {
    std::size_t count = groups.size();
    for (const TagGroup& g : groups) count += g.rows.size();
    std::vector<SidebarRow> out;
    out.reserve(count);
    for (TagGroup& g : groups) {
        SidebarRow& header = out.emplace_back();
        header.kind = SidebarRow::Kind::TagHeader;
        header.title = g.header();
        header.tag = std::move(g.tag);
        for (ListedNoteRow& r : g.rows) out.push_back(listed_row(r, true));
    }
    return out;
}

// ---- Rows made as they come into view -----------------------------------------------------------

std::optional<std::size_t> MadeSidebarRows::first_selected() const {
    const auto at = std::find_if(rows_.begin(), rows_.end(), [](const SidebarRow& r) { return r.selected; });
    if (at == rows_.end()) return std::nullopt;
    return static_cast<std::size_t>(at - rows_.begin());
}

bool MadeSidebarRows::same_rows(const SidebarRows& other) const {
    const auto* made = dynamic_cast<const MadeSidebarRows*>(&other);
    return made != nullptr && made->rows_ == rows_;
}

namespace {

bool selected(const Note& note, const ListSelection& selection) {
    return selection.path && selection.note_id == note.id;
}

}  // namespace

TreeSidebarRows::TreeSidebarRows(const Store& store, std::shared_ptr<const PathTree> tree,
                                 const std::set<std::filesystem::path>& collapsed_paths,
                                 const std::optional<std::filesystem::path>& selected_path)
    : store_(&store), notes_revision_(store.notes_revision()), tree_(std::move(tree)) {
    shown_.reserve(tree_->nodes().size() - 1);
    for_each_tree_row(*tree_, collapsed_paths, selected_path, [&](const TreeRowView& view) {
        shown_.push_back(Shown{view.node, static_cast<std::uint32_t>(view.depth), view.expanded, view.selected});
    });
    shown_.shrink_to_fit();
}

bool TreeSidebarRows::current() const { return store_->notes_revision() == notes_revision_; }

SidebarRow TreeSidebarRows::row(std::size_t i) const {
    const Shown& shown = shown_[i];
    const PathNode& node = tree_->nodes()[shown.node];
    TreeRowView view;
    view.path = node.text();
    view.name = tree_detail::row_name(node);
    view.depth = shown.depth;
    view.has_children = !node.children.empty();
    view.expanded = shown.expanded;
    view.note = node.note;
    view.selected = shown.selected;
    view.node = shown.node;
    return tree_sidebar_row(view);
}

std::optional<std::size_t> TreeSidebarRows::first_selected() const {
    const auto at = std::find_if(shown_.begin(), shown_.end(), [](const Shown& s) { return s.selected; });
    if (at == shown_.end()) return std::nullopt;
    return static_cast<std::size_t>(at - shown_.begin());
}

bool TreeSidebarRows::same_rows(const SidebarRows& other) const {
    // The rows show what the notes' revision covers; the folds and the
    // selection are in what is shown.
    const auto* tree = dynamic_cast<const TreeSidebarRows*>(&other);
    return tree != nullptr && tree->store_ == store_ && tree->notes_revision_ == notes_revision_ &&
           tree->shown_ == shown_;
}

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
    return listed_row(listed, false);
}

std::optional<std::size_t> SearchSidebarRows::first_selected() const {
    if (!selection_.path || !selection_.note_id) return std::nullopt;
    for (std::size_t i = 0; i < positions_.size(); ++i) {
        if (selected(store_->notes()[positions_[i]], selection_)) return i;
    }
    return std::nullopt;
}

bool SearchSidebarRows::same_rows(const SidebarRows& other) const {
    // The rows show what the notes' revision covers: titles, paths, icons, flags.
    const auto* search = dynamic_cast<const SearchSidebarRows*>(&other);
    return search != nullptr && search->store_ == store_ && search->notes_revision_ == notes_revision_ &&
           search->selection_ == selection_ && search->positions_ == positions_;
}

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
    starts_.push_back(row);
}

std::pair<std::size_t, std::size_t> TagSidebarRows::place(std::size_t i) const {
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
    ListedNoteRow listed = listed_note_row(store_->notes()[group.notes[at - 1].first], selection_, group.tag);
    return listed_row(listed, true);
}

std::optional<std::size_t> TagSidebarRows::first_selected() const {
    if (!selection_.path || !selection_.note_id) return std::nullopt;
    const std::vector<Note>& notes = store_->notes();
    for (std::size_t g = 0; g < groups_->size(); ++g) {
        if (folded_[g]) continue;
        const auto& entries = (*groups_)[g].notes;
        for (std::size_t j = 0; j < entries.size(); ++j) {
            if (selected(notes[entries[j].first], selection_)) return starts_[g] + 1 + j;
        }
    }
    return std::nullopt;
}

bool TagSidebarRows::same_rows(const SidebarRows& other) const {
    const auto* tags = dynamic_cast<const TagSidebarRows*>(&other);
    return tags != nullptr && tags->store_ == store_ && tags->notes_revision_ == notes_revision_ &&
           tags->groups_ == groups_ && tags->folded_ == folded_ && tags->selection_ == selection_;
}

// ---- The list for the Workspace's state ------------------------------------------------------

SidebarList sidebar_list(const std::vector<Note>& notes, const SidebarInput& input) {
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
            case SidebarTab::Admin:
            case SidebarTab::Settings:
                break;
        }
    }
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
    std::map<std::string, std::vector<const SharedTagEntry*>> shared_by_tag;
    for (const SharedTagEntry& entry : shared) shared_by_tag[entry.tag].push_back(&entry);
    std::vector<SidebarRow> out;
    auto local = groups.begin();
    auto other = shared_by_tag.begin();
    while (local != groups.end() || other != shared_by_tag.end()) {
        const bool take_local = local != groups.end() && (other == shared_by_tag.end() || local->tag <= other->first);
        const bool take_shared = other != shared_by_tag.end() && (local == groups.end() || other->first <= local->tag);
        const std::string& tag = take_local ? local->tag : other->first;
        TagGroup header;
        header.tag = tag;
        header.folded = collapsed.contains(tag);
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
                    ListedNoteRow listed = listed_note_row(notes[position], selection, tag);
                    std::string key = unicode::to_lower(listed.title);
                    entries.emplace_back(std::move(key), listed_row(listed, true));
                }
            }
            if (take_shared)
                for (const SharedTagEntry* entry : other->second) entries.emplace_back(entry->title_key, entry->row);
            std::stable_sort(entries.begin(), entries.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto& [key, row] : entries) out.push_back(std::move(row));
        }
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
        if (rows->size() == 0) empty_key = "common.no_results";
        list.drawn = std::move(rows);
    } else if (input.tab == SidebarTab::Paths) {
        static const std::set<std::filesystem::path> no_paths;
        list.kind = SidebarList::Kind::Tree;
        if (!made_tree) made_tree = std::make_shared<const PathTree>(build_path_tree(notes));
        auto rows = std::make_shared<TreeSidebarRows>(store, std::move(made_tree),
                                                      input.collapsed_paths ? *input.collapsed_paths : no_paths,
                                                      input.selection.path);
        if (rows->empty_tree()) empty_key = "ui.no_linked_notes_yet";
        list.drawn = std::move(rows);
    } else if (input.tab == SidebarTab::Tags && input.shared_tags != nullptr && !input.shared_tags->empty()) {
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
        SidebarInput drawn = input;
        drawn.drawn = true;
        list = sidebar_list(notes, drawn);
        list.drawn = std::make_shared<MadeSidebarRows>(std::move(list.rows));
        list.rows.clear();
        return list;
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
        if (input.comment_matches) key.comment_matches = *input.comment_matches;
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
            if (input.shared_tags) key.shared_tags = *input.shared_tags;
            break;
        case SidebarTab::Admin:
        case SidebarTab::Settings: key.selection = {}; break;
    }
    return key;
}

}  // namespace dovu::ui
