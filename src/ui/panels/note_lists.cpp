#include "ui/panels/note_lists.hpp"

#include <algorithm>

#include "discovery/tags.hpp"
#include "records/connection.hpp"
#include "unicode/unicode.hpp"
#include "store/paths.hpp"
#include "utf8/utf8.hpp"

namespace fs = std::filesystem;

namespace dovu::ui {

TitleSortKey title_sort_key(std::string_view title, std::size_t position) {
    return TitleSortKey{unicode::to_lower(title), position};
}

std::vector<std::size_t> title_order(const std::vector<std::string>& titles) {
    std::vector<TitleSortKey> keys;
    keys.reserve(titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i) keys.push_back(title_sort_key(titles[i], i));
    std::sort(keys.begin(), keys.end());
    std::vector<std::size_t> order;
    order.reserve(keys.size());
    for (const auto& k : keys) order.push_back(k.position);
    return order;
}

std::string ListedNoteRow::element_id() const { return note ? note->id.to_string() : std::string(); }

std::string ListedNoteRow::menu_element_id() const { return "listed-note:" + element_id(); }

namespace {

std::string_view first_path(const Note& note) {
    return note.paths.empty() ? std::string_view() : std::string_view(note.paths.front().string());
}

// Rows in title order.
std::vector<ListedNoteRow> by_title(std::vector<ListedNoteRow> rows) {
    std::vector<std::string> titles;
    titles.reserve(rows.size());
    for (const auto& r : rows) titles.push_back(r.title);
    std::vector<ListedNoteRow> out;
    out.reserve(rows.size());
    for (std::size_t i : title_order(titles)) out.push_back(std::move(rows[i]));
    return out;
}

}  // namespace

std::string note_title(const Note& note, std::string_view text) {
    return note_title(note.alias ? std::optional<std::string_view>(*note.alias) : std::nullopt, text);
}

std::string note_title(std::optional<std::string_view> alias, std::string_view text) {
    if (alias) return std::string(*alias);
    // A path whose last component ends it is named by that component, as
    // its filename() would give it, read from the text in place.
    if (!text.empty() && text.back() != '/') {
        const std::size_t slash = text.rfind('/');
        return utf8::to_valid(slash == std::string_view::npos ? text : text.substr(slash + 1));
    }
    // "/dir/" has an empty last component; the one before it names it.
    const fs::path path(text);
    const fs::path last = path.parent_path().filename();
    if (path.has_relative_path() && !last.empty()) return display_path(last);
    return display_path(path);
}

std::string listed_note_title(const Note& note) { return note_title(note, first_path(note)); }

ListedNoteRow listed_note_row(const Note& note, const ListSelection& selection, std::optional<std::string> tag) {
    ListedNoteRow row;
    row.note = &note;
    row.path = std::string(first_path(note));
    row.title = listed_note_title(note);
    row.selected = selection.path && selection.note_id == note.id;
    row.tag = std::move(tag);
    return row;
}

TagMap collect_tags(const std::vector<Note>& notes) {
    TagMap tags;
    for (const Note& note : notes) {
        for (const auto& [tag, count] : document_tags(note.document)) {
            tags[tag].push_back(TagEntry{&note, count});
        }
    }
    return tags;
}

std::string TagGroup::element_id() const { return "tag-group:" + tag; }

std::string TagGroup::header() const {
    std::string out = folded ? "\xE2\x96\xB8" : "\xE2\x96\xBE";  // ▸ ▾
    out += " #";
    out += tag;
    out += " (";
    out += std::to_string(total);
    out += ")";
    return out;
}

std::vector<TagGroup> tag_groups(const TagMap& tags, const std::set<std::string>& collapsed_tags,
                                 const ListSelection& selection) {
    std::vector<TagGroup> groups;
    groups.reserve(tags.size());
    for (const auto& [tag, entries] : tags) {
        TagGroup group;
        group.tag = tag;
        group.folded = collapsed_tags.contains(tag);
        for (const TagEntry& e : entries) group.total += e.count;
        if (!group.folded) {
            std::vector<ListedNoteRow> rows;
            rows.reserve(entries.size());
            for (const TagEntry& e : entries) rows.push_back(listed_note_row(*e.note, selection, tag));
            group.rows = by_title(std::move(rows));
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

void toggle_collapsed_tag(std::set<std::string>& collapsed_tags, const std::string& tag) {
    if (collapsed_tags.erase(tag) == 0) collapsed_tags.insert(tag);
}

std::vector<ListedNoteRow> favorite_rows(const std::vector<Note>& notes, const ListSelection& selection) {
    std::vector<ListedNoteRow> rows;
    for (const Note& note : notes) {
        if (note.favorite) rows.push_back(listed_note_row(note, selection));
    }
    return rows;
}

std::optional<std::string> search_query(std::string_view input_text) {
    const std::string_view trimmed = trim_unicode_white_space(input_text);
    if (trimmed.empty()) return std::nullopt;
    return unicode::to_lower(trimmed);
}

std::vector<ListedNoteRow> search_rows(const std::vector<Note>& notes, std::string_view query,
                                       const std::unordered_set<Uuid>& comment_matches,
                                       const ListSelection& selection) {
    std::vector<ListedNoteRow> rows;
    std::vector<std::string> paths;
    for (const Note& note : notes) {
        bool keep = comment_matches.contains(note.id);
        if (!keep) {
            paths.clear();
            for (const LinkedPath& p : note.paths) paths.push_back(p.string());
            keep = note_matches_query(query, note.alias.view(), paths, note.document);
        }
        if (keep) rows.push_back(listed_note_row(note, selection));
    }
    return by_title(std::move(rows));
}

}  // namespace dovu::ui
