#include "ui/state/note_index.hpp"

#include <algorithm>

#include "discovery/tags.hpp"
#include "jobs/parallel.hpp"
#include "ui/panels/note_lists.hpp"
#include "unicode/unicode.hpp"

namespace dovu::ui {

namespace {

// Work of this many bytes or more is shared among threads.
constexpr std::size_t kParallelBytes = 1 << 20;

// Calls `each(begin, end)` for consecutive parts of [0, count): on this
// thread alone when `bytes` is small, else on up to eight threads at once.
template <class Each>
void in_parts(std::size_t count, std::size_t bytes, Each&& each) {
    std::size_t threads = jobs::processors_clamped(1, 8);
    if (bytes < kParallelBytes || count < 2 * threads) threads = 1;
    if (threads <= 1) {
        each(std::size_t{0}, count);
        return;
    }
    jobs::parallel_for_ranges(count, (count + threads - 1) / threads, threads, each);
}

// The store's list, read through the accessors of NotesForIndex.
class StoreNotes {
public:
    explicit StoreNotes(const std::vector<Note>& notes) : notes_(notes) {}
    std::size_t size() const { return notes_.size(); }
    const Uuid& id(std::size_t i) const { return notes_[i].id; }
    std::uint64_t stamp(std::size_t i) const { return notes_[i].stamp; }
    const PackedDocument& document(std::size_t i) const { return notes_[i].document; }
    std::optional<std::string_view> alias(std::size_t i) const {
        if (!notes_[i].alias) return std::nullopt;
        return *notes_[i].alias;
    }
    std::size_t path_count(std::size_t i) const { return notes_[i].paths.size(); }
    std::string_view path(std::size_t i, std::size_t k) const { return notes_[i].paths[k].string(); }

private:
    const std::vector<Note>& notes_;
};

}  // namespace

NotesForIndex::NotesForIndex(const std::vector<Note>& notes) {
    std::size_t texts = 0;
    std::size_t bytes = 0;
    for (const Note& note : notes) {
        texts += note.paths.size() + (note.alias ? 1 : 0);
        if (note.alias) bytes += note.alias->size();
        for (const LinkedPath& path : note.paths) bytes += path.string().size();
    }
    items_.reserve(notes.size());
    text_ends_.reserve(texts);
    texts_.reserve(bytes);
    auto put = [&](std::string_view text) {
        texts_.append(text);
        text_ends_.push_back(texts_.size());
    };
    for (const Note& note : notes) {
        Item& item = items_.emplace_back();
        item.id = note.id;
        item.stamp = note.stamp;
        item.document = note.document;
        item.first_text = text_ends_.size();
        item.path_count = static_cast<std::uint32_t>(note.paths.size());
        item.has_alias = note.alias.has_value();
        if (note.alias) put(*note.alias);
        for (const LinkedPath& path : note.paths) put(path.string());
    }
}

std::string_view NotesForIndex::text(std::size_t n) const {
    const std::size_t begin = n == 0 ? 0 : text_ends_[n - 1];
    return std::string_view(texts_).substr(begin, text_ends_[n] - begin);
}

std::optional<std::string_view> NotesForIndex::alias(std::size_t i) const {
    if (!items_[i].has_alias) return std::nullopt;
    return text(items_[i].first_text);
}

std::string_view NotesForIndex::path(std::size_t i, std::size_t k) const {
    return text(items_[i].first_text + (items_[i].has_alias ? 1 : 0) + k);
}

void NoteIndex::Entry::set_tags(const std::vector<TagCount>& tags) {
    tag_counts = tags.empty() ? nullptr : std::make_unique<TagCount[]>(tags.size());
    std::ranges::copy(tags, tag_counts.get());
    tag_count = static_cast<std::uint32_t>(tags.size());
}

std::uint32_t NoteIndex::tag_id(const std::string& tag) {
    auto [at, added] = tag_ids_.try_emplace(tag, static_cast<std::uint32_t>(tag_names_.size()));
    if (added) tag_names_.push_back(tag);
    return at->second;
}

template <class List>
void NoteIndex::read_notes(const List& notes, const std::vector<std::uint32_t>& positions) {
    // In parts, so that the tag maps made on the threads stay few.
    constexpr std::size_t kPart = 8192;
    std::vector<TagCounts> tags;
    std::vector<TagCount> ids;
    for (std::size_t from = 0; from < positions.size(); from += kPart) {
        const std::size_t count = std::min(kPart, positions.size() - from);
        tags.assign(count, TagCounts{});
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < count; ++i) {
            bytes += notes.document(positions[from + i]).byte_size();
        }
        // The texts and tags on several threads; the tags' ids here after.
        in_parts(count, bytes, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const std::size_t p = positions[from + i];
                Entry& entry = entries_[p];
                entry.id = notes.id(p);
                entry.stamp = notes.stamp(p);
                const std::string_view first_path = notes.path_count(p) == 0 ? std::string_view() : notes.path(p, 0);
                entry.title_key = unicode::to_lower(note_title(notes.alias(p), first_path));
                tags[i] = document_tags(notes.document(p));
            }
        });
        for (std::size_t i = 0; i < count; ++i) {
            Entry& entry = entries_[positions[from + i]];
            ids.clear();
            for (const auto& [tag, n] : tags[i]) ids.emplace_back(tag_id(tag), static_cast<std::uint32_t>(n));
            if (!std::ranges::equal(ids, entry.tags())) {
                tags_changed_ = true;
                entry.set_tags(ids);
            }
        }
    }
    notes_read_ += positions.size();
}

template <class List>
std::vector<std::uint32_t> NoteIndex::stale_positions(const List& notes, std::size_t limit) {
    // An entry not made yet (while the index is made in steps) stands for
    // whichever note is at its place: only made entries can be out of place.
    bool same_list = entries_.size() == notes.size();
    for (std::size_t i = 0; same_list && i < notes.size(); ++i)
        same_list = entries_[i].stamp == 0 || entries_[i].id == notes.id(i);
    if (same_list) entries_compared_ += notes.size();
    if (!same_list && entries_.empty()) {
        // The first entries: none to take over.
        entries_.resize(notes.size());
        titles_changed_ = tags_changed_ = true;
        ++generation_;
    } else if (!same_list) {
        // Notes came, went or moved: each keeps its entry by id.
        ++takeovers_;
        std::unordered_map<Uuid, std::size_t> by_id;
        by_id.reserve(entries_.size());
        for (std::size_t i = 0; i < entries_.size(); ++i) by_id.emplace(entries_[i].id, i);
        std::vector<Entry> moved(notes.size());
        for (std::size_t i = 0; i < notes.size(); ++i) {
            if (auto at = by_id.find(notes.id(i)); at != by_id.end()) moved[i] = std::move(entries_[at->second]);
        }
        entries_ = std::move(moved);
        titles_changed_ = tags_changed_ = true;
        ++generation_;
    }
    std::vector<std::uint32_t> stale;
    std::size_t i = 0;
    for (; i < notes.size() && stale.size() < limit; ++i) {
        const Entry& entry = entries_[i];
        if (entry.stamp == 0 || entry.stamp != notes.stamp(i) || entry.id != notes.id(i))
            stale.push_back(static_cast<std::uint32_t>(i));
    }
    entries_compared_ += i;
    return stale;
}

template <class List>
void NoteIndex::make_entries(const List& notes, const std::vector<std::uint32_t>& stale) {
    if (stale.empty()) return;
    std::vector<std::string> titles;
    titles.reserve(stale.size());
    for (std::uint32_t p : stale) titles.push_back(entries_[p].title_key);
    read_notes(notes, stale);
    for (std::size_t i = 0; i < stale.size() && !titles_changed_; ++i)
        titles_changed_ = titles[i] != entries_[stale[i]].title_key;
    ++generation_;
}

template <class List>
std::vector<std::uint32_t> NoteIndex::stale_texts(const List& notes, std::size_t limit) {
    std::vector<std::uint32_t> stale;
    std::size_t i = 0;
    for (; i < notes.size() && stale.size() < limit; ++i) {
        const Entry& entry = entries_[i];
        if (entry.text_stamp == 0 || entry.text_stamp != notes.stamp(i)) stale.push_back(static_cast<std::uint32_t>(i));
    }
    entries_compared_ += i;
    return stale;
}

template <class List>
void NoteIndex::make_texts(const List& notes, const std::vector<std::uint32_t>& positions) {
    if (positions.empty()) return;
    std::size_t bytes = 0;
    for (std::uint32_t p : positions) {
        bytes += notes.document(p).byte_size();
    }
    in_parts(positions.size(), bytes, [&](std::size_t begin, std::size_t end) {
        std::vector<std::string_view> paths;
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t p = positions[i];
            Entry& entry = entries_[p];
            entry.texts_case = texts_case(notes.alias(p), notes.document(p));
            paths.clear();
            for (std::size_t k = 0; k < notes.path_count(p); ++k) paths.push_back(notes.path(p, k));
            entry.paths_case = paths_case(paths);
            entry.text_stamp = notes.stamp(p);
        }
    });
    texts_made_ += positions.size();
    ++generation_;
}

template <class List>
void NoteIndex::update_titles_and_tags(const List& notes) {
    make_entries(notes, stale_positions(notes, notes.size()));
}

template <class List>
void NoteIndex::update_list(const List& notes) {
    steps_.reset();
    update_titles_and_tags(notes);
    make_texts(notes, stale_texts(notes, notes.size()));
}

void NoteIndex::update(const std::vector<Note>& notes) { update_list(StoreNotes(notes)); }

void NoteIndex::make_all(const std::vector<Note>& notes) {
    update(notes);
    (void)groups_now();
}

void NoteIndex::make_all(const NotesForIndex& notes) {
    update_list(notes);
    (void)groups_now();
}

bool NoteIndex::update_some(const std::vector<Note>& list, std::size_t count) {
    const StoreNotes notes(list);
    steps_.reset();
    const std::vector<std::uint32_t> stale = stale_positions(notes, count);
    make_entries(notes, stale);
    if (!stale_positions(notes, 1).empty()) return false;
    // The titles and tags are all made: the notes in title order and the
    // tag groups, then the search texts.
    (void)groups_now();
    make_texts(notes, stale_texts(notes, count - std::min(count, stale.size())));
    return stale_texts(notes, 1).empty();
}

bool NoteIndex::update_some(const Store& store, std::size_t count) {
    const std::vector<Note>& notes = store.notes();
    const StoreNotes list(notes);
    const StepsKey key{&store, store.notes_revision(), store.documents_revision(), notes.size(),
                       notes.empty() ? 0 : notes.front().stamp};
    if (!steps_ || steps_->key != key) {
        // The first step over this list: the entries are taken over to it
        // as a whole when it changed shape (a limit of none makes nothing).
        (void)stale_positions(list, 0);
        steps_ = Steps{key};
    }
    // Every entry before the cursors is made and its note unchanged since,
    // so each note is compared once while the list stays as it is.
    auto next_stale = [&](std::size_t& from, std::size_t limit, auto&& is_stale) {
        std::vector<std::uint32_t> stale;
        const std::size_t start = from;
        for (; from < notes.size() && stale.size() < limit; ++from) {
            if (is_stale(entries_[from], notes[from])) stale.push_back(static_cast<std::uint32_t>(from));
        }
        entries_compared_ += from - start;
        return stale;
    };
    std::size_t& titles_from = steps_->titles_from;
    const std::vector<std::uint32_t> stale = next_stale(titles_from, count, [](const Entry& entry, const Note& note) {
        return entry.stamp == 0 || entry.stamp != note.stamp || entry.id != note.id;
    });
    make_entries(list, stale);
    if (titles_from < notes.size()) return false;
    // The titles and tags are all made: the notes in title order and the
    // tag groups, then the search texts.
    (void)groups_now();
    std::size_t& texts_from = steps_->texts_from;
    make_texts(list, next_stale(texts_from, count - std::min(count, stale.size()), [](const Entry& entry, const Note& note) {
                   return entry.text_stamp == 0 || entry.text_stamp != note.stamp;
               }));
    return texts_from >= notes.size();
}

std::vector<std::uint32_t> NoteIndex::search(const std::vector<Note>& notes, std::string_view query,
                                             const std::unordered_set<Uuid>& comment_matches) {
    update(notes);
    order_titles();

    // The text test, over the previous matches when the query only grew.
    const bool narrowing = last_valid_ && last_generation_ == generation_ && query.find(last_query_) != std::string_view::npos;
    std::vector<std::uint32_t> candidates;
    if (!narrowing) {
        candidates.resize(entries_.size());
        for (std::size_t i = 0; i < candidates.size(); ++i) candidates[i] = static_cast<std::uint32_t>(i);
    }
    const std::vector<std::uint32_t>& tested = narrowing ? last_matches_ : candidates;
    std::size_t bytes = 0;
    for (std::uint32_t p : tested) bytes += notes[p].document.byte_size();
    std::vector<char> matched(entries_.size(), 0);
    // Over the notes' own texts, folded as they are compared where they are
    // not lower-case already.
    in_parts(tested.size(), bytes, [&](std::size_t begin, std::size_t end) {
        QuerySearch search(query);
        // A note's path and document lie elsewhere in memory, each reached
        // through a pointer: with the texts themselves found quickly, waiting
        // for that memory is most of a note's cost unless it is asked for
        // some notes ahead (the paths' list first, then the path it holds).
        constexpr std::size_t kAhead = 8;
        auto ask_ahead = [&](std::size_t i) {
            if (i + 2 * kAhead < end) {
                const Note& far = notes[tested[i + 2 * kAhead]];
                __builtin_prefetch(far.paths.data());
                __builtin_prefetch(far.document.buffer_address());
            }
            if (i + kAhead < end) {
                const Note& near = notes[tested[i + kAhead]];
                if (!near.paths.empty()) __builtin_prefetch(near.paths.front().string().data());
            }
        };
        for (std::size_t i = begin; i < end; ++i) {
            ask_ahead(i);
            const std::uint32_t p = tested[i];
            const Note& note = notes[p];
            const Entry& entry = entries_[p];
            bool match = note.alias && search.text_matches(*note.alias, entry.texts_case);
            for (std::size_t k = 0; !match && k < note.paths.size(); ++k)
                match = search.path_matches(note.paths[k].string(), entry.paths_case);
            if (!match) match = search.document_matches(note.document, entry.texts_case);
            matched[p] = match ? 1 : 0;
        }
    });
    std::vector<std::uint32_t> text_matches;
    for (std::uint32_t p : tested)
        if (matched[p]) text_matches.push_back(p);
    last_tested_ = tested.size();
    last_matches_ = std::move(text_matches);
    last_query_ = std::string(query);
    last_generation_ = generation_;
    last_valid_ = true;

    if (!comment_matches.empty()) {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (comment_matches.contains(entries_[i].id)) matched[i] = 1;
    }
    std::vector<std::uint32_t> out;
    for (std::uint32_t p : title_order_)
        if (matched[p]) out.push_back(p);
    return out;
}

void NoteIndex::order_titles() {
    if (!titles_changed_) return;
    title_order_.resize(entries_.size());
    for (std::size_t i = 0; i < title_order_.size(); ++i) title_order_[i] = static_cast<std::uint32_t>(i);
    std::sort(title_order_.begin(), title_order_.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int order = entries_[a].title_key.compare(entries_[b].title_key);
        return order != 0 ? order < 0 : a < b;
    });
    titles_changed_ = false;
    // The groups list their notes in title order.
    tags_changed_ = true;
}

std::shared_ptr<const IndexedTagGroups> NoteIndex::tag_groups(const std::vector<Note>& notes) {
    steps_.reset();
    update_titles_and_tags(StoreNotes(notes));
    return groups_now();
}

std::shared_ptr<const IndexedTagGroups> NoteIndex::groups_now() {
    order_titles();
    if (groups_ && !tags_changed_) return groups_;
    std::vector<IndexedTagGroup> by_id(tag_names_.size());
    for (std::uint32_t p : title_order_) {
        for (const auto& [id, count] : entries_[p].tags()) {
            IndexedTagGroup& group = by_id[id];
            group.total += count;
            group.notes.emplace_back(p, count);
        }
    }
    auto groups = std::make_shared<IndexedTagGroups>();
    for (std::uint32_t id = 0; id < by_id.size(); ++id) {
        if (by_id[id].notes.empty()) continue;
        by_id[id].tag = tag_names_[id];
        groups->push_back(std::move(by_id[id]));
    }
    std::sort(groups->begin(), groups->end(),
              [](const IndexedTagGroup& a, const IndexedTagGroup& b) { return a.tag < b.tag; });
    groups_ = std::move(groups);
    tags_changed_ = false;
    return groups_;
}

}  // namespace dovu::ui
