#pragma once
// What the sidebar's search and its Tags tab read of every note, kept from
// each note's last change instead of made again for every list: how the
// note's texts may be compared (as they are when already lower-case, folding
// ASCII when all ASCII; the search reads the note's own texts, never a
// copy), its lower-cased title and its tags, and
// from those the notes in title order and the tag groups. A note is read
// again only when its stamp changed; many are read on several threads.
//
// The index follows the store's list by position: `update` with the list
// before each use. Plain data, used on the UI thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "discovery/tags.hpp"
#include "json/uuid.hpp"
#include "store/store.hpp"

namespace dovu::ui {

// One tag group as the index keeps it: the tag, its occurrences over all
// notes, and its notes (positions in the list) in title order with the
// tag's count in each.
struct IndexedTagGroup {
    std::string tag;
    std::size_t total = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> notes;
};
// Every group, tags in byte order. Never changed once made: a list drawn
// from it stays right while the index moves on.
using IndexedTagGroups = std::vector<IndexedTagGroup>;

// What the index reads of every note, copied for a thread that makes the
// index while the store's list moves on: each note's id, stamp and document
// (a copy of which shares its buffer) and its alias and linked paths, the
// texts of all the notes in one buffer. A fraction of a copy of the notes
// themselves, which would give most notes' paths an allocation of their own.
class NotesForIndex {
public:
    explicit NotesForIndex(const std::vector<Note>& notes);

    std::size_t size() const { return items_.size(); }
    const Uuid& id(std::size_t i) const { return items_[i].id; }
    std::uint64_t stamp(std::size_t i) const { return items_[i].stamp; }
    const PackedDocument& document(std::size_t i) const { return items_[i].document; }
    std::optional<std::string_view> alias(std::size_t i) const;
    std::size_t path_count(std::size_t i) const { return items_[i].path_count; }
    std::string_view path(std::size_t i, std::size_t k) const;

private:
    struct Item {
        Uuid id;
        std::uint64_t stamp = 0;
        PackedDocument document;
        std::size_t first_text = 0;  // in `text_ends_`: the alias, if any, then the paths
        std::uint32_t path_count = 0;
        bool has_alias = false;
    };
    std::string_view text(std::size_t n) const;
    std::vector<Item> items_;
    std::vector<std::size_t> text_ends_;
    std::string texts_;
};

class NoteIndex {
public:
    // Brings the index to `notes`: entries whose note has another stamp (or
    // is new) are made again, those of notes that went are dropped.
    void update(const std::vector<Note>& notes);
    // The same for at most `count` of the notes whose entries are missing or
    // stale, so that the index can be made in short steps while the program
    // is idle; true when no entry is left to make. What the Tags tab reads
    // (titles and tags, the cheaper part) is made for every note first, and
    // the tag groups with it; the search texts follow.
    bool update_some(const std::vector<Note>& notes, std::size_t count);
    // The same for the store's list, step after step: while the list stays
    // as it was at the last step (the store counts every change), a step
    // looks only at the notes after those the last steps made, instead of
    // comparing the whole list again.
    bool update_some(const Store& store, std::size_t count);

    // Everything at once for `notes`: the entries, the title order and the
    // tag groups, so that an index made on a pool thread (from a copy of
    // the list, whose documents are shared, not copied) is complete when it
    // is put in place.
    void make_all(const std::vector<Note>& notes);
    void make_all(const NotesForIndex& notes);

    // The positions of the notes, in the list last given to `update`, that
    // match `query` (trimmed and lower-cased, as search_query gives it) by
    // alias, linked path or text, or whose id is in `comment_matches`; in
    // title order. A query that contains the previous one looks only at the
    // previous matches when no note changed in between.
    std::vector<std::uint32_t> search(const std::vector<Note>& notes, std::string_view query,
                                      const std::unordered_set<Uuid>& comment_matches = {});

    // The tag groups of `notes` (brought up to date first, without the
    // search texts, which they do not read); the same object until a note's
    // tags or the title order change.
    std::shared_ptr<const IndexedTagGroups> tag_groups(const std::vector<Note>& notes);

    // How many notes were read since the index was made (for tests: a note
    // that did not change is not read again).
    std::size_t notes_read() const { return notes_read_; }
    // How many notes' texts were looked at for the search since the index
    // was made.
    std::size_t texts_made() const { return texts_made_; }
    // How many times the entries were taken over by id to a list of another
    // shape (notes came, went or moved).
    std::size_t takeovers() const { return takeovers_; }
    // How many notes the last search tested by their text.
    std::size_t last_search_tested() const { return last_tested_; }
    // How many times an entry was compared with its note, to find what is
    // to be made, since the index was made.
    std::size_t entries_compared() const { return entries_compared_; }

private:
    using TagCount = std::pair<std::uint32_t, std::uint32_t>;  // tag id, count
    // One for every note, 80 bytes: most notes have no tags, and a list of
    // their own would cost each of them 24 bytes more.
    struct Entry {
        Uuid id;
        std::uint64_t stamp = 0;       // of the note the title and the tags are from
        std::uint64_t text_stamp = 0;  // of the note the search text is from
        std::string title_key;         // the listed title, lower-cased
        std::unique_ptr<TagCount[]> tag_counts;  // in tag order
        std::uint32_t tag_count = 0;
        // How the search compares the alias and the text blocks, and the
        // linked paths: as they are, folding ASCII, or lower-casing them.
        TextCase texts_case = TextCase::Other;
        TextCase paths_case = TextCase::Other;

        std::span<const TagCount> tags() const { return std::span<const TagCount>(tag_counts.get(), tag_count); }
        void set_tags(const std::vector<TagCount>& tags);
    };
    // The functions below read the notes of the store's list or of a
    // NotesForIndex, through the same few accessors (`List`).
    //
    // Makes the entries at `positions` from their notes, on several threads
    // when there are many.
    template <class List>
    void read_notes(const List& notes, const std::vector<std::uint32_t>& positions);
    // Takes the entries over to `notes` by id when the list changed shape;
    // then the positions whose entries are to be made, at most `limit`.
    template <class List>
    std::vector<std::uint32_t> stale_positions(const List& notes, std::size_t limit);
    template <class List>
    void make_entries(const List& notes, const std::vector<std::uint32_t>& stale);
    // Brings the titles and tags up to date (not the search texts).
    template <class List>
    void update_titles_and_tags(const List& notes);
    // The positions whose search texts are missing or stale, at most
    // `limit` (after stale_positions took the entries over to `notes`).
    template <class List>
    std::vector<std::uint32_t> stale_texts(const List& notes, std::size_t limit);
    template <class List>
    void make_texts(const List& notes, const std::vector<std::uint32_t>& positions);
    template <class List>
    void update_list(const List& notes);
    std::uint32_t tag_id(const std::string& tag);
    // The title order again, when a title changed or notes came or went.
    void order_titles();

    // The tag groups from the entries as they are.
    std::shared_ptr<const IndexedTagGroups> groups_now();

    // Where the steps of update_some over the store's list stand: the list
    // as it was (the store, its change counters, its length and its first
    // note's stamp, which no note of another list has), and the positions
    // before which every title and tag, and every search text, is made.
    struct StepsKey {
        const Store* store = nullptr;
        std::uint64_t notes_revision = 0;
        std::uint64_t documents_revision = 0;
        std::size_t size = 0;
        std::uint64_t first_stamp = 0;
        friend bool operator==(const StepsKey&, const StepsKey&) = default;
    };
    struct Steps {
        StepsKey key;
        std::size_t titles_from = 0;
        std::size_t texts_from = 0;
    };
    // Forgotten by every other way of changing the entries.
    std::optional<Steps> steps_;
    std::size_t entries_compared_ = 0;

    std::vector<Entry> entries_;
    // Tag texts by id; ids are never given back.
    std::vector<std::string> tag_names_;
    std::unordered_map<std::string, std::uint32_t> tag_ids_;
    // Positions in title order: the lower-cased title, then the position.
    std::vector<std::uint32_t> title_order_;
    bool titles_changed_ = true;
    bool tags_changed_ = true;
    std::shared_ptr<const IndexedTagGroups> groups_;
    // Grows whenever an entry changes, comes or goes.
    std::uint64_t generation_ = 0;
    std::size_t notes_read_ = 0;
    std::size_t texts_made_ = 0;
    std::size_t takeovers_ = 0;

    // The last search's text matches (positions in list order) and what
    // they were found for.
    std::string last_query_;
    std::vector<std::uint32_t> last_matches_;
    std::uint64_t last_generation_ = 0;
    bool last_valid_ = false;
    std::size_t last_tested_ = 0;
};

}  // namespace dovu::ui
